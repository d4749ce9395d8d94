#include "tests/ostrevin/support/OstrevinHarness.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <wx/app.h>
#include <wx/evtloop.h>

#include "tests/support/TestDir.h"

namespace {

std::unique_ptr<TestDir> gProcessDir;

}  // namespace

namespace ostrevin_test {

void enterTestEnvironment() {
  gProcessDir = std::make_unique<TestDir>();
  const std::string& dir = gProcessDir->path();
  setenv("HOME", dir.c_str(), 1);
  setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1);
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  tzset();
}

const std::string& processDir() { return gProcessDir->path(); }

bool runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxEventLoopBase::GetActive()->DispatchTimeout(10);
  }
}

}  // namespace ostrevin_test
