// copySomewhereElse with fake engines and plain copies: the exit codes, an
// existing destination kept until the new file replaces it, the attributes
// the new file takes, plain copies with their pre-extension and
// verification, symbolic and hard links, and the failure roads through the
// file seam. The source is never changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;
using ostrevin_test::StatOf;

const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');
const std::string kPlain = "PLAIN DATA";
const std::string kOldCopy = "a good copy from an earlier run";

class CopyElsewhere : public CopyFileTest {
 protected:
  void SetUp() override {
    CopyFileTest::SetUp();
    mkdir(destDir.c_str(), 0755);
  }

  void MakeSource(const std::string& contents = kContainer) {
    TestDir::WriteFile(source, contents);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    ASSERT_EQ(chown(source.c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup), 0);
    ostrevin_test::SetTimes(source, ostrevin_test::kSourceAtime, ostrevin_test::kSourceMtime);
    sourceBytes = contents;
  }

  void MakeOldCopy() {
    TestDir::WriteFile(destination, kOldCopy);
    oldCopy = StatOf(destination);
  }

  int Elsewhere(FILE_MODE mode = FILE_MODE_REVERT, bool verify = false, bool attributes = true) {
    const wxString from = PathOf(source), to = PathOf(destination);
    return Run([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, mode, verify, attributes);
    });
  }

  // The same on this thread, for copies that need no engine.
  int CopyHere(CopyThread& file, bool verify = false, FILE_MODE mode = FILE_MODE_COPY) {
    const wxString from = PathOf(source), to = PathOf(destination);
    return file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, mode, verify, true);
    });
  }
  int CopyHere(bool verify = false, FILE_MODE mode = FILE_MODE_COPY) {
    CopyThread file(0, "file");
    return CopyHere(file, verify, mode);
  }

  void FakeExit(int code) {
    FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(code));
  }

  void ExpectOldCopyKept() {
    EXPECT_EQ(TestDir::ReadFile(destination), kOldCopy);
    EXPECT_EQ(StatOf(destination).st_ino, oldCopy.st_ino);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
  }

  void ExpectSourceAsItWas() {
    EXPECT_EQ(TestDir::ReadFile(source), sourceBytes);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }

  const std::string destDir = data.file("the destination");
  const std::string source = dir + "/f.cmp";
  const std::string destination = destDir + "/f.cmp";
  const std::string target = Numbered(destination, 1);
  std::string sourceBytes;
  struct stat64 oldCopy = {};
};

// Each failure keeps the old destination; a success replaces it with the new
// file, which takes the source's permission bits, owner and times.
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
    const struct stat64 now = StatOf(destination);
    EXPECT_EQ(TestDir::ReadFile(destination), kPlain);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
    EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0640u);
    EXPECT_EQ(now.st_uid, ostrevin_test::kOtherUser);
    EXPECT_EQ(now.st_mtim.tv_sec, ostrevin_test::kSourceMtime.tv_sec);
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
// its own times; the permission bits still follow the source.
TEST_F(CopyElsewhere, WithoutAttributesOnlyThePermissionBitsFollow) {
  MakeSource();
  FakeExit(123);
  EXPECT_EQ(Elsewhere(FILE_MODE_REVERT, false, false), COPY_OK);
  const struct stat64 now = StatOf(destination);
  EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0640u);
  EXPECT_EQ(now.st_uid, geteuid());
  EXPECT_NE(now.st_mtim.tv_sec, ostrevin_test::kSourceMtime.tv_sec);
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
  ASSERT_TRUE(
      ostrevin_test::runUntil([&] { return access((recordDir + "/ready").c_str(), F_OK) == 0; }));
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

// The new file has the source's permission bits (and with the attribute
// setting its owner, group and times) before the rename gives it the
// destination's name, so a crash just after that rename leaves no file
// without them under the name.
TEST_F(CopyElsewhere, TheNewFileHasItsAttributesBeforeItTakesTheName) {
  for (const bool attributes : {true, false}) {
    SCOPED_TRACE(attributes);
    RestartNames();
    MakeSource("plain text");
    MakeOldCopy();
    struct stat64 atRename = {};
    ScriptedSeam seam(destDir);
    seam.beforeOn(FileSeam::kRename, "10001.f.cmp", [&] { atRename = StatOf(target); });
    CopyThread file(0, "file");
    const wxString from = PathOf(source), to = PathOf(destination);
    EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, FILE_MODE_COPY, false, attributes);
    }),
              COPY_OK);
    const struct stat64 now = StatOf(destination);
    EXPECT_EQ(TestDir::ReadFile(destination), "plain text");
    for (const struct stat64& status : {atRename, now}) {
      EXPECT_EQ(status.st_mode & ostrevin_test::kModeBits, 0640u);
      EXPECT_EQ(status.st_uid, attributes ? ostrevin_test::kOtherUser : geteuid());
      EXPECT_EQ(status.st_gid, attributes ? ostrevin_test::kOtherGroup : getegid());
      EXPECT_EQ(status.st_mtim.tv_sec == ostrevin_test::kSourceMtime.tv_sec, attributes);
    }
    EXPECT_TRUE(NewReports().empty());
  }
}

// As an ordinary user, a source only its owner may read (0400) is copied
// with its attributes: the new file, read-only before its rename, still
// takes the destination's name with the source's bytes and mode.
TEST_F(CopyElsewhere, AnOrdinaryUsersReadOnlyFileIsCopiedWithItsMode) {
  const TestDir open;
  ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
  const std::string from = open.file("own.txt"), to = open.file("copy") + "/own.txt";
  ASSERT_EQ(mkdir(open.file("copy").c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.file("copy").c_str(), 0777), 0);
  TestDir::WriteFile(from, "nobody's bytes");
  ASSERT_EQ(chown(from.c_str(), ostrevin_test::kNobody, ostrevin_test::kNobody), 0);
  ASSERT_EQ(chmod(from.c_str(), 0400), 0);
  const std::string problems = ostrevin_test::RunAsNobody(open.path(), [&] {
    CopyThread file(0, "file");
    const int result = file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(PathOf(from), PathOf(to), FILE_MODE_COPY, false, true);
    });
    return result == COPY_OK ? std::string() : "result " + std::to_string(result);
  });
  EXPECT_EQ(problems, "");
  EXPECT_EQ(TestDir::ReadFile(to), "nobody's bytes");
  const struct stat64 now = StatOf(to);
  EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0400u);
  EXPECT_EQ(now.st_uid, ostrevin_test::kNobody);
  EXPECT_EQ(Listing(open.file("copy")), std::vector<std::string>{"own.txt"});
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
        if (result != COPY_FATAL) {
          EXPECT_TRUE(Names(reports, destDir + "/" + name)) << name;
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
       {"504 " + SystemText(EIO) + " Could not rename file  to " + destination + " " + target},
       {"f.cmp"}},
      {"rename and remove",
       {{FileSeam::kRename, "10001.f.cmp"}, {FileSeam::kRemove, "10001.f.cmp"}},
       COPY_FATAL,
       {"504 " + SystemText(EIO) + " Could not rename file  to " + destination + " " + target,
        "505 Could not delete file:  " + target,
        "506 " + SystemText(EIO) + " FATAL: The temp file could not be deleted. Cannot continue " +
            target},
       {"10001.f.cmp", "f.cmp"}},
      {"flush",
       {{FileSeam::kFlush, "10001.f.cmp"}},
       COPY_CLOSE_DST_FAILED,
       {"506 Error closing file " + std::string(std::strerror(EIO)) + " " + target},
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
    seam.beforeOn(FileSeam::kFlush, "10001.f.cmp", [&] { truncate(target.c_str(), 5); });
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
    const std::string now = TestDir::ReadFile(target);
    seen = std::to_string(now.size()) + " " + std::to_string(static_cast<int>(now.back())) + " " +
           now.substr(0, 1);
    file.hold.store(0);
  });
  file.hold.store(1);
  EXPECT_EQ(CopyHere(file), COPY_OK);
  EXPECT_EQ(seen, std::to_string(size) + " 0 p");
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

// A source that cannot be read (a directory: it opens, but reads fail).
TEST_F(CopyElsewhere, ASourceThatCannotBeRead) {
  const std::string unreadable = dir + "/a directory";
  ASSERT_EQ(mkdir(unreadable.c_str(), 0755), 0);
  const wxString from = PathOf(unreadable), to = PathOf(destination);
  CopyThread file(0, "file");
  EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
    return copy.copySomewhereElse(from, to, FILE_MODE_COPY, false, true);
  }),
            COPY_READ_SRC_FAILED);
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(EISDIR) + " Error reading file SW:  " + unreadable});
  EXPECT_TRUE(Listing(destDir).empty());
}

// A directory at the destination must go first, and cannot.
TEST_F(CopyElsewhere, ADirectoryAtTheDestination) {
  MakeSource("plain text");
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  TestDir::WriteFile(destination + "/inside", "x");
  EXPECT_EQ(CopyHere(), COPY_DELETE_FAILED);
  EXPECT_EQ(NewReports(),
            (Lines{"505 Could not delete file:  " + destination,
                   "504 " + SystemText(EISDIR) +
                       " Could not delete existing destination file : " + destination}));
  EXPECT_EQ(TestDir::ReadFile(destination + "/inside"), "x");
  EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
}

// Symbolic links are made again with the same target, a dangling one too;
// with the attribute setting the link itself gets the source link's owner.
TEST_F(CopyElsewhere, SymbolicLinks) {
  struct Row {
    const char* target;
    bool attributes;
    uid_t owner;
  };
  for (const Row& row :
       {Row{"f.cmp", true, ostrevin_test::kOtherUser},
        Row{"no such file", true, ostrevin_test::kOtherUser}, Row{"../elsewhere", false, 0}}) {
    SCOPED_TRACE(row.target);
    const std::string link = dir + "/link";
    std::remove(link.c_str());
    ASSERT_EQ(symlink(row.target, link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup), 0);
    const wxString from = PathOf(link), to = PathOf(destDir + "/link");
    CopyThread file(0, "file");
    EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, row.attributes);
    }),
              COPY_OK);
    char text[100] = {};
    ASSERT_GT(readlink((destDir + "/link").c_str(), text, sizeof text - 1), 0);
    EXPECT_STREQ(text, row.target);
    EXPECT_EQ(StatOf(destDir + "/link").st_uid, row.owner);
    EXPECT_TRUE(NewReports().empty());
  }
  EXPECT_EQ(Count(WORKER_STATISTICS_FILE), 3u);

  // A link cannot replace a directory.
  ASSERT_EQ(mkdir((destDir + "/dir").c_str(), 0755), 0);
  const wxString from = PathOf(dir + "/link"), to = PathOf(destDir + "/dir");
  CopyThread file(0, "file");
  EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
    return copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, true);
  }),
            COPY_SYMLINK_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 " + SystemText(EEXIST) +
                                " Could not create symlink for file " + destDir + "/dir"});
}

// A process that is not root cannot give a link another owner.
TEST_F(CopyElsewhere, ALinkOwnerThatCannotBeGiven) {
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(symlink("somewhere", (dir + "/link").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/link").c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup),
            0);
  const std::string reply = ostrevin_test::RunAsNobody(dir, [] {
    RecordingHandler childWindow;
    CopyThread file(0, "file");
    const wxString from = "link", to = "copy";
    std::string text = std::to_string(file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, true);
    }));
    for (const std::string& line : ostrevin_test::MessageLines(childWindow)) {
      if (line.compare(0, 3, "504") == 0) text += "\n" + line;
    }
    return text;
  });
  EXPECT_EQ(reply, std::to_string(COPY_SYMLINK_FAILED) + "\n504 " + SystemText(EPERM) +
                       " Could not set uid/gid for file copy");
  EXPECT_EQ(StatOf(dir + "/copy").st_uid, ostrevin_test::kNobody);
}

// Hard links: a container is reverted into a separate file, a plain file is
// skipped.
TEST_F(CopyElsewhere, HardLinks) {
  FakeExit(123);
  MakeSource();
  ASSERT_EQ(link(source.c_str(), (dir + "/other").c_str()), 0);
  EXPECT_EQ(Elsewhere(FILE_MODE_REVERT), COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(destination), kPlain);
  EXPECT_EQ(CopyHere(), COPY_OK);
  EXPECT_EQ(NewReports(), (Lines{"505 hard link (Found), now regular file:   " + source,
                                 "505 Skipping (hard link):   " + source}));
  EXPECT_EQ(TestDir::ReadFile(destination), kPlain);
}

}  // namespace
