// EngineRunTest: the fixture of tests that run engines through the file
// threads' launch. The main thread plays the main window: a RecordingHandler
// that starts every 516 through an EngineLauncher over the start directory.
// Each test gets its own HOME and start directory, both with a blank, and
// every processInfo slot idle. In the Windows build the start directory is
// the current one, where the engine start's search looks first: the fixture
// makes it current for the test and restores the earlier one afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/utils.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

class EngineRunTest : public testing::Test {
 protected:
  EngineRunTest();
  ~EngineRunTest() override;
  void SetUp() override;

  // The transfer file of `slot` in this test's HOME (after the system's
  // separator).
  std::string TransferPath(int slot) const;
  // The records of one type that have arrived so far, in order.
  std::vector<const WorkerEvent*> Records(int type);
  void ExpectSlotIdle(int slot);

  static wxString PathOf(const std::string& bytes);

  // SetUp points HOME into the scratch directory; the process's own comes back
  // when the case ends (declared first: it goes last). The toolkit's calls, as
  // SetUp's.
  struct HomeAsFound {
    HomeAsFound() { had = wxGetEnv("HOME", &value); }
    ~HomeAsFound() {
      if (had)
        wxSetEnv("HOME", value);
      else
        wxUnsetEnv("HOME");
    }
    bool had = false;
    wxString value;
  } homeAsFound;
  TestDir scratch;
  const std::string home = scratch.file("home dir");
  const std::string startDir = scratch.file("start dir");
  TestDir data;
  RecordingHandler window;
  EngineLauncher launcher{window, PathOf(startDir)};

 private:
  wxString m_earlierDirectory;  // Windows build: current before SetUp
};
