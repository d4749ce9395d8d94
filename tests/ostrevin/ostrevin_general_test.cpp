// The general file helpers on real files: the container test in both forms,
// temporary names (their shape, mode and exclusive creation, also against
// other threads and planted links), deletion, and the random numbers behind
// the names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/file.h>

#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/RootFile.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

using ostrevin_test::kModeBits;
using ostrevin_test::kSourceAtime;
using ostrevin_test::kSourceMtime;
using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::Micro;
using ostrevin_test::RunAsNobody;
using ostrevin_test::SetTimes;
using ostrevin_test::StatOf;
using ostrevin_test::WriteLockHolder;

namespace {

const std::string kSignature("CMP\x03", 4);

std::string Sized(const std::string& start, size_t size) {
  std::string text = start;
  text.resize(size, 'x');
  return text;
}

// The names in `dir`, sorted.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const struct dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// Random sources for the name tests: a fixed number, and 1, 2, 3, ...
int Always42() { return 42; }
int AlwaysMax() { return 2147483647; }
std::atomic<int> gNext{1};
std::atomic<int> gDraws{0};
int Counting() {
  gDraws.fetch_add(1);
  return gNext.fetch_add(1);
}
// Each number four times in a row, so that threads drawing at once collide.
int Colliding() { return gNext.fetch_add(1) / 4; }

class TempNameTest : public testing::Test {
 protected:
  void SetUp() override {
    gNext = 1;
    gDraws = 0;
  }
  void TearDown() override { General::replaceRandomSource(nullptr); }

  const TestDir m_dir;
};

}  // namespace

TEST(General, IsCompressedOnPathsAndOpenFiles) {
  const TestDir dir;
  struct Case {
    const char* what;
    bool exists;
    std::string contents;
    int path;  // the path form's result
    int file;  // the open-file form's result
  } cases[] = {
      {"511 bytes with the signature", true, Sized(kSignature, 511), 1, 1},
      {"512 bytes with the signature", true, Sized(kSignature, 512), 0, 0},
      {"a long container", true, Sized(kSignature, 70000), 0, 0},
      {"a fourth byte 0x04", true, Sized("CMP\x04", 512), 1, 1},
      {"another beginning", true, Sized("", 4096), 1, 1},
      {"empty", true, "", 1, 1},
      {"absent", false, "", 2, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::to_string(n++));
    if (c.exists) TestDir::WriteFile(path, c.contents);
    EXPECT_EQ(General::isCompressed(wxString(path)), c.path);
    wxFile file;
    if (c.exists) {
      ASSERT_TRUE(file.Open(path));
    }
    EXPECT_EQ(General::isCompressed(&file), c.file);
    if (c.exists) {
      EXPECT_EQ(file.Tell(), 0);
    }
  }
  EXPECT_EQ(General::isCompressed(static_cast<wxFile*>(nullptr)), 2);
}

// The path form reads through RootFile: the file's times stay, and a file
// another process holds under a write lock cannot be opened while the
// option asks for the lock.
TEST(General, IsCompressedKeepsTimesAndHonoursLocks) {
  const TestDir dir;
  const std::string path = dir.file("container");
  TestDir::WriteFile(path, Sized(kSignature, 1024));
  SetTimes(path, kSourceAtime, kSourceMtime);
  EXPECT_EQ(General::isCompressed(wxString(path)), 0);
  const struct stat64 after = StatOf(path);
  EXPECT_EQ(after.st_atim.tv_sec, Micro(kSourceAtime).tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, Micro(kSourceAtime).tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_nsec, Micro(kSourceMtime).tv_nsec);

  const WriteLockHolder holder(path);
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(General::isCompressed(wxString(path)), 2);
  g_lockFile = false;
  EXPECT_EQ(General::isCompressed(wxString(path)), 0);
}

// Tests run as root, whom permission bits do not stop.
TEST(General, AnUnreadableFileCannotBeOpened) {
  const TestDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  TestDir::WriteFile(dir.file("unreadable"), Sized(kSignature, 512));
  TestDir::WriteFile(dir.file("readable"), Sized(kSignature, 512));
  ASSERT_EQ(chmod(dir.file("unreadable").c_str(), 0200), 0);
  ASSERT_EQ(chmod(dir.file("readable").c_str(), 0644), 0);
  const std::string reply = RunAsNobody(dir.path(), [] {
    return std::to_string(General::isCompressed(wxString("unreadable"))) + " " +
           std::to_string(General::isCompressed(wxString("readable")));
  });
  EXPECT_EQ(reply, "2 0");
}

TEST_F(TempNameTest, NamesAreTheNumberAndTheBaseNameInThePathsDirectory) {
  const std::string d = m_dir.path();
  const std::string hundred(100, 'b');
  struct Case {
    std::string path;
    General::RandomSource source;
    std::string name;
  } cases[] = {
      {d + "/x", Always42, d + "/00042.x"},
      {d + "/", Always42, d + "/00042"},
      {d + "/summary.txt", Always42, d + "/00042.summary.txt"},
      {d + "/" + hundred + ".txt", Always42, d + "/00042." + std::string(80, 'b') + ".txt"},
      {d + "/archive.tar.gz", AlwaysMax, d + "/2147483647.archive.tar.gz"},
      {d + "/missing/x", Always42, ""},  // a directory that is not there
  };
  umask(0277);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    General::replaceRandomSource(c.source);
    wxString name = "before";
    EXPECT_EQ(General::createTempFileName(c.path, &name, nullptr, false), !c.name.empty());
    EXPECT_EQ(name, c.name);
    if (c.name.empty()) continue;
    const struct stat64 status = StatOf(c.name);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & kModeBits, 0600u);
    ASSERT_EQ(unlink(c.name.c_str()), 0);
  }
  EXPECT_EQ(Listing(d), std::set<std::string>());
}

TEST_F(TempNameTest, TheNewFileCanStayOpenInTheCallersRootFile) {
  General::replaceRandomSource(Always42);
  RootFile file;
  wxString name;
  ASSERT_TRUE(General::createTempFileName(m_dir.file("report.txt"), &name, &file, false));
  ASSERT_TRUE(file.m_file.IsOpened());
  EXPECT_EQ(file.m_file.Write("plain", 5), 5u);
  EXPECT_TRUE(file.RootClose());
  EXPECT_EQ(TestDir::ReadFile(m_dir.file("00042.report.txt")), "plain");
}

TEST_F(TempNameTest, TenTakenNamesGiveFalseAndCreateNothing) {
  for (int i = 1; i <= 10; ++i) {
    TestDir::WriteFile(m_dir.file(wxString::Format("%05d.x", i).ToStdString()), "taken");
  }
  const std::set<std::string> before = Listing(m_dir.path());
  General::replaceRandomSource(Counting);
  RootFile file;
  wxString name = "unchanged";
  EXPECT_FALSE(General::createTempFileName(m_dir.file("x"), &name, &file, false));
  EXPECT_EQ(name, "unchanged");
  EXPECT_FALSE(file.m_file.IsOpened());
  EXPECT_EQ(gDraws.load(), 10);
  EXPECT_EQ(Listing(m_dir.path()), before);
  EXPECT_EQ(TestDir::ReadFile(m_dir.file("00001.x")), "taken");

  // The eleventh number is free.
  gNext = 2;
  EXPECT_TRUE(General::createTempFileName(m_dir.file("x"), &name, nullptr, false));
  EXPECT_EQ(name, m_dir.file("00011.x"));
}

// A link planted under the next name (the names are predictable) is left as
// it is, and neither its target nor the place a dangling one points to is
// written; the next number is taken instead.
TEST_F(TempNameTest, APlantedLinkIsLeftAlone) {
  const TestDir elsewhere;
  const std::string target = elsewhere.file("private"), nowhere = elsewhere.file("nowhere");
  TestDir::WriteFile(target, "secret");
  ASSERT_EQ(symlink(target.c_str(), m_dir.file("00001.x").c_str()), 0);
  ASSERT_EQ(symlink(nowhere.c_str(), m_dir.file("00002.x").c_str()), 0);
  General::replaceRandomSource(Counting);
  RootFile file;
  wxString name;
  ASSERT_TRUE(General::createTempFileName(m_dir.file("x"), &name, &file, false));
  EXPECT_EQ(name, m_dir.file("00003.x"));
  EXPECT_EQ(file.m_file.Write("plain", 5), 5u);
  EXPECT_TRUE(file.RootClose());
  EXPECT_EQ(TestDir::ReadFile(target), "secret");
  EXPECT_EQ(access(nowhere.c_str(), F_OK), -1);
  EXPECT_TRUE(S_ISLNK(StatOf(m_dir.file("00001.x")).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(m_dir.file("00002.x")).st_mode));
}

// Threads drawing the same numbers at once: every name handed out is a file
// of its own, created by the one caller that got it.
TEST_F(TempNameTest, ThreadsNeverGetTheSameFile) {
  constexpr int kThreads = 12, kNamesEach = 30;
  General::replaceRandomSource(Colliding);
  std::vector<std::vector<std::string>> names(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kNamesEach; ++i) {
        RootFile file;
        wxString name;
        if (!General::createTempFileName(m_dir.file("f"), &name, &file, false)) continue;
        const std::string mark = std::to_string(t) + "." + std::to_string(i);
        file.m_file.Write(mark.data(), mark.size());
        file.RootClose();
        names[t].push_back(name.ToStdString() + " " + mark);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> files;
  size_t handedOut = 0;
  for (const std::vector<std::string>& list : names) {
    for (const std::string& entry : list) {
      const size_t blank = entry.find(' ');
      const std::string path = entry.substr(0, blank);
      EXPECT_TRUE(files.insert(path).second) << path << " handed out twice";
      EXPECT_EQ(TestDir::ReadFile(path), entry.substr(blank + 1)) << path;
      ++handedOut;
    }
  }
  EXPECT_GT(handedOut, 0u);
  EXPECT_EQ(Listing(m_dir.path()).size(), handedOut);
}

TEST(General, DeleteFileRemovesOrWarns) {
  const TestDir dir;
  const std::string present = dir.file("present"), absent = dir.file("absent");
  TestDir::WriteFile(present, "x");
  ASSERT_EQ(chmod(present.c_str(), 0444), 0);
  RecordingHandler window;
  EXPECT_TRUE(General::deleteFile(present));
  EXPECT_EQ(access(present.c_str(), F_OK), -1);
  EXPECT_EQ(MessageLines(window), Lines());
  EXPECT_FALSE(General::deleteFile(absent));
  EXPECT_EQ(MessageLines(window), Lines({"505 Could not delete file:  " + absent}));
}

// Seeded once, at the first call, with the time in seconds: the numbers are
// the C library's sequence from that seed.
TEST(General, RandomNumbersFollowOneSeedFromTheTime) {
  // The generator is seeded at the first call of a process, so the first
  // numbers are drawn in a process of their own (the test program started
  // anew for this case), whatever this one drew before.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const time_t before = std::time(nullptr);
        const int first = General::getRandomNumber();
        const time_t after = std::time(nullptr);
        const int second = General::getRandomNumber();
        bool matched = false;
        for (time_t seed = before; seed <= after && !matched; ++seed) {
          std::srand(static_cast<unsigned>(seed));
          const int a = std::rand();
          matched = a == first && std::rand() == second;
        }
        std::exit(matched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  std::vector<std::thread> threads;
  std::atomic<int> outOfRange{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        const int n = General::getRandomNumber();
        if (n < 0 || n > RAND_MAX) outOfRange.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(outOfRange.load(), 0);
}
