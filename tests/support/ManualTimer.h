// ManualTimer: the engine's timer table for one test, without its thread.
//
// While the object lives, gpSysTimer is a table whose entries fire only when
// the test calls Fire() (one round at the clock's cached milliseconds), on the
// test's thread; the table that was there before comes back afterwards, and
// the entries left pending go with this one. Header-only, test-only.
#pragma once

#include "SysUtils/SysTimer.h"

class ManualTimer {
 public:
  ManualTimer() : m_Previous(gpSysTimer) { gpSysTimer = &m_Table; }
  ~ManualTimer() { gpSysTimer = m_Previous; }
  ManualTimer(const ManualTimer&) = delete;
  ManualTimer& operator=(const ManualTimer&) = delete;

  void Fire() { m_Table.tmr_fire_due(); }
  int Pending() { return m_Table.EntryCount(); }

 private:
  CSysTimer* m_Previous;
  CSysTimer m_Table{false};
};
