#include "tests/ostrevin/support/OstrevinHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "tests/support/TestDir.h"

namespace {

std::string gProcessDir;

void setTestEnvironment(const std::string& dir) {
  setenv("HOME", dir.c_str(), 1);
  setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1);
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  tzset();
}

int runTests(int argc, char** argv) {
  wxAppConsole::SetInstance(new wxAppConsole);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk()) {
    std::fputs("the toolkit could not be initialised\n", stderr);
    return 2;
  }
  FileNameConv::install();
  std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(loop.get());
  const int result = RUN_ALL_TESTS();
  wxEventLoopBase::SetActive(nullptr);
  return result;
}

}  // namespace

namespace ostrevin_test {

const std::string& processDir() { return gProcessDir; }

bool runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxEventLoopBase::GetActive()->DispatchTimeout(10);
  }
}

}  // namespace ostrevin_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const TestDir dir;
  gProcessDir = dir.path();
  setTestEnvironment(gProcessDir);
  return runTests(argc, argv);
}
