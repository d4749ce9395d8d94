#include "Ostrevin/Files/WorkerClock.h"

#include <atomic>

#include <wx/time.h>
#include <wx/utils.h>

namespace {

std::atomic<WorkerClock::NowFunction> gNow{nullptr};
std::atomic<WorkerClock::SleepFunction> gSleep{nullptr};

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

void WorkerClock::replace(NowFunction now, SleepFunction sleep) {
  gNow.store(now, std::memory_order_release);
  gSleep.store(sleep, std::memory_order_release);
}
