/*
 * Runs a copy operation on its own thread while the test's thread serves the window, then turns
 * what the window recorded into lines a test can compare. SetUp makes the directories and replaces
 * the random source with a counter, which makes temporary names predictable. The remaining helpers
 * compute the names, system texts and warnings to expect, and search a seam log.
 */
#include "tests/ostrevin/support/CopyFileTest.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

namespace {

// Atomic because an operation draws names on its file thread while the test's thread resets the
// count.
std::atomic<int> gDrawn{0};

int numberedName() { return 10000 + ++gDrawn; }

}  // namespace

void CopyFileTest::SetUp() {
  EngineRunTest::SetUp();
  std::error_code error;
  std::filesystem::create_directory(std::u8string(dir.begin(), dir.end()), error);
  std::filesystem::create_directory(std::u8string(recordDir.begin(), recordDir.end()), error);
  RestartNames();
  General::replaceRandomSource(numberedName);
}

void CopyFileTest::TearDown() { General::replaceRandomSource(nullptr); }

void CopyFileTest::FakeEngine(const ostrevin_test::EngineSteps& steps) {
  engine.fake(recordDir, steps);
}

int CopyFileTest::Run(const CopyThread::Operation& operation) {
  CopyThread file(0, "file");
  file.start(operation);
  // This joins the thread even when the wait fails, so the result read next is no longer being
  // written.
  EXPECT_TRUE(file.finish());
  return file.result();
}

ostrevin_test::Lines CopyFileTest::Reports() {
  ostrevin_test::Lines lines;
  // Handles what is still queued first, so that records posted just before the operation ended are
  // counted.
  window.drain();
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    const WorkerEvent* r = arrival.record;
    if (r == nullptr ||
        (r->type != WORKER_ERROR && r->type != WORKER_WARNING && r->type != WORKER_FATAL_ERROR)) {
      continue;
    }
    lines.push_back(std::to_string(r->type) + " " + RecordingHandler::bytes(r->text2, r->length2));
  }
  return lines;
}

ostrevin_test::Lines CopyFileTest::NewReports() {
  const ostrevin_test::Lines all = Reports();
  // The window's arrivals accumulate, so the count from the last call marks where new lines begin:
  // with 2 seen and 5 now, the last 3 are returned.
  const ostrevin_test::Lines fresh(all.begin() + static_cast<long>(m_reportsSeen), all.end());
  m_reportsSeen = all.size();
  return fresh;
}

bool CopyFileTest::Names(const ostrevin_test::Lines& reports, const std::string& path) {
  for (const std::string& line : reports) {
    // The line must be longer than the path, so a bare path without report text does not match.
    if (line.size() > path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  }
  return false;
}

size_t CopyFileTest::Count(int type) { return Records(type).size(); }

std::vector<std::string> CopyFileTest::Listing(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty list, and an error on the way ends the list
  // early; neither fails the test by itself.
  for (std::filesystem::directory_iterator entry(
           std::u8string(directory.begin(), directory.end()), error),
       end;
       !error && entry != end; entry.increment(error)) {
    const std::u8string name = entry->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CopyFileTest::RestartNames() { gDrawn.store(0); }

std::string CopyFileTest::Numbered(const std::string& path, int n) {
  const size_t slash = path.rfind('/');
  // "/d/f.cmp" with n = 1 gives "/d/10001.f.cmp". Without a slash, npos + 1 wraps to 0 and the
  // whole path counts as the name.
  return path.substr(0, slash + 1) + std::to_string(10000 + n) + "." + path.substr(slash + 1);
}

std::string CopyFileTest::SystemText(int error) {
  const int code = FileSeam::systemErrorOf(error);
  return FileNameConv::toBytes(wxSysErrorMsgStr(code)) + " (Error code " + std::to_string(code) +
         ")";
}

std::string CopyFileTest::Reported(const std::string& path) {
  return ostrevin_test::NativePath(path);
}

ostrevin_test::Lines CopyFileTest::AfterDeletionWarning(const std::string& path,
                                                        const ostrevin_test::Lines& then) {
  ostrevin_test::Lines lines;
  if (!ostrevin_test::windowsBuild()) lines.push_back("505 Could not delete file:  " + path);
  lines.insert(lines.end(), then.begin(), then.end());
  return lines;
}

bool CopyFileTest::RemovalRefused(const std::vector<std::string>& log, const std::string& name,
                                  int call, bool onward) {
  for (size_t i = 0; i < log.size(); ++i) {
    // Calls count from 1 and the log from 0. For call 3 the entry at index 2 is examined, and with
    // `onward` those after it too.
    const int number = static_cast<int>(i) + 1;
    if ((number == call || (onward && number > call)) && log[i] == "remove " + name) return true;
  }
  return false;
}
