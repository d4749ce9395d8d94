// WorkerClock: the millisecond clock and the sleep of the worker threads'
// throttles, holds and retry schedules.
//
// now() is the local clock in milliseconds (wxGetLocalTimeMillis); sleep(ms)
// suspends the calling thread. Tests put their own pair in place so that a
// schedule of minutes is checked in milliseconds; the pair is process-wide and
// must be set before the threads that use it start. Callable from any thread.
#pragma once

#include <cstdint>

class WorkerClock {
 public:
  static int64_t now();
  static void sleep(unsigned long milliseconds);

  using NowFunction = int64_t (*)();
  using SleepFunction = void (*)(unsigned long milliseconds);
  // Null for either restores the real one.
  static void replace(NowFunction now, SleepFunction sleep);
};
