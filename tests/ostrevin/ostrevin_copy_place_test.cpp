// Putting a file in place, through the file seam: every create, rename,
// remove and flush fails in turn (once, and from there on), and each failure
// road of the renames gives its reports and result. Whatever happens, the
// source's name holds the original (the same file with its bytes) or the
// complete copy with the original's marks (owner, mode and times on Linux;
// attributes and times on Windows); it is never absent. The process killed
// before each call, and an owner that cannot be given:
// ostrevin_copy_place_linux_test.cpp.
// The copies here are plain (mode 0), which puts a file in place by the same
// steps as a revert.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/PutInPlace.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::Lines;

bool HasFatal(const Lines& reports) {
  for (const std::string& line : reports) {
    if (line.compare(0, 4, "506 ") == 0) return true;
  }
  return false;
}

// SQLite's sweep: call n fails (once, then from n on), for n = 1, 2, ...
// until a run makes fewer than n calls. Every run ends in an accepted result:
// success with the copy in place, a failure with the original in place, or a
// fatal report; after a result that is not fatal, every file left beside the
// source is named in a report.
TEST_F(PutInPlace, EveryFailingCallLeavesTheOriginalSafe) {
  ManualClock clock;
  for (const int error : {EACCES, EIO}) {
    for (const bool onward : {false, true}) {
      int call = 1;
      for (;; ++call) {
        SCOPED_TRACE(testing::Message()
                     << "error " << error << " onward " << onward << " call " << call);
        MakeSource();
        ScriptedSeam seam(dir);
        seam.failCall(call, error, onward);
        const int result = Copy();
        const Lines reports = NewReports();
        ExpectNothingLost();
        EXPECT_EQ(result == COPY_FATAL, HasFatal(reports));
        if (result == COPY_OK) {
          EXPECT_FALSE(HoldsOriginal(source));
        } else if (result != COPY_FATAL) {
          EXPECT_TRUE(result == COPY_CREATE_FILE_FAILED || result == COPY_CLOSE_DST_FAILED ||
                      result == COPY_RENAME_FAILED)
              << result;
          ExpectOriginalInPlace();
          EXPECT_FALSE(reports.empty());
        }
        // A fatal report stops every task; the one of a target that could
        // not be removed after a failed rename names the parking name.
        for (const std::string& name : Listing(dir)) {
          if (name != "f" && result != COPY_FATAL &&
              !(ostrevin_test::windowsBuild() && RemovalRefused(seam.log(), name, call, onward))) {
            EXPECT_TRUE(Names(reports, Reported(dir + "/" + name))) << name;
          }
        }
        EmptyTheDirectory();
        if (seam.calls() < call) break;
      }
      EXPECT_GE(call, 8);
    }
  }
}

// The new file is flushed with the original's attributes before it takes
// the name; the parking name, a second name of the original, is made by a
// link that never replaces a file, and goes only once the new entry is on the
// device.
TEST_F(PutInPlace, TheResultIsOnTheDeviceBeforeTheOriginalIsGivenUp) {
  MakeSource();
  ScriptedSeam seam(dir);
  EXPECT_EQ(Copy(), COPY_OK);
  EXPECT_EQ(seam.log(), (std::vector<std::string>{
                            "create 10001.f", "flush 10001.f", "flush 10001.f", "link f 10002.f",
                            "rename 10001.f f", "flush .", "remove 10002.f"}));
  EXPECT_EQ(TestDir::ReadFile(source), kBytes);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Count(WORKER_STATISTICS_FILE), 1u);
}

// No parking name after 14 tries, 0, 190 ... 2,470 ms apart.
TEST_F(PutInPlace, NoParkingName) {
  struct Row {
    int error;
    int result;
    const char* type;
  };
  for (const Row& row :
       {Row{EACCES, COPY_CREATE_FILE_FAILED, "504 "}, Row{ENOSPC, COPY_FATAL, "506 "}}) {
    SCOPED_TRACE(row.error);
    ManualClock clock;
    MakeSource();
    ScriptedSeam seam(dir);
    seam.failOn(FileSeam::kLink, "", row.error);
    EXPECT_EQ(Copy(), row.result);
    EXPECT_EQ(NewReports(), Lines{row.type + SystemText(row.error) +
                                  " Error creating temp file for source file name:  " + source});
    EXPECT_EQ(seam.calls(), 3 + 14 + 1);
    EXPECT_EQ(clock.sleeps(), 14);
    EXPECT_EQ(clock.lastSleep(), 2470u);
    ExpectOriginalInPlace();
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
  }
}

// Where no second name can be made (a file system without hard links, or
// the system's rule that only a file's owner may link it), the rename alone
// replaces the original.
TEST_F(PutInPlace, WithoutALinkTheRenameAloneReplacesTheOriginal) {
  for (const int error : {EPERM, EMLINK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    RestartNames();
    MakeSource();
    ScriptedSeam seam(dir);
    seam.failOn(FileSeam::kLink, "", error);
    EXPECT_EQ(Copy(), COPY_OK);
    EXPECT_EQ(seam.log(),
              (std::vector<std::string>{"create 10001.f", "flush 10001.f", "flush 10001.f",
                                        "link f 10002.f", "rename 10001.f f", "flush ."}));
    ExpectNothingLost();
    EXPECT_FALSE(HoldsOriginal(source));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
    EXPECT_TRUE(NewReports().empty());
  }
}

// A rename that answers failure although it was done (a network file system
// can): the original comes back from its parking name.
TEST_F(PutInPlace, ARenameReportedFailedYetDoneKeepsTheOriginal) {
  MakeSource();
  ScriptedSeam seam(dir);
  seam.beforeOn(FileSeam::kRename, "10001.f", [&] {
    std::filesystem::rename(std::u8string(target.begin(), target.end()),
                            std::u8string(source.begin(), source.end()));
  });
  seam.failOn(FileSeam::kRename, "10001.f", EIO);
  EXPECT_EQ(Copy(), COPY_RENAME_FAILED);
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
}

// The new file cannot take the source's name: the original stays under it,
// the temporary target and the parking name go; a target that cannot be
// removed is fatal.
TEST_F(PutInPlace, TheNewFileCannotTakeTheName) {
  MakeSource();
  {
    ScriptedSeam seam(dir);
    seam.failOn(FileSeam::kRename, "10001.f", EACCES);
    EXPECT_EQ(Copy(), COPY_RENAME_FAILED);
  }
  EXPECT_EQ(NewReports(), Lines{"504 " + SystemText(EACCES) + " Could not rename file  to " +
                                source + " " + Reported(target)});
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});

  MakeSource();
  {
    ScriptedSeam seam(dir);
    seam.failOn(FileSeam::kRename, "10003.f", EACCES);
    seam.failOn(FileSeam::kRemove, "10003.f", EIO);
    EXPECT_EQ(Copy(), COPY_FATAL);
  }
  const std::string newTarget = Reported(Numbered(source, 3));
  Lines expected = {"504 " + SystemText(EACCES) + " Could not rename file  to " + source + " " +
                    newTarget};
  const Lines deletion = AfterDeletionWarning(
      newTarget, {"506 " + SystemText(EIO) + " Delete temp file failed. Not prepared to continue " +
                  newTarget});
  expected.insert(expected.end(), deletion.begin(), deletion.end());
  EXPECT_EQ(NewReports(), expected);
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"10003.f", "f"}));
}

// The parking name cannot be removed, or the new entry cannot be flushed:
// the copy is in place, the original keeps its parking name, and no
// statistics message follows.
TEST_F(PutInPlace, TheOriginalIsKeptWhenItCannotBeDropped) {
  struct Row {
    FileSeam::Operation operation;
    std::string name;
    Lines reports;
  };
  const std::string parked = Reported(parking);
  const Row rows[] = {
      {FileSeam::kRemove, "10002.f",
       AfterDeletionWarning(parked, {"504 " + SystemText(EACCES) +
                                     " The temp file could not be deleted. " + parked})},
      {FileSeam::kFlush,
       ".",
       {"504 " + SystemText(EACCES) + " The temp file could not be deleted. " + parked}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RestartNames();
    MakeSource();
    ScriptedSeam seam(dir);
    seam.failOn(row.operation, row.name, EACCES);
    EXPECT_EQ(Copy(), COPY_OK);
    EXPECT_EQ(NewReports(), row.reports);
    EXPECT_TRUE(HoldsOriginal(parking));
    EXPECT_EQ(TestDir::ReadFile(source), kBytes);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"10002.f", "f"}));
    EXPECT_EQ(Count(WORKER_STATISTICS_FILE), 0u);
    EmptyTheDirectory();
  }
}

// A target that cannot be flushed may not hold the data: it goes.
TEST_F(PutInPlace, AFailedFlushOfTheTarget) {
  MakeSource();
  ScriptedSeam seam(dir);
  seam.failOn(FileSeam::kFlush, "10001.f", EIO);
  EXPECT_EQ(Copy(), COPY_CLOSE_DST_FAILED);
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(EIO) + " Error closing file:  " + Reported(target)});
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
}

// With verification, a target that differs from what was read is dropped;
// the report names the source.
TEST_F(PutInPlace, AVerificationMismatchKeepsTheOriginal) {
  MakeSource();
  ScriptedSeam seam(dir);
  seam.beforeOn(FileSeam::kFlush, "10001.f", [&] {
    FILE* file = std::fopen(target.c_str(), "a");
    std::fputs("!", file);
    std::fclose(file);
  });
  EXPECT_EQ(Copy(true), COPY_VERIFY_FAILED);
  EXPECT_EQ(NewReports(),
            Lines{"504 The file " + source + " did not produce the correct checksum"});
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
}

}  // namespace
