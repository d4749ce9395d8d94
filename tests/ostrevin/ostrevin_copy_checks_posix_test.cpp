// The copy operations' checks over POSIX means, with the fixture of
// ostrevin_copy_checks_test.cpp: the directory probe through a symbolic link,
// and what scanOnly finds before the engine (the Linux thread's own look at
// the file, a write lock that another process holds).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/CopyChecksTest.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;

const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');

// The probe made in the destination is looked for in the source; only the
// probe is removed.
TEST_F(CopyChecks, TheDirectoryProbe) {
  const std::string other = data.file("other");
  const std::string alias = data.file("alias");
  mkdir(other.c_str(), 0755);
  ASSERT_EQ(symlink(dir.c_str(), alias.c_str()), 0);
  TestDir::WriteFile(dir + "/kept", "k");
  struct Row {
    std::string source, destination;
    DIR_RESULT result;
    std::string printed;
  };
  const Row rows[] = {
      {alias, dir, DIR_SAME, "FULL PATH = " + alias + "/10001\n"},
      {other, dir, DIR_DIFFERENT, "FULL PATH = " + other + "/10002\n"},
      {dir, data.file("absent"), DIR_DONT_KNOW, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination);
    CopyThread file(0, "file");
    const wxString from = PathOf(row.source), to = PathOf(row.destination);
    testing::internal::CaptureStdout();
    const int result = file.runHere(
        [&](Utilities::CopyFile& copy) { return copy.areDstAndSrcDirsSame(from, to); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"kept"});
    EXPECT_TRUE(Listing(other).empty());
  }
}

// What scanOnly finds before the engine: no container, no file, a file that
// cannot be opened (tested 15 times).
TEST_F(CopyChecks, ScanOnlyBeforeTheEngine) {
  ManualClock clock;
  FakeEngine(EngineSteps().exitWith(123));
  TestDir::WriteFile(source, "plain");
  EXPECT_EQ(Scan(), COPY_NOTHING_TO_DO);
  EXPECT_TRUE(NewReports().empty());

  std::remove(source.c_str());
  EXPECT_EQ(Scan(), COPY_READ_SRC_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 " + SystemText(ENOENT) + " Could not stat file " + source});

  TestDir::WriteFile(source, kContainer);
  ostrevin_test::WriteLockHolder lock(source);
  ASSERT_TRUE(lock.holding());
  const int sleeps = clock.sleeps();
  EXPECT_EQ(Scan(), COPY_OPEN_SRC_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 " + SystemText(EAGAIN) + " Cannot open file:  " + source});
  EXPECT_EQ(clock.sleeps() - sleeps, 14);
  EXPECT_EQ(clock.lastSleep(), 13u * 234);
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
}

}  // namespace
