// FrozenClock: a WorkerClock for tests whose time stands still while sleeps
// are real, so that a file thread polls at its real pace but never finds 250
// ms gone: no progress is sent between polls, only what a run sends at its
// end. While the object lives it is the process's WorkerClock; make it before,
// and drop it after, every thread that uses it.
#pragma once

class FrozenClock {
 public:
  FrozenClock();
  ~FrozenClock();
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
};
