// The main of the recovery program's window tests (WindowHarness.h).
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
#include "tests/ostrevin_windows/support/WindowSession.h"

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

#ifndef OSTREVIN_CASES_LEFT_OUT
#define OSTREVIN_CASES_LEFT_OUT ""
#endif

namespace ostrevin_window_test {

const std::string& display() { return gDisplay; }

}  // namespace ostrevin_window_test

// The cases of these programs that this tree leaves out (a list of full case
// names, ':' between them, set by the tree's CMakeLists.txt with the reason
// for each) are never listed nor run here.
namespace {

void leaveOut(const std::string& cases) {
  if (cases.empty()) return;
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-" : ":";
  GTEST_FLAG_SET(filter, filter + cases);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  leaveOut(OSTREVIN_CASES_LEFT_OUT);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  ostrevin_window_test::WindowSession session;
  ostrevin_test::enterTestEnvironment();
  if (!session.start(ostrevin_test::processDir())) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 2;
  }
  gDisplay = session.display();
  return runTests(argc, argv);
}
