/*
 * Prepares the directories and environment that an engine start depends on, and ties the window to
 * the launcher. SetUp makes both directories before anything points at them, and Records handles
 * waiting events before it looks, so a test sees what has arrived up to the call.
 */
#include "tests/ostrevin/support/EngineRunTest.h"

#include <filesystem>

#include <wx/filefn.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

EngineRunTest::EngineRunTest() { window.startEnginesWith(&launcher); }

// Before the members go: a current directory cannot be removed on Windows.
EngineRunTest::~EngineRunTest() {
  // Empty unless SetUp took the Windows branch, so elsewhere the current directory is left alone.
  if (!m_earlierDirectory.empty()) wxSetWorkingDirectory(m_earlierDirectory);
}

void EngineRunTest::SetUp() {
  std::error_code error;
  // The path bytes are UTF-8; std::u8string makes the path constructor read them so, whatever the
  // system's narrow encoding.
  std::filesystem::create_directory(std::u8string(home.begin(), home.end()), error);
  std::filesystem::create_directory(std::u8string(startDir.begin(), startDir.end()), error);
  wxSetEnv("HOME", wxString::FromUTF8(home));
  if (ostrevin_test::windowsBuild()) {
    m_earlierDirectory = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(PathOf(startDir))) << startDir;
  }
  General::initializeProcessInfo();
}

std::string EngineRunTest::TransferPath(int slot) const {
  return home + static_cast<char>(wxFILE_SEP_PATH) + "rev_threadno_" + std::to_string(slot) + "_" + std::to_string(wxGetProcessId()) +
         ".log";
}

std::vector<const WorkerEvent*> EngineRunTest::Records(int type) {
  window.drain();
  std::vector<const WorkerEvent*> found;
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    if (arrival.record != nullptr && arrival.record->type == type) found.push_back(arrival.record);
  }
  return found;
}

void EngineRunTest::ExpectSlotIdle(int slot) {
  EXPECT_EQ(processInfo[slot].state.load(), PROCESS_IDLE);
  EXPECT_EQ(processInfo[slot].pid.load(), 0);
  EXPECT_EQ(processInfo[slot].exitCode.load(), 0);
  EXPECT_EQ(processInfo[slot].handle.load(), -1);
}

wxString EngineRunTest::PathOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}
