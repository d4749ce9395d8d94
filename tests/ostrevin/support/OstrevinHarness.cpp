#include "tests/ostrevin/support/OstrevinHarness.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/platinfo.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include "tests/support/TestDir.h"

namespace {

// The test process itself, as against a child that a case forked from it.
unsigned long gTestProcess = 0;

// Where a forked child leaves its copy of the directory's owner: still held
// (so the leak check of a sanitized child finds it reachable), never removed.
TestDir* volatile gLeftToTheTestProcess = nullptr;

// The test process's directory, removed when that process ends; a child that a
// case forked (a death test) ends without removing its parent's directory.
struct ProcessDir {
  std::unique_ptr<TestDir> dir;
  ~ProcessDir() {
    if (wxGetProcessId() != gTestProcess) gLeftToTheTestProcess = dir.release();
  }
} gProcessDir;

}  // namespace

namespace ostrevin_test {

void enterTestEnvironment() {
  gProcessDir.dir = std::make_unique<TestDir>();
  gTestProcess = wxGetProcessId();
  const std::string& dir = gProcessDir.dir->path();
  // The toolkit's calls, so that the Windows tree's programs set the same.
  wxSetEnv("HOME", wxString::FromUTF8(dir));
  wxSetEnv("VOBRISK_TEMP", wxString::FromUTF8(dir + "/"));
  wxSetEnv("TZ", "UTC");
  wxSetEnv("LC_ALL", "C");
  wxUnsetEnv("DISPLAY");
  wxUnsetEnv("WAYLAND_DISPLAY");
  tzset();
}

const std::string& processDir() { return gProcessDir.dir->path(); }

bool runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (wxGetProcessId() != gTestProcess) {
      // A child that a case forked shares the test process's wake-up pipe:
      // its loop would take the parent's wake-ups (whose flag then says full
      // over an empty pipe, so no child's end is seen again). It only handles
      // the queued events.
      wxMilliSleep(10);
      continue;
    }
    wxEventLoopBase::GetActive()->DispatchTimeout(10);
  }
}

bool windowsBuild() { return (wxPlatformInfo::Get().GetOperatingSystemId() & wxOS_WINDOWS) != 0; }

int threadRangeTop() { return windowsBuild() ? 10 : 3; }

std::string withLineEnds(const std::string& text) {
  const std::string end = wxString(wxTextFile::GetEOL()).ToStdString();
  std::string lines;
  for (char c : text) {
    if (c == '\n') {
      lines += end;
    } else {
      lines += c;
    }
  }
  return lines;
}

}  // namespace ostrevin_test
