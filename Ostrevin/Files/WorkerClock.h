// WorkerClock: the millisecond clock and the sleep of the worker threads'
// throttles, holds and retry schedules.
//
// now() is the local clock in milliseconds (wxGetLocalTimeMillis); sleep(ms)
// suspends the calling thread; wait(wake, ms, ready) suspends it until
// `ready()` holds, looked at whenever `wake` is notified, or at most `ms`
// (WorkerWake). Tests put their own functions in place so that a schedule of
// minutes is checked in milliseconds; they are process-wide and must be set
// before the threads that use them start. A test clock that replaces the
// sleep and not the wait has its sleep stand for the wait's longest interval,
// so its waits poll as its sleeps do. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>

class WorkerWake;

class WorkerClock {
 public:
  static int64_t now();
  static void sleep(unsigned long milliseconds);
  // What `ready()` said last: true when the wait ended because it held.
  static bool wait(WorkerWake& wake, unsigned long milliseconds,
                   const std::function<bool()>& ready);

  using NowFunction = int64_t (*)();
  using SleepFunction = void (*)(unsigned long milliseconds);
  using WaitFunction = bool (*)(WorkerWake& wake, unsigned long milliseconds,
                                const std::function<bool()>& ready);
  // Null for any restores the real one.
  static void replace(NowFunction now, SleepFunction sleep, WaitFunction wait = nullptr);
};
