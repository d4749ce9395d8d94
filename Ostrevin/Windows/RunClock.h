// RunClock: the clock and the sleep of the main window's run control: the
// interval quota's stopwatch and the waits for a task's traverser and in the
// timer tick. The clock answers milliseconds since the epoch; the sleep
// blocks the calling thread (the window thread) for the milliseconds given.
//
// Tests put their own in place (a clock they move, a sleep that only counts);
// null restores the system's. Window thread only.
#pragma once

#include <cstdint>

class RunClock {
 public:
  using Clock = int64_t (*)();
  using Sleep = void (*)(int ms);

  static int64_t nowMs();
  static void sleepMs(int ms);
  static void replaceClock(Clock clock);
  static void replaceSleep(Sleep sleep);
};
