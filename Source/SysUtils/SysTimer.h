// CSysTimer: a table of one-shot timers served by a thread of its own.
//
// The table owns its entries (ordered by expiry; equal expiries keep their order
// of setting), the lock that guards them and the "TimerThread" thread, which it
// starts on construction. Expiries are milliseconds on the scale of
// gSystemClock.m_CurrentMsec: an entry fires once its expiry is at most 99 ms
// after m_CurrentMsec, checked every 100 ms. A fired entry's callback runs on the
// timer thread with the table's lock released, so callbacks may set and reset
// entries; an entry of type 'M' fires without calling its callback.
// The caller's ticket variable (a u32 that holds kNoTicket while no entry is
// pending for it) and the callback's argument must stay valid while the entry
// is pending. Every operation returns 0. Destruction stops and waits for the
// timer thread, then frees the pending entries.
#pragma once

#include <atomic>
#include <set>

#include "SysUtils/LockSema4.h"
#include "SysUtils/SysSema4.h"
#include "SysUtils/SysThread.h"
#include "SysUtils/SysTypes.h"

// One pending timer.
struct TIMER_TABLE_STRUCT {
  u32 expiry;
  char type;
  i32 value;
  void* arg;
  void (*fn)(void*);
  u32* ticket;
};

struct timer_less_item {
  bool operator()(const TIMER_TABLE_STRUCT* a, const TIMER_TABLE_STRUCT* b) const {
    return a->expiry < b->expiry;
  }
};

class CSysTimer {
 public:
  static constexpr u32 kNoTicket = 0xFFFFFFFFu;

  // Starts the timer thread unless startThread is false: whoever owns such a
  // table fires its entries by calling tmr_fire_due.
  explicit CSysTimer(bool startThread = true);
  ~CSysTimer();
  CSysTimer(const CSysTimer&) = delete;
  CSysTimer& operator=(const CSysTimer&) = delete;

  // Adds an entry that expires delay ms after m_CurrentMsec and stores its
  // ticket in *ticket.
  int tmr_set_entry(char type, void (*fn)(void*), void* arg, int value, u32 delay, u32* ticket);
  // Removes the pending entry of *ticket, handing its argument out through arg
  // (when given); *ticket becomes kNoTicket.
  int tmr_reset_entry(u32* ticket, void** arg);
  // Sets the running flag and creates the thread (a no-op while it has one).
  int tmr_start();
  // Clears the running flag; the thread leaves after its current round.
  int tmr_stop();
  // Frees all entries.
  int tmr_clear();
  // Fires due entries every 100 ms while the running flag is set.
  int tmr_check();
  // One round: fires the entries due now (expiry at most 99 ms after
  // m_CurrentMsec), in expiry order, on the calling thread.
  int tmr_fire_due();

  // The timer thread's function; arg is the table.
  static void* TimerThread(void* arg);

  int EntryCount();

 private:
  void FreeEntries();

  std::multiset<TIMER_TABLE_STRUCT*, timer_less_item> m_Table;
  CLockSema4 m_Lock;
  // Posted by the timer thread when it leaves, so destruction can wait for it.
  CSysSema4 m_ThreadDone;
  CSysThread m_Thread;
  std::atomic<bool> m_bRunning;
  int m_Entries;
};

// The table that sys_timer_init creates; null until then.
extern CSysTimer* gpSysTimer;

// Creates the timer table (once) and starts its thread; 0.
int sys_timer_init();
int sys_timer_test();
// Sample callbacks: write "In sys_to()" / "In sys_to2()" to the log.
void sys_to(void*);
void sys_to2(void*);
