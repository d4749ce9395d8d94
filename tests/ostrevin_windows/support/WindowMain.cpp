// The main of the recovery program's window tests (WindowHarness.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/WindowHarness.h"
#include "tests/ostrevin_windows/support/XServer.h"

namespace {

std::string gDisplay;

void failTest(const wxString& file, int line, const wxString& function, const wxString& condition,
              const wxString& message) {
  ADD_FAILURE() << "toolkit assertion at " << file << ":" << line << " in " << function << ": "
                << condition << " " << message;
}

int runTests(int argc, char** argv) {
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fputs("the toolkit's window application did not start\n", stderr);
    return 2;
  }
  FileNameConv::install();
  wxSetAssertHandler(failTest);
  int result;
  {
    ModalGuard guard;
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopBase::SetActive(loop.get());
    result = RUN_ALL_TESTS();
    wxEventLoopBase::SetActive(nullptr);
  }
  wxEntryCleanup();
  return result;
}

}  // namespace

// Read by LeakSanitizer before main, in the sanitizer build only: the leak
// suppressions of the third-party libraries under the window application
// (lsan.supp). Being in this main, they reach the window tests and nothing
// else; LSAN_OPTIONS, when set, still has the last word.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" OSTREVIN_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

namespace ostrevin_window_test {

const std::string& display() { return gDisplay; }

}  // namespace ostrevin_window_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  ostrevin_test::enterTestEnvironment();
  // The program looks for its engine in the directory it starts in: the
  // windows of the tests start in one that holds a script starting the test
  // build's (a script, not a link, so that nothing written there reaches the
  // build's engine).
  const std::string startDir = ostrevin_test::processDir() + "/harness start dir";
  if (mkdir(startDir.c_str(), 0755) != 0 || chdir(startDir.c_str()) != 0) {
    std::perror("the start directory of the window tests");
    return 2;
  }
  std::FILE* engine = std::fopen("Kestrune", "w");
  if (engine == nullptr || std::fputs("#!/bin/sh\nexec '" KESTRUNE_BINARY "' \"$@\"\n", engine) < 0 ||
      std::fclose(engine) != 0 || chmod("Kestrune", 0755) != 0) {
    std::perror("the engine of the window tests");
    return 2;
  }
  ostrevin_window_test::XServer server(ostrevin_test::processDir());
  if (!server.start()) {
    std::fprintf(stderr, "no private X server: %s\n", server.error().c_str());
    return 2;
  }
  gDisplay = server.display();
  setenv("DISPLAY", gDisplay.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus: there is no session bus to find it on.
  setenv("NO_AT_BRIDGE", "1", 1);
  const int result = runTests(argc, argv);
  server.stop();
  return result;
}
