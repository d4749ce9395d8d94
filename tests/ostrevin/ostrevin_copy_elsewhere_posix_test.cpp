// copySomewhereElse over what only a Unix file system has, with the fixture
// of ostrevin_copy_elsewhere_test.cpp: an ordinary user's file only its
// owner may read, a directory that opens as a source, symbolic links made
// again with their owners, a link owner that a user cannot give, and hard
// links (the Windows build handles no links).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/CopyElsewhereTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::Lines;
using ostrevin_test::StatOf;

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
