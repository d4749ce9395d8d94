// copyInPlace over what only a Unix file system has, with the fixture of
// ostrevin_copy_in_place_test.cpp: the permission bits, owner and group the
// new file takes or, without them, the mask gives; the modification check of
// the source (the Windows build makes none); a container cut while it is
// open; the source's status in front of an open failure; a line feed in a
// name; hard links.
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
#include "tests/ostrevin/support/CopyInPlaceTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;
using ostrevin_test::StatOf;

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

// A container that the re-check of the open source finds cut below 512
// bytes (another process cut it: on Windows the open source shares no
// writing) is not reverted, silently; no engine is started.
TEST_F(CopyInPlace, AContainerCutWhileOpenIsNothingToDo) {
  FakeExit(123);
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
  const struct stat64 s = StatOf(source);
  ostrevin_test::WriteLockHolder lock(source);
  ASSERT_TRUE(lock.holding());
  EXPECT_EQ(InPlace(), COPY_OPEN_SRC_FAILED);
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
  EXPECT_TRUE(IsTheOriginal(source));
  EXPECT_EQ(Count(WORKER_START_ENGINE), 1u);
}

}  // namespace
