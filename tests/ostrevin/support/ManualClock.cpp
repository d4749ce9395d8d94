/*
 * Keeps the clock's state in file-level variables because the clock takes plain functions, which
 * carry no object. Workers read and move the time through those functions while the test steers it
 * through ManualClock, so the shared numbers are atomic.
 */
#include "tests/ostrevin/support/ManualClock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Ostrevin/Files/WorkerClock.h"
#include "Ostrevin/Files/WorkerWake.h"

namespace {

std::atomic<int64_t> gNow{0};
std::atomic<int> gSleeps{0};
std::atomic<unsigned long> gLastSleep{0};
std::atomic<bool> gHoldWaits{false};
// Not atomic, hence set before the threads start.
std::function<void(int)> gHook;

int64_t manualNow() { return gNow.load(); }

void manualSleep(unsigned long milliseconds) {
  gNow.fetch_add(static_cast<int64_t>(milliseconds));
  gLastSleep.store(milliseconds);
  // fetch_add returns the earlier count, so the first sleep reports 1.
  const int sleeps = gSleeps.fetch_add(1) + 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (gHook) gHook(sleeps);
}

// A held wait looks for its wake a real millisecond at a time, to see the
// clock advanced between two looks.
bool manualWait(WorkerWake& wake, unsigned long milliseconds, const std::function<bool()>& ready) {
  if (!gHoldWaits.load()) {
    if (ready()) return true;
    manualSleep(milliseconds);
    // The sleep or its hook may have changed the condition, so it is asked again.
    return ready();
  }
  // The end is fixed on entry: a wait of 250 from 1000 ends once the clock reaches 1250, however
  // many advances that takes.
  const int64_t end = gNow.load() + static_cast<int64_t>(milliseconds);
  while (gNow.load() < end) {
    if (wake.waitReal(1, ready)) return true;
  }
  return ready();
}

}  // namespace

// An arbitrary start, far from 0, as a real clock would be.
ManualClock::ManualClock() {
  gNow.store(1700000000000);
  gSleeps.store(0);
  gLastSleep.store(0);
  gHoldWaits.store(false);
  gHook = nullptr;
  WorkerClock::replace(manualNow, manualSleep, manualWait);
}

ManualClock::~ManualClock() {
  WorkerClock::replace(nullptr, nullptr);
  gHook = nullptr;
}

void ManualClock::advance(int64_t milliseconds) { gNow.fetch_add(milliseconds); }
void ManualClock::holdWaits() { gHoldWaits.store(true); }
int64_t ManualClock::now() const { return gNow.load(); }
int ManualClock::sleeps() const { return gSleeps.load(); }
unsigned long ManualClock::lastSleep() const { return gLastSleep.load(); }
void ManualClock::onSleep(std::function<void(int)> hook) { gHook = std::move(hook); }
