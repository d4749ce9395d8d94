// Putting a file in place, the Linux tree's own cases (the shared ones are
// ostrevin_copy_place_test.cpp): the process killed before each call of the
// seam in turn, in a forked child (the Windows tree's counterpart runs the
// test program again: PlaceWin.AHardEndBeforeAnyCallLeavesTheOriginalSafe),
// and a process that is not root, which cannot give the original's owner.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/PutInPlace.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::StatOf;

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
