// The transfer file: its name in the home directory, its bytes, and the
// closing and checking of TransferFile, with failing closes injected and the
// waits taken from a ManualClock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/TransferFile.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"
#include "tests/support/EnvironmentScope.h"

namespace {

wxString PathOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

std::string Home(const std::string& name) {
  const std::string home = ostrevin_test::processDir() + "/" + name;
  mkdir(home.c_str(), 0755);
  setenv("HOME", home.c_str(), 1);
  return home;
}

// Named after the slot and the process, in the home directory; the paths'
// bytes go in unchanged, blanks and bytes that are not UTF-8 included.
TEST(TransferFile, NameAndBytes) {
  // HOME goes back to what the process had when the case ends.
  const EnvironmentScope homeAsFound("HOME");
  const std::string home = Home("home dir");
  const wxString source = PathOf("/data/caf\xe9 \xff.doc");
  const wxString target = PathOf("/data/04711.caf\xe9 \xff.doc");
  CCompressFile file(source, target, 3);
  ASSERT_TRUE(file.GetXFRfile());
  const std::string path = home + "/rev_threadno_3_" + std::to_string(getpid()) + ".log";
  EXPECT_EQ(FileNameConv::toBytes(file.getTransferFile()), path);
  EXPECT_EQ(TestDir::ReadFile(path), "/data/caf\xe9 \xff.doc\n/data/04711.caf\xe9 \xff.doc\n");
}

// Scan mode has no target: the second line is empty.
TEST(TransferFile, ScanModeLeavesTheSecondLineEmpty) {
  // HOME goes back to what the process had when the case ends.
  const EnvironmentScope homeAsFound("HOME");
  const std::string home = Home("home");
  const wxString source = "/data/a.cmp";
  const wxString none;
  CCompressFile file(source, none, 0);
  ASSERT_TRUE(file.GetXFRfile());
  EXPECT_EQ(TestDir::ReadFile(FileNameConv::toBytes(file.getTransferFile())), "/data/a.cmp\n\n");
}

// A file that cannot be created gives false, and its name is kept so that the
// engine is given it and it is removed afterwards.
TEST(TransferFile, AFileThatCannotBeCreatedKeepsItsName) {
  // HOME goes back to what the process had when the case ends.
  const EnvironmentScope homeAsFound("HOME");
  const std::string missing = ostrevin_test::processDir() + "/missing";
  setenv("HOME", missing.c_str(), 1);
  const wxString source = "/data/a.cmp";
  const wxString target = "/data/t";
  CCompressFile file(source, target, 1);
  EXPECT_FALSE(file.GetXFRfile());
  EXPECT_EQ(FileNameConv::toBytes(file.getTransferFile()),
            missing + "/rev_threadno_1_" + std::to_string(getpid()) + ".log");
}

// Truncated when it is there already.
TEST(TransferFile, AnOlderFileIsReplaced) {
  TestDir dir;
  const std::string path = dir.file("rev");
  TestDir::WriteFile(path, std::string(4096, 'x'));
  ASSERT_TRUE(TransferFile::write(path, "a\nb\n"));
  EXPECT_EQ(TestDir::ReadFile(path), "a\nb\n");
}

// Closes that fail: each is tried again after 300, 600 ... 6,900 ms, 24
// attempts in all; the file is still complete on disk, which is what counts.
class FailingCloses : public testing::Test {
 protected:
  static bool failingClose(int& fd) {
    ++attempts;
    if (attempts <= failures) return false;
    close(fd);
    fd = -1;
    return true;
  }
  void SetUp() override {
    attempts = 0;
    TransferFile::replaceClose(failingClose);
  }
  void TearDown() override { TransferFile::replaceClose(nullptr); }

  static inline int attempts = 0;
  static inline int failures = 0;
};

TEST_F(FailingCloses, AreRetriedOnTheSchedule) {
  struct Row {
    int failures;
    int attempts;
    std::vector<unsigned long> waits;
  };
  std::vector<unsigned long> all;
  for (unsigned long n = 1; n <= 23; ++n) all.push_back(n * 300);
  const Row rows[] = {
      {0, 1, {}},    {1, 2, {300}}, {3, 4, {300, 600, 900}},
      {23, 24, all}, {24, 24, all},  // never closed: the retries give up
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failures);
    ManualClock clock;
    std::vector<unsigned long> waits;
    clock.onSleep([&](int) { waits.push_back(clock.lastSleep()); });
    TestDir dir;
    failures = row.failures;
    attempts = 0;
    EXPECT_TRUE(TransferFile::write(dir.file("rev"), "/data/a\n/data/t\n"));
    EXPECT_EQ(attempts, row.attempts);
    EXPECT_EQ(waits, row.waits);
    EXPECT_EQ(TestDir::ReadFile(dir.file("rev")), "/data/a\n/data/t\n");
  }
}

// The system's close releases the descriptor even when it reports a failure:
// after the one wait the next attempt has nothing left to close, so the number,
// which another thread may have been given since, is never closed twice.
TEST(TransferFile, AFailedCloseThatReleasedTheDescriptorIsNotRepeated) {
  ManualClock clock;
  TestDir dir;
  static int calls = 0;
  TransferFile::replaceClose([](int& fd) {
    ++calls;
    close(fd);
    fd = -1;
    return false;
  });
  EXPECT_TRUE(TransferFile::write(dir.file("rev"), "x\n"));
  TransferFile::replaceClose(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(clock.lastSleep(), 300u);
}

}  // namespace
