/*
 * Sends clock readings, sleeps and waits to replacement functions where these are set, and
 * otherwise to the toolkit or the wake object. Each pointer is loaded once per call, so the
 * function tested is the function called. A wait prefers its own replacement, then a replaced
 * sleep, then the real wait.
 */
#include "Ostrevin/Files/WorkerClock.h"

#include <atomic>

#include <wx/time.h>
#include <wx/utils.h>

#include "Ostrevin/Files/WorkerWake.h"

namespace {

std::atomic<WorkerClock::NowFunction> gNow{nullptr};
std::atomic<WorkerClock::SleepFunction> gSleep{nullptr};
std::atomic<WorkerClock::WaitFunction> gWait{nullptr};

}  // namespace

int64_t WorkerClock::now() {
  const NowFunction now = gNow.load(std::memory_order_acquire);
  return now ? now() : wxGetLocalTimeMillis().GetValue();
}

void WorkerClock::sleep(unsigned long milliseconds) {
  const SleepFunction sleep = gSleep.load(std::memory_order_acquire);
  if (sleep) {
    sleep(milliseconds);
  } else {
    wxMilliSleep(milliseconds);
  }
}

bool WorkerClock::wait(WorkerWake& wake, unsigned long milliseconds,
                       const std::function<bool()>& ready) {
  const WaitFunction wait = gWait.load(std::memory_order_acquire);
  if (wait) return wait(wake, milliseconds, ready);
  const SleepFunction sleep = gSleep.load(std::memory_order_acquire);
  if (sleep) {
    // A notification cannot cut a replaced sleep short, so the condition is tested before and
    // after it.
    if (ready()) return true;
    sleep(milliseconds);
    return ready();
  }
  return wake.waitReal(milliseconds, ready);
}

void WorkerClock::replace(NowFunction now, SleepFunction sleep, WaitFunction wait) {
  // Three separate stores: a thread running meanwhile could see a mix of old and new functions.
  gNow.store(now, std::memory_order_release);
  gSleep.store(sleep, std::memory_order_release);
  gWait.store(wait, std::memory_order_release);
}
