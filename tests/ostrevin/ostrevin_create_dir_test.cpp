// Creating destination directories: the missing levels below the nearest
// existing ancestor, the source's attributes on the deepest level only, levels
// that another thread creates meanwhile, a path without any existing level, and
// the toolkit's log kept quiet about failed creates.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <wx/log.h>

#include "Ostrevin/Files/CreateDir.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/support/TestDir.h"

using ostrevin_test::kModeBits;
using ostrevin_test::kOtherGroup;
using ostrevin_test::kOtherUser;
using ostrevin_test::kSourceAtime;
using ostrevin_test::kSourceMtime;
using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::Micro;
using ostrevin_test::SetTimes;
using ostrevin_test::StatOf;

namespace {

// A source directory with mode 0705, its own owner and old times, and the
// process's mask at 022, so that a default level gets 0755.
class CreateDirTest : public testing::Test {
 protected:
  void SetUp() override {
    umask(022);
    ASSERT_EQ(mkdir(m_source.c_str(), 0700), 0);
    ASSERT_EQ(chmod(m_source.c_str(), 0705), 0);
    ASSERT_EQ(chown(m_source.c_str(), kOtherUser, kOtherGroup), 0);
    SetTimes(m_source, kSourceAtime, kSourceMtime);
  }

  std::string path(const std::string& name) const { return m_dir.file(name); }

  const TestDir m_dir;
  const std::string m_source = m_dir.file("src");
};

// A log target that counts what reaches it.
class CountingLog : public wxLog {
 public:
  int records = 0;

 protected:
  void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++records; }
};

}  // namespace

TEST_F(CreateDirTest, CreatesTheMissingLevelsAndGivesTheDeepestTheSourcesAttributes) {
  for (const bool copyAttributes : {false, true}) {
    SCOPED_TRACE(copyAttributes);
    const std::string top = path(copyAttributes ? "copied" : "plain");
    ASSERT_EQ(mkdir(top.c_str(), 0711), 0);
    RecordingHandler window;
    EXPECT_TRUE(CreateDir::createDir(m_source, top + "/b/c", copyAttributes));
    EXPECT_EQ(MessageLines(window), Lines());

    const struct stat64 middle = StatOf(top + "/b");
    EXPECT_EQ(middle.st_mode & kModeBits, 0755u);
    EXPECT_EQ(middle.st_uid, 0u);
    const struct stat64 deepest = StatOf(top + "/b/c");
    EXPECT_TRUE(S_ISDIR(deepest.st_mode));
    EXPECT_EQ(deepest.st_mode & kModeBits, 0705u);
    EXPECT_EQ(deepest.st_uid, copyAttributes ? kOtherUser : 0u);
    EXPECT_EQ(deepest.st_gid, copyAttributes ? kOtherGroup : 0u);
    if (copyAttributes) {
      EXPECT_EQ(deepest.st_mtim.tv_sec, kSourceMtime.tv_sec);
      EXPECT_EQ(deepest.st_mtim.tv_nsec, Micro(kSourceMtime).tv_nsec);
      EXPECT_EQ(deepest.st_atim.tv_sec, kSourceAtime.tv_sec);
    } else {
      EXPECT_NE(deepest.st_mtim.tv_sec, kSourceMtime.tv_sec);
    }
    EXPECT_EQ(StatOf(top).st_mode & kModeBits, 0711u);
  }
}

TEST_F(CreateDirTest, AnExistingDestinationIsLeftAlone) {
  const std::string existing = path("existing");
  ASSERT_EQ(mkdir(existing.c_str(), 0750), 0);
  RecordingHandler window;
  EXPECT_TRUE(CreateDir::createDir(m_source, existing, true));
  EXPECT_EQ(MessageLines(window), Lines());
  const struct stat64 after = StatOf(existing);
  EXPECT_EQ(after.st_mode & kModeBits, 0750u);
  EXPECT_EQ(after.st_uid, 0u);
}

// Threads creating the same path at once each find levels that another one
// made meanwhile; every call still succeeds, and the deepest level ends with
// the source's attributes.
TEST_F(CreateDirTest, LevelsCreatedMeanwhileByAnotherThread) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string destination = path("race" + std::to_string(round) + "/x/y/z");
    RecordingHandler window;
    std::atomic<int> ready{0};
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (CreateDir::createDir(m_source, destination, true)) succeeded.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), kThreads);
    EXPECT_EQ(MessageLines(window), Lines());
    const struct stat64 deepest = StatOf(destination);
    EXPECT_EQ(deepest.st_mode & kModeBits, 0705u);
    EXPECT_EQ(deepest.st_uid, kOtherUser);
  }
}

// A relative path is the one kind whose levels can all be missing.
TEST_F(CreateDirTest, NoExistingLevelIsReportedAndFails) {
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  RecordingHandler window;
  EXPECT_FALSE(CreateDir::createDir(m_source, "missing/deeper", true));
  EXPECT_EQ(MessageLines(window),
            Lines({"504 No such file or directory (Error code 2) The root directory does not "
                   "exist missing/deeper"}));
  EXPECT_NE(access("missing", F_OK), 0);
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

// A level that is a file makes both creates fail. The toolkit's log hears of
// neither, and is on again after the call; the attributes step reports that
// the deepest level is not there.
TEST_F(CreateDirTest, FailedCreatesStayOutOfTheToolkitsLog) {
  TestDir::WriteFile(path("file"), "x");
  CountingLog* log = new CountingLog;
  delete wxLog::SetActiveTarget(log);
  RecordingHandler window;
  const std::string destination = path("file/sub/deeper");
  EXPECT_TRUE(CreateDir::createDir(m_source, destination, false));
  EXPECT_EQ(log->records, 0);
  EXPECT_TRUE(wxLog::IsEnabled());
  EXPECT_EQ(MessageLines(window),
            Lines({"504 Not a directory (Error code 20) Could not chmod file " + destination}));
  delete wxLog::SetActiveTarget(nullptr);
}

namespace {

// A copy task over a source tree whose root and subdirectory are read-only
// (0555), with old times: the copies get the same modes and times, given
// once their files are in them, so the files can go in and the times stay;
// as root (with the attribute setting) and as an ordinary user, who must be
// able to write into the new directories until they are full.
TEST(NewDirectories, GetTheirModeAndTimesOnceTheirFilesAreIn) {
  for (const bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody);
    const TestDir data;
    ASSERT_EQ(chmod(data.path().c_str(), 0777), 0);
    const std::string source = data.file("src"), destination = data.file("dst");
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((source + "/ro").c_str(), 0755), 0);
    TestDir::WriteFile(source + "/top.txt", "top");
    TestDir::WriteFile(source + "/ro/inner.txt", "inner");
    for (const std::string& dir : {source + "/ro", source}) {
      ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
      SetTimes(dir, kSourceAtime, kSourceMtime);
    }
    const auto run = [&] {
      RecordingHandler window;
      ostrevin_test::TaskSettings settings;
      settings.source = source;
      settings.destination = destination;
      settings.copyAttributes = !asNobody;
      {
        ostrevin_test::TaskRun task(window, settings);
        if (!task.finish()) return std::string("the task did not end");
      }
      std::string reports;
      for (const std::string& line : MessageLines(window)) {
        if (line.compare(0, 2, "50") == 0 && line[2] >= '4' && line[2] <= '6')
          reports += line + "\n";
      }
      return reports;
    };
    EXPECT_EQ(asNobody ? ostrevin_test::RunAsNobody(data.path(), run) : run(), "");
    EXPECT_EQ(TestDir::ReadFile(destination + "/top.txt"), "top");
    EXPECT_EQ(TestDir::ReadFile(destination + "/ro/inner.txt"), "inner");
    for (const std::string& dir : {destination + "/ro", destination}) {
      SCOPED_TRACE(dir);
      const struct stat64 status = StatOf(dir);
      EXPECT_EQ(status.st_mode & kModeBits, 0555u);
      if (!asNobody) {
        EXPECT_EQ(status.st_mtim.tv_sec, kSourceMtime.tv_sec);
      }
    }
  }
}

}  // namespace
