// Opening files through RootFile on the real file system: a read leaves the
// file's times as they were, the shared lock that g_lockFile asks for (and
// another process's write lock refusing the read), and what the write,
// exclusive-create and append opens do to existing files, links and modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Ostrevin/Files/RootFile.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/support/TestDir.h"

using ostrevin_test::kModeBits;
using ostrevin_test::kSourceAtime;
using ostrevin_test::kSourceMtime;
using ostrevin_test::Micro;
using ostrevin_test::OtherProcessGetsWriteLock;
using ostrevin_test::SetTimes;
using ostrevin_test::StatOf;
using ostrevin_test::WriteLockHolder;

namespace {

void ExpectTime(struct timespec actual, struct timespec expected) {
  EXPECT_EQ(actual.tv_sec, expected.tv_sec);
  EXPECT_EQ(actual.tv_nsec, expected.tv_nsec);
}

std::string ReadAll(RootFile& file) {
  std::string text;
  char buffer[64];
  ssize_t got;
  while ((got = file.m_file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
}

bool ClosesOnExec(const RootFile& file) {
  return (fcntl(file.m_file.fd(), F_GETFD) & FD_CLOEXEC) != 0;
}

}  // namespace

// The access time is older than a day, so the read itself moves it here;
// times changed while the file is open are put back too.
TEST(RootFile, ReadingLeavesTheTimesAsTheyWere) {
  const TestDir dir;
  const std::string path = dir.file("source");
  TestDir::WriteFile(path, "contents");
  SetTimes(path, kSourceAtime, kSourceMtime);

  RootFile file;
  ASSERT_TRUE(file.RootOpenRead(path, false));
  EXPECT_TRUE(ClosesOnExec(file));
  EXPECT_EQ(ReadAll(file), "contents");
  SetTimes(path, {2000000000, 0}, {2000000000, 0});
  EXPECT_TRUE(file.RootClose());
  EXPECT_FALSE(file.m_file.IsOpened());
  const struct stat64 after = StatOf(path);
  ExpectTime(after.st_atim, Micro(kSourceAtime));
  ExpectTime(after.st_mtim, Micro(kSourceMtime));

  // Closing again, or closing what was opened for writing, sets no times.
  SetTimes(path, {2000000000, 0}, {2000000000, 0});
  EXPECT_TRUE(file.RootClose());
  ASSERT_TRUE(file.RootOpenAppend(path));
  EXPECT_TRUE(file.RootClose());
  EXPECT_EQ(StatOf(path).st_atim.tv_sec, 2000000000);
}

TEST(RootFile, ReadLockFollowsTheOption) {
  const TestDir dir;
  const std::string path = dir.file("source");
  TestDir::WriteFile(path, "contents");
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock);
    g_lockFile = lock;
    RootFile file;
    ASSERT_TRUE(file.RootOpenRead(path, false));
    EXPECT_EQ(OtherProcessGetsWriteLock(path), !lock);
    EXPECT_TRUE(file.RootClose());
    EXPECT_TRUE(OtherProcessGetsWriteLock(path));
  }
}

TEST(RootFile, AnotherProcessesWriteLockRefusesTheLockedRead) {
  const TestDir dir;
  const std::string path = dir.file("source");
  TestDir::WriteFile(path, "contents");
  const WriteLockHolder holder(path);
  ASSERT_TRUE(holder.holding());
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock);
    g_lockFile = lock;
    RootFile file;
    EXPECT_EQ(file.RootOpenRead(path, false), !lock);
    EXPECT_EQ(file.m_file.IsOpened(), !lock);
    EXPECT_TRUE(file.RootClose());
  }
}

TEST(RootFile, WriteAndAppendOpens) {
  const TestDir dir;
  umask(027);
  struct Case {
    const char* what;
    bool append;
    bool exists;
    std::string after;  // after writing "new"
    mode_t mode;
  } cases[] = {
      {"write empties an existing file", false, true, "new", 0604},
      {"write creates, 0666 less the mask", false, false, "new", 0640},
      {"append keeps what is there", true, true, "old new", 0604},
      {"append creates", true, false, "new", 0640},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::to_string(n++));
    if (c.exists) {
      TestDir::WriteFile(path, "old ");
      ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    }
    RootFile file;
    ASSERT_TRUE(c.append ? file.RootOpenAppend(path) : file.RootOpenWrite(path, true));
    EXPECT_TRUE(ClosesOnExec(file));
    EXPECT_EQ(file.m_file.Write("new", 3), 3u);
    EXPECT_TRUE(file.RootClose());
    EXPECT_EQ(TestDir::ReadFile(path), c.after);
    EXPECT_EQ(StatOf(path).st_mode & kModeBits, c.mode);
  }
}

// An exclusive create takes only a free name: anything there, a link
// included, makes it fail with EEXIST and stays as it was.
TEST(RootFile, CreateNewTakesOnlyAFreeName) {
  const TestDir dir;
  umask(0277);  // would leave the owner without writing
  const std::string fresh = dir.file("fresh");
  RootFile file;
  ASSERT_TRUE(file.RootCreateNew(fresh, false));
  EXPECT_TRUE(ClosesOnExec(file));
  EXPECT_EQ(file.m_file.Write("new", 3), 3u);
  EXPECT_TRUE(file.RootClose());
  EXPECT_EQ(TestDir::ReadFile(fresh), "new");
  EXPECT_EQ(StatOf(fresh).st_mode & kModeBits, 0600u);
  umask(022);

  const std::string target = dir.file("target"), link = dir.file("link"),
                    dangling = dir.file("dangling"), nowhere = dir.file("nowhere");
  TestDir::WriteFile(target, "secret");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
  for (const std::string& taken : {fresh, target, link, dangling, dir.file("directory")}) {
    SCOPED_TRACE(taken);
    errno = 0;
    EXPECT_FALSE(file.RootCreateNew(taken, false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(file.m_file.IsOpened());
  }
  EXPECT_EQ(TestDir::ReadFile(fresh), "new");
  EXPECT_EQ(TestDir::ReadFile(target), "secret");
  EXPECT_EQ(access(nowhere.c_str(), F_OK), -1);
  EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
}

TEST(RootFile, FailedOpensLeaveNothingOpen) {
  const TestDir dir;
  const std::string missing = dir.file("missing/file");
  RootFile file;
  EXPECT_FALSE(file.RootOpenRead(missing, false));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.RootOpenWrite(missing, false));
  EXPECT_FALSE(file.RootOpenAppend(missing));
  EXPECT_FALSE(file.RootCreateNew(missing, false));
  EXPECT_FALSE(file.m_file.IsOpened());
  EXPECT_TRUE(file.RootClose());
}
