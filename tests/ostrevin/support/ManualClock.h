// ManualClock: a WorkerClock for tests whose time moves only when the test
// advances it or a worker sleeps: a sleep adds its milliseconds at once and
// returns after a real pause of 1 ms, so a waiting thread does not spin. A
// wait (WorkerClock::wait) that finds its condition false is such a sleep of
// its longest interval, unless the test has held the waits: a held wait ends
// when it is woken and its condition holds, or once the test has advanced
// the clock by its longest interval, and never counts as a sleep. While the
// object lives it is the process's WorkerClock; one at a time. Make it
// before, and drop it after, every thread that uses it.
#pragma once

#include <cstdint>
#include <functional>

class ManualClock {
 public:
  ManualClock();
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(int64_t milliseconds);
  // From now on the waits are held (see above). Call it before the threads
  // start.
  void holdWaits();
  int64_t now() const;
  // Sleeps taken so far, and the length of the last one.
  int sleeps() const;
  unsigned long lastSleep() const;
  // Runs on the sleeping thread after each sleep, with the number of sleeps so
  // far. Set it before the threads start.
  void onSleep(std::function<void(int)> hook);
};
