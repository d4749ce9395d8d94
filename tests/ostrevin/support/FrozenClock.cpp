/*
 * Replaces the worker clock's functions for the object's life: the time is a constant, the sleep a
 * real one. The destructor passes null for both.
 */
#include "tests/ostrevin/support/FrozenClock.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "Ostrevin/Files/WorkerClock.h"

namespace {

int64_t frozenNow() { return 1700000000000; }

void realSleep(unsigned long milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

FrozenClock::FrozenClock() { WorkerClock::replace(frozenNow, realSleep); }

FrozenClock::~FrozenClock() { WorkerClock::replace(nullptr, nullptr); }
