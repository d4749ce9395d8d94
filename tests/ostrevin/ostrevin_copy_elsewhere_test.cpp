// copySomewhereElse with fake engines and plain copies: the exit codes, an
// existing destination kept until the new file replaces it, the marks the
// new file takes of the source, plain copies with their pre-extension and
// verification, and the failure roads through the file seam. The source is
// never changed. The cases over what only a Unix file system has (a user's
// read-only file, a directory that opens, symbolic and hard links, owners a
// user cannot give) are in ostrevin_copy_elsewhere_posix_test.cpp.
#include <gtest/gtest.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/CopyElsewhereTest.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;

// `first` and then `then`.
Lines operator+(Lines first, const Lines& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The system's words for the error number `error` (FileSeam::systemErrorOf),
// without its number.
std::string SystemWords(int error) {
  return FileNameConv::toBytes(wxSysErrorMsgStr(FileSeam::systemErrorOf(error)));
}

// The file system's path of the UTF-8 name `name`.
std::filesystem::path Native(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Each failure keeps the old destination; a success replaces it with the new
// file, which takes the source's marks (on Linux its permission bits, owner,
// group and times, on Windows its attributes and times).
TEST_F(CopyElsewhere, EngineExitCodesAndAnOldDestination) {
  struct Row {
    int code;
    int result;
    std::string report;  // followed by a blank and the source; empty for none
  };
  const Row rows[] = {
      {124, COPY_UNCOMPRESS_FAILED, "504 Failed to uncompress file: "},
      {125, COPY_UNCOMPRESS_FAILED, "504 Failed to uncompress file(2): "},
      {127, COPY_UNCOMPRESS_FAILED, "506 No Space Left:"},
      {128, COPY_UNCOMPRESS_FAILED, "504 File Cannot be Reverted: "},
      {129, COPY_UNCOMPRESS_FAILED,
       "504 User has not enough privileges  to perform revert on file: "},
      {130, COPY_UNCOMPRESS_FAILED,
       "504 Failed creating destination file, empty dst file might be missing: "},
      {132, COPY_OK, ""},
      {123, COPY_OK, ""},
  };
  FrozenClock clock;
  MakeSource();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    MakeOldCopy();
    FakeExit(row.code);
    EXPECT_EQ(Elsewhere(), row.result);
    EXPECT_EQ(NewReports(), row.report.empty() ? Lines{} : Lines{row.report + " " + source});
    ExpectSourceAsItWas();
    if (row.result != COPY_OK) {
      ExpectOldCopyKept();
      continue;
    }
    EXPECT_EQ(TestDir::ReadFile(destination), kPlain);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
    EXPECT_EQ(ostrevin_test::keptMarks(destination), sourceMarks);
  }
}

// Any other code: the system's text follows the message directly.
TEST_F(CopyElsewhere, AnUnknownExitCode) {
  MakeSource();
  MakeOldCopy();
  FakeExit(99);
  EXPECT_EQ(Elsewhere(), COPY_UNCOMPRESS_FAILED);
  const Lines reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("504 Unknown error decompressing file: ", 0), 0u) << reports[0];
  EXPECT_EQ(reports[0].substr(reports[0].size() - source.size() - 1), " " + source);
  ExpectOldCopyKept();
}

// Without the attribute setting the new file keeps the process's owner and
// its own times; on Linux the permission bits still follow the source, on
// Windows nothing does.
TEST_F(CopyElsewhere, WithoutAttributesOnlyThePermissionBitsFollow) {
  MakeSource();
  FakeExit(123);
  EXPECT_EQ(Elsewhere(FILE_MODE_REVERT, false, false), COPY_OK);
  EXPECT_EQ(ostrevin_test::carriedMarks(destination), ostrevin_test::marksWithoutAttributes());
  EXPECT_NE(ostrevin_test::modifiedSecond(destination), ostrevin_test::modifiedSecond(source));
}

// A stop during the engine run keeps the old destination.
TEST_F(CopyElsewhere, AStopKeepsTheOldDestination) {
  MakeSource();
  MakeOldCopy();
  // Longer than the harness waits: only the stop ends it in time.
  FakeEngine(EngineSteps().writeTarget(kPlain).touch("ready").runFor(300));
  CopyThread file(0, "file");
  const wxString from = PathOf(source), to = PathOf(destination);
  file.start([&](Utilities::CopyFile& copy) {
    return copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, true);
  });
  const std::filesystem::path ready = Native(recordDir + "/ready");
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return std::filesystem::exists(ready); }));
  file.abort.store(true);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.result(), COPY_ABORT_REQUESTED);
  ExpectOldCopyKept();
  ExpectSourceAsItWas();

  // The plain copy loop stops after its first chunk.
  CopyThread plain(0, "file");
  plain.abort.store(true);
  EXPECT_EQ(CopyHere(plain), COPY_ABORT_REQUESTED);
  ExpectOldCopyKept();
}

// The new file is flushed, then one rename replaces the old destination.
TEST_F(CopyElsewhere, OneRenameReplacesTheOldDestination) {
  MakeSource("plain text");
  MakeOldCopy();
  ScriptedSeam seam(destDir);
  EXPECT_EQ(CopyHere(), COPY_OK);
  EXPECT_EQ(seam.log(), (std::vector<std::string>{"create 10001.f.cmp", "flush 10001.f.cmp",
                                                  "rename 10001.f.cmp f.cmp"}));
  EXPECT_EQ(TestDir::ReadFile(destination), "plain text");
  EXPECT_EQ(Count(WORKER_STATISTICS_FILE), 1u);
}

// The new file has what it takes of the source (on Linux the permission
// bits; with the attribute setting all the source's marks) before the rename
// gives it the destination's name, so a crash just after that rename leaves
// no file without them under the name.
TEST_F(CopyElsewhere, TheNewFileHasItsAttributesBeforeItTakesTheName) {
  for (const bool attributes : {true, false}) {
    SCOPED_TRACE(attributes);
    RestartNames();
    MakeSource("plain text");
    MakeOldCopy();
    std::string atRename;
    int64_t modifiedAtRename = 0;
    ScriptedSeam seam(destDir);
    seam.beforeOn(FileSeam::kRename, "10001.f.cmp", [&] {
      atRename = ostrevin_test::carriedMarks(target);
      modifiedAtRename = ostrevin_test::modifiedSecond(target);
    });
    CopyThread file(0, "file");
    const wxString from = PathOf(source), to = PathOf(destination);
    EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, FILE_MODE_COPY, false, attributes);
    }),
              COPY_OK);
    EXPECT_EQ(TestDir::ReadFile(destination), "plain text");
    const std::string marks = attributes ? ostrevin_test::carriedMarks(source)
                                         : ostrevin_test::marksWithoutAttributes();
    const int64_t sourceModified = ostrevin_test::modifiedSecond(source);
    EXPECT_EQ(atRename, marks);
    EXPECT_EQ(modifiedAtRename == sourceModified, attributes);
    EXPECT_EQ(ostrevin_test::carriedMarks(destination), marks);
    EXPECT_EQ(ostrevin_test::modifiedSecond(destination) == sourceModified, attributes);
    EXPECT_TRUE(NewReports().empty());
  }
}

// Every call failing in turn: the destination holds the old copy or the
// complete new one; after a result that is not fatal, whatever is left
// beside it is named in a report.
TEST_F(CopyElsewhere, EveryFailingCallKeepsAWholeDestination) {
  ManualClock clock;
  MakeSource("plain text");
  for (const bool onward : {false, true}) {
    int call = 1;
    for (;; ++call) {
      SCOPED_TRACE(testing::Message() << "onward " << onward << " call " << call);
      MakeOldCopy();
      ScriptedSeam seam(destDir);
      seam.failCall(call, EIO, onward);
      const int result = CopyHere();
      const Lines reports = NewReports();
      const std::string now = TestDir::ReadFile(destination);
      EXPECT_EQ(now, result == COPY_OK ? "plain text" : kOldCopy);
      if (result != COPY_OK) {
        EXPECT_FALSE(reports.empty());
      }
      ExpectSourceAsItWas();
      for (const std::string& name : Listing(destDir)) {
        if (name == "f.cmp") continue;
        if (result != COPY_FATAL &&
            !(ostrevin_test::windowsBuild() && RemovalRefused(seam.log(), name, call, onward))) {
          EXPECT_TRUE(Names(reports, Reported(destDir + "/" + name))) << name;
        }
        std::remove((destDir + "/" + name).c_str());
      }
      if (seam.calls() < call) break;
    }
    EXPECT_EQ(call, 4);
  }
}

// The failure roads of the last steps, each with the old destination kept.
TEST_F(CopyElsewhere, FailuresOfTheLastSteps) {
  MakeSource("plain text");
  struct Row {
    const char* what;
    std::vector<std::pair<FileSeam::Operation, std::string>> failing;
    int result;
    Lines reports;
    std::vector<std::string> left;
  };
  const Row rows[] = {
      {"rename",
       {{FileSeam::kRename, "10001.f.cmp"}},
       COPY_RENAME_FAILED,
       {"504 " + SystemText(EIO) + " Could not rename file  to " + destination + " " +
        Reported(target)},
       {"f.cmp"}},
      {"rename and remove",
       {{FileSeam::kRename, "10001.f.cmp"}, {FileSeam::kRemove, "10001.f.cmp"}},
       COPY_FATAL,
       Lines{"504 " + SystemText(EIO) + " Could not rename file  to " + destination + " " +
             Reported(target)} +
           AfterDeletionWarning(target, {"506 " + SystemText(EIO) +
                                         " FATAL: The temp file could not be deleted. Cannot "
                                         "continue " +
                                         Reported(target)}),
       {"10001.f.cmp", "f.cmp"}},
      {"flush",
       {{FileSeam::kFlush, "10001.f.cmp"}},
       COPY_CLOSE_DST_FAILED,
       {"506 Error closing file " + SystemWords(EIO) + " " + Reported(target)},
       {"f.cmp"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RestartNames();
    MakeOldCopy();
    ScriptedSeam seam(destDir);
    for (const auto& failing : row.failing) seam.failOn(failing.first, failing.second, EIO);
    EXPECT_EQ(CopyHere(), row.result);
    EXPECT_EQ(NewReports(), row.reports);
    EXPECT_EQ(TestDir::ReadFile(destination), kOldCopy);
    EXPECT_EQ(Listing(destDir), row.left);
    std::remove(target.c_str());
  }
}

// Verification: a target that differs from what was read is dropped and the
// old destination kept; a good one takes its place.
TEST_F(CopyElsewhere, Verification) {
  MakeSource(std::string(3 << 20, 'v'));
  MakeOldCopy();
  {
    ScriptedSeam seam(destDir);
    seam.beforeOn(FileSeam::kFlush, "10001.f.cmp", [&] { std::filesystem::resize_file(Native(target), 5); });
    EXPECT_EQ(CopyHere(true), COPY_VERIFY_FAILED);
  }
  EXPECT_EQ(NewReports(),
            Lines{"504 The file " + destination + " did not produce the correct checksum"});
  ExpectOldCopyKept();

  CopyThread file(0, "file");
  EXPECT_EQ(CopyHere(file, true), COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(destination), sourceBytes);
  EXPECT_EQ(file.verifyStats().getTotalRead(), 99u);  // 33 points for each MiB of three
  EXPECT_TRUE(NewReports().empty());
}

// Plain copies of 10 and 11 bytes are exact; a larger file's target is laid
// out at its full size, ending in a zero, before its first chunk is written.
TEST_F(CopyElsewhere, PlainCopiesAndThePreExtension) {
  for (const size_t size : {10u, 11u}) {
    SCOPED_TRACE(size);
    MakeSource(std::string(size, 'p'));
    EXPECT_EQ(CopyHere(), COPY_OK);
    EXPECT_EQ(TestDir::ReadFile(destination), sourceBytes);
  }
  ManualClock clock;
  const size_t size = (1u << 20) + 11;
  MakeSource(std::string(size, 'p'));
  RestartNames();
  CopyThread file(0, "file");
  std::string seen;
  clock.onSleep([&](int) {
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(Native(target), error);
    const std::string now = TestDir::ReadFile(target);
    seen = std::to_string(length) + " " +
           (now.empty() ? std::string("unread")
                        : std::to_string(static_cast<int>(now.back())) + " " + now.substr(0, 1));
    file.hold.store(0);
  });
  file.hold.store(1);
  EXPECT_EQ(CopyHere(file), COPY_OK);
  // On Windows the copy's handle shares no reading: only the size shows.
  EXPECT_EQ(seen, std::to_string(size) + (ostrevin_test::windowsBuild() ? " unread" : " 0 p"));
  EXPECT_EQ(TestDir::ReadFile(destination), sourceBytes);
}

// In revert mode a source that is no container is copied as it is, without
// an engine.
TEST_F(CopyElsewhere, APlainSourceIsCopiedInRevertMode) {
  FakeExit(123);
  MakeSource("just text");
  EXPECT_EQ(Elsewhere(FILE_MODE_REVERT), COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(destination), "just text");
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
  EXPECT_TRUE(NewReports().empty());
}

// A directory at the destination must go first, and cannot.
TEST_F(CopyElsewhere, ADirectoryAtTheDestination) {
  MakeSource("plain text");
  ostrevin_test::MakeTree(destDir, {"f.cmp/"});
  TestDir::WriteFile(destination + "/inside", "x");
  EXPECT_EQ(CopyHere(), COPY_DELETE_FAILED);
  // The Windows build's deletion is the security layer's, with its own report.
  EXPECT_EQ(NewReports(),
            ostrevin_test::windowsBuild()
                ? (Lines{"504 " + SystemText(EACCES) + " DeleteFile failed " + destination,
                         "504 " + SystemText(EACCES) +
                             " Could not delete existing destination file : " + destination})
                : (Lines{"505 Could not delete file:  " + destination,
                         "504 " + SystemText(EISDIR) +
                             " Could not delete existing destination file : " + destination}));
  EXPECT_EQ(TestDir::ReadFile(destination + "/inside"), "x");
  EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
}

}  // namespace
