// Putting a file in place on Windows, on wine's drive Z:, through the file
// seam: the process ended hard just before each create, link, rename, remove
// and flush of the swap in turn (a process of its own each time: this test
// program run again for its disabled case), after which the next task's
// start (PlaceRecord::recoverLeftovers) leaves the user's file whole under
// its own name, with its read-only and hidden attributes and its times, and
// nothing beside it. Also the Windows bodies under the swap one by one: the
// settling of the new file (its flush, then its attributes), the flush through
// a held descriptor, and whether a process of a transfer file still runs.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/FileLayerHost.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
// The system's macro of that name would rename the class.
#undef CopyFile
#include "Ostrevin/Files/CopyFile.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_files_win/support/NameListing.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

constexpr const char* kDirVariable = "OSTREVIN_PLACE_DIR";
constexpr const char* kHomeVariable = "OSTREVIN_PLACE_HOME";
constexpr const char* kCallVariable = "OSTREVIN_PLACE_CALL";
constexpr UINT kHardEnd = 9;
constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

const std::string kBytes = "the original bytes, which must never be lost\r\n";

wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }
std::wstring Wide(const std::string& utf8) { return Wx(utf8).ToStdWstring(); }

std::atomic<int> gDrawn{0};
int numberedName() { return 10000 + ++gDrawn; }

// The copy in place (plain, mode 0: the same steps as a revert) of slot 0 on
// the calling thread.
int CopyInPlace(const std::string& path) {
  std::atomic<int> hold{0};
  std::atomic<bool> abort{false};
  const wxString name = "file";  // the statistics hold it by reference
  CollectFileStats copyStats(0, name, hold, abort);
  CollectFileStats verifyStats(0, name, hold, abort);
  verifyStats.setVerifyMode();
  Utilities::CopyFile copy(&copyStats, &verifyStats, 0);
  return copy.copyInPlace(Wx(path), FILE_MODE_COPY, false);
}

using ostrevin_win_test::Listing;

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

class PlaceWin : public testing::Test {
 protected:
  void SetUp() override {
    FileLayerHost::install();
    gDrawn.store(0);
    General::replaceRandomSource(numberedName);
  }
  void TearDown() override { General::replaceRandomSource(nullptr); }

  // The source with its bytes, read-only and hidden, its three times set to
  // known values in the past.
  void MakeSource() {
    TestDir::WriteFile(source, kBytes);
    const HANDLE file = CreateFileW(Wide(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME day{2019, 3, 0, 14, 9, 26, 53, 0};
    FILETIME when;
    SystemTimeToFileTime(&day, &when);
    ASSERT_TRUE(SetFileTime(file, &when, &when, &when));
    CloseHandle(file);
    ASSERT_TRUE(SetFileAttributesW(Wide(source).c_str(), kKept));
    ASSERT_TRUE(GetFileAttributesExW(Wide(source).c_str(), GetFileExInfoStandard, &original));
    ASSERT_TRUE(PlaceRecord::identityOf(source, &volume, &index));
  }

  bool HoldsOriginal() {
    uint64_t v = 0, i = 0;
    return PlaceRecord::identityOf(source, &v, &i) && v == volume && i == index;
  }

  // The source's name holds the original, or the whole copy with the
  // original's read-only and hidden attributes and its modification time.
  void ExpectNothingLost() {
    WIN32_FILE_ATTRIBUTE_DATA now;
    ASSERT_TRUE(GetFileAttributesExW(Wide(source).c_str(), GetFileExInfoStandard, &now))
        << "the source's name is absent";
    EXPECT_EQ(TestDir::ReadFile(source), kBytes);
    EXPECT_EQ(now.dwFileAttributes & kKept, kKept);
    EXPECT_TRUE(SameTime(now.ftLastWriteTime, original.ftLastWriteTime));
  }

  // Whatever a case left, read-only or not.
  void EmptyTheDirectory() {
    for (const std::string& name : Listing(dir.path())) {
      SetFileAttributesW(Wide(dir.file(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(Wide(dir.file(name)).c_str());
    }
  }

  // The error, warning and fatal texts that reached the window, each as
  // "<type> <text>".
  std::vector<std::string> Reports() {
    window.drain();
    std::vector<std::string> lines;
    for (const auto& arrival : window.arrivals()) {
      const WorkerEvent* r = arrival.record;
      if (r == nullptr ||
          (r->type != WORKER_ERROR && r->type != WORKER_WARNING && r->type != WORKER_FATAL_ERROR)) {
        continue;
      }
      lines.push_back(std::to_string(r->type) + " " +
                      Utils::bufferToString(r->text2, r->length2).utf8_string());
    }
    return lines;
  }

  TestDir dir;
  RecordingHandler window;
  const std::string source = dir.file("f");
  WIN32_FILE_ATTRIBUTE_DATA original{};
  uint64_t volume = 0, index = 0;
};

// The program's part of the sweep, run only by the case below in a process
// of its own: the copy in place with the process ended hard just before the
// seam call the variable names; it ends normally when the copy gets there.
TEST_F(PlaceWin, DISABLED_CopyEndedHardBeforeACall) {
  const char* root = std::getenv(kDirVariable);
  const char* home = std::getenv(kHomeVariable);
  const char* call = std::getenv(kCallVariable);
  ASSERT_TRUE(root != nullptr && home != nullptr && call != nullptr);
  wxSetEnv("HOME", Wx(home));
  ScriptedSeam seam(root);
  seam.beforeCall(std::atoi(call), [] { TerminateProcess(GetCurrentProcess(), kHardEnd); });
  EXPECT_EQ(CopyInPlace(std::string(root) + "/f"), COPY_OK);
}

// The process ended just before each call in turn, until a run reaches its
// end: the disk then shows every state the swap passes through. The start
// of the next task leaves nothing but the source's name.
TEST_F(PlaceWin, AHardEndBeforeAnyCallLeavesTheOriginalSafe) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self +
                        "\" --gtest_also_run_disabled_tests"
                        " --gtest_filter=PlaceWin.DISABLED_CopyEndedHardBeforeACall";
  SetEnvironmentVariableA(kDirVariable, dir.path().c_str());
  SetEnvironmentVariableA(kHomeVariable, ostrevin_test::processDir().c_str());
  int call = 1;
  DWORD code = kHardEnd;
  for (; code == kHardEnd && call < 40; ++call) {
    SCOPED_TRACE(call);
    MakeSource();
    SetEnvironmentVariableA(kCallVariable, std::to_string(call).c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &program));
    CloseHandle(program.hThread);
    const DWORD ended = WaitForSingleObject(program.hProcess, 120000);
    if (ended != WAIT_OBJECT_0) TerminateProcess(program.hProcess, 1);
    GetExitCodeProcess(program.hProcess, &code);
    CloseHandle(program.hProcess);
    ASSERT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(code == kHardEnd || code == 0) << code;
    ExpectNothingLost();
    PlaceRecord::recoverLeftovers();
    ExpectNothingLost();
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f"});
    if (code == 0) {
      EXPECT_FALSE(HoldsOriginal());
    }
    EmptyTheDirectory();
  }
  SetEnvironmentVariableA(kDirVariable, nullptr);
  SetEnvironmentVariableA(kHomeVariable, nullptr);
  SetEnvironmentVariableA(kCallVariable, nullptr);
  EXPECT_EQ(code, 0u) << "the copy never reached its end";
  EXPECT_GE(call, 8);
}

// Without a crash: the seam's calls in their order, the copy under the name
// with the original's attributes and times (given to it after its last flush
// and before its second name is made), nothing beside it, no report.
TEST_F(PlaceWin, TheSwapKeepsTheNameAndTheAttributes) {
  MakeSource();
  ScriptedSeam seam(dir.path());
  const std::string target = dir.file("10001.f");
  seam.beforeCall(4, [&] {
    EXPECT_EQ(GetFileAttributesW(Wide(target).c_str()) & kKept, kKept);
  });
  EXPECT_EQ(CopyInPlace(source), COPY_OK);
  EXPECT_EQ(seam.log(), (std::vector<std::string>{
                            "create 10001.f", "flush 10001.f", "flush 10001.f", "link f 10002.f",
                            "rename 10001.f f", "flush .", "remove 10002.f"}));
  ExpectNothingLost();
  EXPECT_FALSE(HoldsOriginal());
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(Reports(), std::vector<std::string>{});
  EmptyTheDirectory();
}

// The new file cannot take the name: the original stays under it with its
// read-only and hidden attributes (its parking name, a second name of the
// same file, goes without taking the flag with it), nothing beside it.
TEST_F(PlaceWin, AFailedRenameKeepsTheOriginalWithItsAttributes) {
  MakeSource();
  ScriptedSeam seam(dir.path());
  seam.failOn(FileSeam::kRename, "10001.f", EACCES);
  EXPECT_EQ(CopyInPlace(source), COPY_RENAME_FAILED);
  EXPECT_EQ(seam.log(), (std::vector<std::string>{
                            "create 10001.f", "flush 10001.f", "flush 10001.f", "link f 10002.f",
                            "rename 10001.f f", "remove 10001.f", "remove 10002.f"}));
  EXPECT_TRUE(HoldsOriginal());
  ExpectNothingLost();
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f"});
  EmptyTheDirectory();
}

// Copied elsewhere over an older read-only copy: the new file, read-only
// and hidden with the source's times before it takes the name, replaces the
// old one; nothing else is left in the destination.
TEST_F(PlaceWin, ACopyElsewhereTakesTheSourcesAttributesOverAReadOnlyOldCopy) {
  MakeSource();
  TestDir destination;
  const std::string copy = destination.file("f");
  TestDir::WriteFile(copy, "an older copy");
  ASSERT_TRUE(SetFileAttributesW(Wide(copy).c_str(), FILE_ATTRIBUTE_READONLY));
  std::atomic<int> hold{0};
  std::atomic<bool> abort{false};
  const wxString name = "file";
  CollectFileStats copyStats(0, name, hold, abort);
  CollectFileStats verifyStats(0, name, hold, abort);
  Utilities::CopyFile operation(&copyStats, &verifyStats, 0);
  EXPECT_EQ(operation.copySomewhereElse(Wx(source), Wx(copy), FILE_MODE_COPY, false, true),
            COPY_OK);
  WIN32_FILE_ATTRIBUTE_DATA now;
  ASSERT_TRUE(GetFileAttributesExW(Wide(copy).c_str(), GetFileExInfoStandard, &now));
  EXPECT_EQ(TestDir::ReadFile(copy), kBytes);
  EXPECT_EQ(now.dwFileAttributes & kKept, kKept);
  EXPECT_TRUE(SameTime(now.ftLastWriteTime, original.ftLastWriteTime));
  EXPECT_EQ(Listing(destination.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(Reports(), std::vector<std::string>{});
  SetFileAttributesW(Wide(copy).c_str(), FILE_ATTRIBUTE_NORMAL);
  EmptyTheDirectory();
}

// The settling of the new file before it takes the name: flushed while it is
// still the process's own (not yet read-only: the flush's write open would
// be refused on Windows once it is), then given the original's attributes,
// it goes on; a target gone before its flush, or a flush that fails, gives
// "Error closing file: " on the target first, the close failure's result,
// and the original as it was with nothing beside it.
TEST_F(PlaceWin, TheNewFileIsSettledOrTheOriginalStays) {
  struct Row {
    const char* what;
    bool removeTarget;  // just before the settling's flush
    int error;          // the flush's injected failure
  };
  const std::string target = dir.file("10001.f");
  size_t seen = 0;
  for (const Row& row : {Row{"target gone", true, 0}, Row{"flush failed", false, EIO}}) {
    SCOPED_TRACE(row.what);
    gDrawn.store(0);
    MakeSource();
    ScriptedSeam seam(dir.path());
    // Call 3 is the settling's flush of the target, before its attributes.
    seam.beforeCall(3, [&] {
      const DWORD attributes = GetFileAttributesW(Wide(target).c_str());
      ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(attributes & kKept, 0u);
      if (row.removeTarget) {
        SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Wide(target).c_str());
      }
    });
    if (row.error != 0) seam.failCall(3, row.error);
    EXPECT_EQ(CopyInPlace(source), COPY_CLOSE_DST_FAILED);
    const std::vector<std::string> log = seam.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "flush 10001.f");
    // Then the removal of the target, tried twice when it is gone.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()),
              std::vector<std::string>(row.removeTarget ? 2 : 1, "remove 10001.f"));
    const std::vector<std::string> all = Reports();
    const std::vector<std::string> reports(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    // A target that is gone gives the security layer's own reports of its
    // second try as well.
    ASSERT_EQ(reports.size(), row.removeTarget ? 3u : 1u) << testing::PrintToString(reports);
    std::string named = target;  // the toolkit names the target with the system's separator
    std::replace(named.begin(), named.end(), '/', '\\');
    const std::string text = "Error closing file:  " + named;
    EXPECT_EQ(reports[0].compare(0, 4, "504 "), 0) << reports[0];
    EXPECT_TRUE(reports[0].size() > text.size() &&
                reports[0].compare(reports[0].size() - text.size(), text.size(), text) == 0)
        << reports[0];
    EXPECT_TRUE(HoldsOriginal());
    ExpectNothingLost();
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"f"});
    EmptyTheDirectory();
  }
}

// The flush through a descriptor the caller holds: 0 on an open file, -1
// on a descriptor that is no longer open, and a failure the seam injects
// reaches the caller with its error number while the file stays as it was.
// The flush by name answers ENOENT for a missing file, and flushes a
// read-only one too.
TEST_F(PlaceWin, FlushAnswers) {
  const std::string path = dir.file("held");
  TestDir::WriteFile(path, "held bytes");
  const int descriptor = _wopen(Wide(path).c_str(), _O_RDWR | _O_BINARY);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(_write(descriptor, "more", 4), 4);
  EXPECT_EQ(FileSeam::flushOpen(descriptor, path), 0);
  {
    ScriptedSeam seam(dir.path());
    seam.failCall(1, ENOSPC);
    errno = 0;
    EXPECT_EQ(FileSeam::flushOpen(descriptor, path), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(seam.log(), std::vector<std::string>{"flush held"});
  }
  EXPECT_EQ(FileSeam::flushOpen(descriptor, path), 0);  // the descriptor still open
  ASSERT_EQ(_close(descriptor), 0);
  errno = 0;
  EXPECT_EQ(FileSeam::flushOpen(descriptor, path), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(TestDir::ReadFile(path), "more bytes");

  EXPECT_EQ(FileSeam::flush(path), 0);
  errno = 0;
  EXPECT_EQ(FileSeam::flush(dir.file("missing")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(FileSeam::flush(dir.path()), 0);  // a directory's entries
  MakeSource();
  EXPECT_EQ(FileSeam::flush(source), 0);
  EmptyTheDirectory();
}

// The transfer file of a process that no longer runs goes at a task's
// start; those of this process and of a process that still runs stay. An
// ended process is told as gone whether the system still knows it (a handle
// to it is open here) or not (a process id nothing uses).
TEST_F(PlaceWin, TransferFilesOfEndedProcessesGo) {
  const std::string home = ostrevin_test::processDir();
  char command[] = "cmd.exe /c exit 3";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ended{};
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &ended));
  CloseHandle(ended.hThread);
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  std::string running =
      std::string("\"") + LONG_ENGINE_DIR + "/kestrunw.exe\" -f \"" + dir.file("engine.pid") + "\"";
  PROCESS_INFORMATION runs{};
  ASSERT_TRUE(CreateProcessA(nullptr, running.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &runs));
  CloseHandle(runs.hThread);
  const auto transfer = [&](unsigned long pid) {
    return "rev_threadno_1_" + std::to_string(pid) + ".log";
  };
  const unsigned long kNeverUsed = 99999996ul;
  for (const unsigned long pid : {static_cast<unsigned long>(GetCurrentProcessId()),
                                  static_cast<unsigned long>(ended.dwProcessId),
                                  static_cast<unsigned long>(runs.dwProcessId), kNeverUsed}) {
    TestDir::WriteFile(home + "/" + transfer(pid), "Z:\\a\nZ:\\b\n");
  }
  PlaceRecord::recoverLeftovers();
  std::vector<std::string> left;
  for (const std::string& name : Listing(home)) {
    if (name.compare(0, 15, "rev_threadno_1_") == 0) left.push_back(name);
  }
  TerminateProcess(runs.hProcess, 1);
  WaitForSingleObject(runs.hProcess, 10000);
  CloseHandle(runs.hProcess);
  CloseHandle(ended.hProcess);
  std::vector<std::string> expected = {transfer(GetCurrentProcessId()), transfer(runs.dwProcessId)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (const std::string& name : left) DeleteFileA((home + "/" + name).c_str());
}

}  // namespace
