// copyInPlace with fake engines (shell scripts named Kestrune in the start
// directory that write known bytes into their target and exit with a chosen
// code): the engine's exit codes, the attributes the new file takes, the
// checks before and after the engine run, a stop during it, hard links.
// Failures must leave the source byte for byte and inode for inode as it
// was, with no temporary or parking file beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;
using ostrevin_test::Micro;
using ostrevin_test::StatOf;

// The signature and 600 bytes: a container as far as the checks can tell.
const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');
const std::string kPlain = "PLAIN DATA";

class CopyInPlace : public CopyFileTest {
 protected:
  void SetUp() override {
    CopyFileTest::SetUp();
    umask(022);
  }

  // The source with its contents, mode, owner, group and times.
  void MakeSource(const std::string& contents = kContainer, mode_t mode = 0640) {
    TestDir::WriteFile(source, contents);
    ASSERT_EQ(chmod(source.c_str(), mode), 0);
    ASSERT_EQ(chown(source.c_str(), ostrevin_test::kOtherUser, ostrevin_test::kOtherGroup), 0);
    ostrevin_test::SetTimes(source, ostrevin_test::kSourceAtime, ostrevin_test::kSourceMtime);
    original = StatOf(source);
    originalBytes = contents;
  }

  int InPlace(FILE_MODE mode = FILE_MODE_REVERT, bool verify = false) {
    const wxString path = PathOf(source);
    return Run([&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, mode, verify); });
  }

  // The engine ran over the source and wrote `kPlain`, then ended with `code`.
  void FakeExit(int code) {
    FakeEngine(EngineSteps().recordTargetMode("target-mode").writeTarget(kPlain).exitWith(code));
  }

  void ExpectSourceAsItWas() {
    EXPECT_EQ(TestDir::ReadFile(source), originalBytes);
    EXPECT_EQ(StatOf(source).st_ino, original.st_ino);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }

  const std::string source = dir + "/f.cmp";
  struct stat64 original = {};
  std::string originalBytes;
};

// Every exit code with its reports and result; 132 counts as success. The
// target is owner-only while the engine writes it.
TEST_F(CopyInPlace, EngineExitCodesAndTheirReports) {
  struct Row {
    int code;
    int result;
    std::vector<std::string> reports;  // texts, each followed by a blank and the path
  };
  const Row rows[] = {
      {123, COPY_OK, {}},
      {132, COPY_OK, {}},
      {124, COPY_UNCOMPRESS_FAILED, {"504 Failed to uncompress file: "}},
      {125, COPY_UNCOMPRESS_FAILED, {"504 Failed to uncompress file(2): "}},
      {127,
       COPY_UNCOMPRESS_FAILED,
       {"506 Failed to uncompress file (No Space Left): ", "506 No Space Left:"}},
      {128, COPY_UNCOMPRESS_FAILED, {"504 File Couldn't Be Reverted: "}},
      {129,
       COPY_UNCOMPRESS_FAILED,
       {"504 User has not enough privileges  to perform revert on file: "}},
      {130,
       COPY_UNCOMPRESS_FAILED,
       {"504 Failed creating destination file, empty dst file might be missing: "}},
      {1, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
      {0, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
      {99, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
  };
  FrozenClock clock;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    MakeSource(kContainer, 0600);
    FakeExit(row.code);
    const size_t statistics = Count(WORKER_STATISTICS_FILE);
    EXPECT_EQ(InPlace(), row.result);
    Lines expected;
    for (const std::string& text : row.reports) expected.push_back(text + " " + source);
    EXPECT_EQ(NewReports(), expected);
    EXPECT_EQ(TestDir::ReadFile(recordDir + "/target-mode"), "600\n");
    if (row.result != COPY_OK) {
      ExpectSourceAsItWas();
      EXPECT_EQ(Count(WORKER_STATISTICS_FILE), statistics);
      continue;
    }
    const struct stat64 now = StatOf(source);  // before a read changes the access time
    EXPECT_EQ(TestDir::ReadFile(source), kPlain);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
    EXPECT_NE(now.st_ino, original.st_ino);
    EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0600u);
    EXPECT_EQ(now.st_uid, ostrevin_test::kOtherUser);
    EXPECT_EQ(now.st_gid, ostrevin_test::kOtherGroup);
    EXPECT_EQ(now.st_mtim.tv_sec, Micro(ostrevin_test::kSourceMtime).tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, Micro(ostrevin_test::kSourceMtime).tv_nsec);
    EXPECT_EQ(now.st_atim.tv_nsec, Micro(ostrevin_test::kSourceAtime).tv_nsec);
    EXPECT_EQ(Count(WORKER_STATISTICS_FILE), statistics + 1);
  }
}

// The new file takes the original's permission bits, owner, group and times;
// with NO_INPLACE_ATTRIBUTES it keeps the process's owner and gets the
// default permissions (0666 less the mask), not the owner-only mode it was
// written with.
TEST_F(CopyInPlace, AttributesOfTheNewFile) {
  FakeExit(123);
  MakeSource(kContainer, 0754);
  ASSERT_EQ(InPlace(), COPY_OK);
  struct stat64 now = StatOf(source);
  EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0754u);
  EXPECT_EQ(now.st_uid, ostrevin_test::kOtherUser);
  EXPECT_EQ(now.st_atim.tv_sec, ostrevin_test::kSourceAtime.tv_sec);

  setenv("NO_INPLACE_ATTRIBUTES", "", 1);
  umask(027);
  MakeSource(kContainer, 0754);
  const int result = InPlace();
  unsetenv("NO_INPLACE_ATTRIBUTES");
  ASSERT_EQ(result, COPY_OK);
  now = StatOf(source);
  EXPECT_EQ(TestDir::ReadFile(source), kPlain);
  EXPECT_EQ(now.st_mode & ostrevin_test::kModeBits, 0640u);
  EXPECT_EQ(now.st_uid, geteuid());
  EXPECT_EQ(now.st_gid, getegid());
  EXPECT_NE(now.st_mtim.tv_sec, ostrevin_test::kSourceMtime.tv_sec);
  EXPECT_TRUE(NewReports().empty());
}

// A source modified while the engine ran is left as it is, the new data
// dropped.
TEST_F(CopyInPlace, ASourceModifiedDuringTheRunIsKept) {
  MakeSource();
  FakeEngine(EngineSteps().writeTarget(kPlain).appendSource("more").exitWith(123));
  originalBytes += "more";
  EXPECT_EQ(InPlace(), COPY_VERIFY_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 The file " + source + " was modified during process"});
  ExpectSourceAsItWas();
}

// The stop flag during the engine run ends the engine; the source stays.
TEST_F(CopyInPlace, AStopDuringTheRunLeavesTheSource) {
  MakeSource();
  // Longer than the harness waits: only the stop ends it in time.
  FakeEngine(EngineSteps().writeTarget(kPlain).touch("ready").runFor(300));
  CopyThread file(0, "file");
  const wxString path = PathOf(source);
  file.start(
      [&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, FILE_MODE_REVERT, false); });
  ASSERT_TRUE(
      ostrevin_test::runUntil([&] { return access((recordDir + "/ready").c_str(), F_OK) == 0; }));
  file.abort.store(true);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.result(), COPY_ABORT_REQUESTED);
  EXPECT_TRUE(NewReports().empty());
  ExpectSourceAsItWas();
}

// What is no container is not reverted, silently: 511 bytes with the
// signature, and a container that the re-check of the open source finds cut
// below 512 bytes. No engine is started.
TEST_F(CopyInPlace, NoContainerNothingToDo) {
  FakeExit(123);
  MakeSource(std::string("CMP\x03", 4) + std::string(507, 'c'));
  EXPECT_EQ(InPlace(), COPY_NOTHING_TO_DO);
  ExpectSourceAsItWas();

  MakeSource();
  ScriptedSeam seam(dir);
  seam.beforeOn(FileSeam::kCreate, "10001.f.cmp", [&] { truncate(source.c_str(), 100); });
  originalBytes.resize(100);
  EXPECT_EQ(InPlace(), COPY_NOTHING_TO_DO);
  EXPECT_EQ(seam.log(), (std::vector<std::string>{"create 10001.f.cmp", "remove 10001.f.cmp"}));
  ExpectSourceAsItWas();
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
}

// A source that cannot be opened for the container test (another process
// holds a write lock): the source's status stands in front of the text.
TEST_F(CopyInPlace, TheStatusDescriptionPrecedesTheOpenFailure) {
  MakeSource();
  ostrevin_test::WriteLockHolder lock(source);
  ASSERT_TRUE(lock.holding());
  EXPECT_EQ(InPlace(), COPY_OPEN_SRC_FAILED);
  const struct stat64& s = original;
  const std::string status =
      "dev " + std::to_string(static_cast<uint32_t>(s.st_dev)) + " inode  " +
      std::to_string(static_cast<uint32_t>(s.st_ino)) + " mode  " + std::to_string(s.st_mode) +
      " uid=" + std::to_string(s.st_uid) + ", gid=" + std::to_string(s.st_gid) +
      " rdev=" + std::to_string(static_cast<uint32_t>(s.st_rdev)) +
      ", size=" + std::to_string(s.st_size) + " atime " + std::to_string(s.st_atime) + " - mtime " +
      std::to_string(s.st_mtime) + " - ctime " + std::to_string(s.st_ctime);
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(EAGAIN) + " " + status + "Cannot open file:  " + source});
  ExpectSourceAsItWas();
}

// A path that no line of the transfer file can carry is refused before any
// engine starts, and reported as the engine's 128.
TEST_F(CopyInPlace, APathTheTransferFileCannotCarryIsReportedAs128) {
  FakeExit(123);
  const std::string odd = dir + "/line\nfeed.cmp";
  TestDir::WriteFile(odd, kContainer);
  const wxString path = PathOf(odd);
  EXPECT_EQ(Run([&](Utilities::CopyFile& copy) {
              return copy.copyInPlace(path, FILE_MODE_REVERT, false);
            }),
            COPY_UNCOMPRESS_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 File Couldn't Be Reverted:  " + odd});
  EXPECT_EQ(TestDir::ReadFile(odd), kContainer);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"line\nfeed.cmp"});
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
}

// A hard-linked container becomes a separate plain file (the other name
// keeps the container); a hard-linked plain file is skipped in both modes.
TEST_F(CopyInPlace, HardLinks) {
  FakeExit(123);
  const std::string other = dir + "/other name";
  MakeSource();
  ASSERT_EQ(link(source.c_str(), other.c_str()), 0);
  EXPECT_EQ(InPlace(), COPY_OK);
  EXPECT_EQ(NewReports(), Lines{"505  hard link (Found), now regular file):   " + source});
  EXPECT_EQ(TestDir::ReadFile(source), kPlain);
  EXPECT_EQ(TestDir::ReadFile(other), kContainer);
  ASSERT_EQ(unlink(other.c_str()), 0);

  MakeSource("plain text");
  ASSERT_EQ(link(source.c_str(), other.c_str()), 0);
  EXPECT_EQ(InPlace(FILE_MODE_REVERT), COPY_OK);
  EXPECT_EQ(InPlace(FILE_MODE_COPY), COPY_OK);
  EXPECT_EQ(NewReports(), (Lines{"505 Skipping (hard link, uncompressed):   " + source,
                                 "505 Skipping (hard link):   " + source}));
  EXPECT_EQ(StatOf(source).st_ino, original.st_ino);
  EXPECT_EQ(Count(WORKER_START_ENGINE), 1u);
}

}  // namespace
