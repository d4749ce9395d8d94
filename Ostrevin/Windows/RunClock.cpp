/*
 * Sends each clock or sleep call to the installed replacement, or to wxWidgets while that pointer
 * is null; a replacement stays until the next replace call.
 */
#include "Ostrevin/Windows/RunClock.h"

#include <wx/time.h>
#include <wx/utils.h>

namespace {

RunClock::Clock gClock = nullptr;
RunClock::Sleep gSleep = nullptr;

}  // namespace

int64_t RunClock::nowMs() { return gClock != nullptr ? gClock() : wxGetUTCTimeMillis().GetValue(); }

void RunClock::sleepMs(int ms) {
  if (gSleep != nullptr) {
    gSleep(ms);
  } else {
    wxMilliSleep(ms);
  }
}

void RunClock::replaceClock(Clock clock) { gClock = clock; }
void RunClock::replaceSleep(Sleep sleep) { gSleep = sleep; }
