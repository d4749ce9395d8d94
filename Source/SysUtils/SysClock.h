// CSysClock: the engine's elapsed-time clock, one global instance gSystemClock.
//
// Measures time from its start point: on Linux the wall-clock time (gettimeofday)
// taken at construction and by Restart; on Windows the count of the performance
// counter (monotonic) taken by Restart, 0 before it, so that the clock then
// counts from the counter's origin. It also carries two values that the engine reads without calling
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

#include "SysUtils/SysTypes.h"

struct timeval;

class CSysClock {
 public:
  CSysClock();

  // Takes the start point now and marks the clock running; 0 on success
  // (gettimeofday's result on Linux).
  int Restart();
  // Nanoseconds since the start time.
  i64 CurrentNanoTime() const;
  // Microseconds since the start time, in extended precision.
  long double CurrentUsecTime() const;
  // Milliseconds since the start time, modulo 2^32 (wraps after about 49.7 days).
  u32 CurrentMsecTime() const;

  bool IsRunning() const { return m_bRunning != 0; }

  // The millisecond arithmetic of CurrentMsecTime on Linux: computed in floating
  // point, truncated toward zero to 64 bits, cut to the low 32 bits.
  static u32 MsecBetween(const timeval& start, const timeval& now);
  // The same on Windows, from two counts of a counter of the given frequency
  // (counts per second): whole seconds and the remainder are scaled apart, so
  // no product overflows 64 bits; the result is cut to the low 32 bits.
  static u32 MsecFromCounts(i64 start, i64 now, i64 frequency);

 private:
  i32 m_bRunning;
  // Linux: the start time as seconds and microseconds since the epoch.
  i64 m_StartSec;
  i64 m_StartUsec;
  // Windows: the counter's frequency and its count at the start.
  i64 m_Frequency;
  i64 m_StartCount;

 public:
  u32 m_CurrentMsec;
  i64 CurrentFileTime;
};

extern CSysClock gSystemClock;
