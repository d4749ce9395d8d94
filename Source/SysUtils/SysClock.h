// CSysClock: the engine's elapsed-time clock, one global instance gSystemClock.
//
// Measures time from its start time (taken at construction and by Restart) with
// gettimeofday. It also carries two values that the engine reads without calling
// the clock:
//   m_CurrentMsec     the engine's "now" in milliseconds (unsigned 32-bit). The
//                     clock never writes it; the program's main routine stores
//                     CurrentMsecTime() into it. Code that keeps it in a 64-bit
//                     field widens it (upper half 0).
//   CurrentFileTime   the current time in the unit of file times (signed 64-bit),
//                     against which open-access time stamps are kept relative.
//                     Nothing in this program sets it, so it stays 0.
// Both are written and read without a lock.
#pragma once

#include <sys/time.h>

#include "SysUtils/SysTypes.h"

class CSysClock {
 public:
  CSysClock();

  // Takes the start time now and marks the clock running; gettimeofday's result.
  int Restart();
  // Nanoseconds since the start time.
  i64 CurrentNanoTime() const;
  // Microseconds since the start time, in extended precision.
  long double CurrentUsecTime() const;
  // Milliseconds since the start time, modulo 2^32 (wraps after about 49.7 days).
  u32 CurrentMsecTime() const;

  bool IsRunning() const { return m_bRunning != 0; }

  // The millisecond arithmetic of CurrentMsecTime: computed in floating point,
  // truncated toward zero to 64 bits, cut to the low 32 bits.
  static u32 MsecBetween(const timeval& start, const timeval& now);

 private:
  i32 m_bRunning;
  timeval m_StartTime;

 public:
  u32 m_CurrentMsec;
  i64 CurrentFileTime;
};

extern CSysClock gSystemClock;
