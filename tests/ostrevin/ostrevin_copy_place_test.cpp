// Putting a file in place, through the file seam: every create, rename,
// remove and flush fails in turn (once, and from there on), the process is
// killed before each of them in turn, and each failure road of the renames
// gives its reports and result. Whatever happens, the source's name holds
// the original (its inode with its bytes) or the complete copy with the
// original's owner, mode and times; it is never absent.
// The copies here are plain (mode 0), which puts a file in place by the same
// steps as a revert.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::Lines;
using ostrevin_test::StatOf;

const std::string kBytes = "the original bytes, which must never be lost\n";

class PutInPlace : public CopyFileTest {
 protected:
  void MakeSource() {
    TestDir::WriteFile(source, kBytes);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    ASSERT_EQ(chown(source.c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup), 0);
    ostrevin_test::SetTimes(source, ostrevin_test::kSourceAtime, ostrevin_test::kSourceMtime);
    original = StatOf(source);
  }

  // The copy in place, on this thread.
  int Copy(bool verify = false) {
    CopyThread file(0, "file");
    const wxString path = PathOf(source);
    return file.runHere(
        [&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, FILE_MODE_COPY, verify); });
  }

  bool HoldsOriginal(const std::string& name) {
    struct stat64 status;
    return lstat64(name.c_str(), &status) == 0 && status.st_ino == original.st_ino;
  }

  // The sentence that holds after every outcome: the source's name holds
  // the original, or the complete copy with the original's owner, group,
  // permission bits and modification time.
  void ExpectNothingLost() {
    ASSERT_EQ(access(source.c_str(), F_OK), 0) << "the source's name is absent";
    const struct stat64 now = StatOf(source);
    EXPECT_EQ(TestDir::ReadFile(source), kBytes);
    if (now.st_ino == original.st_ino) return;
    EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0640u);
    EXPECT_EQ(now.st_uid, ostrevin_test::kOtherUser);
    EXPECT_EQ(now.st_gid, ostrevin_test::kOtherGroup);
    EXPECT_EQ(now.st_mtim.tv_sec, original.st_mtim.tv_sec);
  }

  void ExpectOriginalInPlace() {
    EXPECT_TRUE(HoldsOriginal(source));
    EXPECT_EQ(TestDir::ReadFile(source), kBytes);
  }

  void EmptyTheDirectory() {
    for (const std::string& name : Listing(dir)) std::remove((dir + "/" + name).c_str());
  }

  const std::string source = dir + "/f";
  const std::string target = Numbered(source, 1);
  const std::string parking = Numbered(source, 2);
  struct stat64 original = {};
};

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
          if (name != "f" && result != COPY_FATAL) {
            EXPECT_TRUE(Names(reports, dir + "/" + name)) << name;
          }
        }
        EmptyTheDirectory();
        if (seam.calls() < call) break;
      }
      EXPECT_GE(call, 8);
    }
  }
}

// The process killed just before each call in turn, until a run reaches its
// end: the disk then shows every state the operation passes through. The
// start of the next task then leaves nothing but the source's name.
TEST_F(PutInPlace, AKillBeforeAnyCallLeavesTheOriginalSafe) {
  int call = 1;
  for (;; ++call) {
    SCOPED_TRACE(call);
    MakeSource();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScriptedSeam seam(dir);
      seam.beforeCall(call, [] { raise(SIGKILL); });
      Copy();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ExpectNothingLost();
    PlaceRecord::recoverLeftovers();
    ExpectNothingLost();
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
    EmptyTheDirectory();
    if (WIFEXITED(status)) break;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(call, 8);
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
  seam.beforeOn(FileSeam::kRename, "10001.f", [&] { std::rename(target.c_str(), source.c_str()); });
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
                                source + " " + target});
  ExpectOriginalInPlace();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});

  MakeSource();
  {
    ScriptedSeam seam(dir);
    seam.failOn(FileSeam::kRename, "10003.f", EACCES);
    seam.failOn(FileSeam::kRemove, "10003.f", EIO);
    EXPECT_EQ(Copy(), COPY_FATAL);
  }
  const std::string newTarget = Numbered(source, 3);
  EXPECT_EQ(
      NewReports(),
      (Lines{"504 " + SystemText(EACCES) + " Could not rename file  to " + source + " " + newTarget,
             "505 Could not delete file:  " + newTarget,
             "506 " + SystemText(EIO) + " Delete temp file failed. Not prepared to continue " +
                 newTarget}));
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
  const Row rows[] = {
      {FileSeam::kRemove,
       "10002.f",
       {"505 Could not delete file:  " + parking,
        "504 " + SystemText(EACCES) + " The temp file could not be deleted. " + parking}},
      {FileSeam::kFlush,
       ".",
       {"504 " + SystemText(EACCES) + " The temp file could not be deleted. " + parking}},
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
  EXPECT_EQ(NewReports(), Lines{"504 " + SystemText(EIO) + " Error closing file:  " + target});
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

// A process that is not root cannot give the new file the original's owner:
// reported, the permission bits applied all the same, the copy in place.
TEST_F(PutInPlace, AnOwnerThatCannotBeGivenIsReported) {
  // 0044: the new file, the process's own, may not be read by its owner once
  // it has the original's mode; it is flushed through the descriptor it was
  // given the mode by.
  for (const mode_t mode : {mode_t(0644), mode_t(0044)}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    MakeSource();
    ASSERT_EQ(chmod(source.c_str(), mode), 0);
    ASSERT_EQ(chown(source.c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup), 0);
    const std::string reply = ostrevin_test::RunAsNobody(dir, [] {
      RecordingHandler childWindow;
      CopyThread file(0, "file");
      const wxString name = "f";
      std::string text = std::to_string(file.runHere([&](Utilities::CopyFile& copy) {
        return copy.copyInPlace(name, FILE_MODE_COPY, false);
      }));
      for (const std::string& line : ostrevin_test::MessageLines(childWindow)) {
        if (line.compare(0, 2, "50") == 0 && line[2] >= '4' && line[2] <= '6') text += "\n" + line;
      }
      return text;
    });
    EXPECT_EQ(reply, "0\n504 " + SystemText(EPERM) + " Could not chown file f");
    const struct stat64 now = StatOf(source);
    EXPECT_EQ(now.st_uid, ostrevin_test::kNobody);
    EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, mode);
    EXPECT_EQ(TestDir::ReadFile(source), kBytes);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f"});
    EmptyTheDirectory();
  }
}

}  // namespace
