// The recovery program's log file: the header it starts with, the texts it
// appends, and its size cap with the one warning, the held text and what
// reopening, truncating and reset do with them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

const std::string kRule = std::string(62, '_');
const std::string kCapWarning = "Log Maximum File Size Exceeded, Extended logging halted.";
const size_t kMB = 1024 * 1024;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string FirstWord(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word;
}

wxString Path(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

size_t FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

std::string OsLine() {
  return FileNameConv::toBytes(wxGetOsDescription()) + " - " +
         std::to_string(int(wxGetOsVersion()));
}

std::string PidLine() {
  return "Ostrevin - 3.9.0.01 (b01)  -=-  PID : " + std::to_string(getpid());
}

// A log named "Ostrevin" whose release file is in the test's directory.
class LogFile : public testing::Test {
 protected:
  LogFile() : log(std::make_unique<StoreMessages>("Ostrevin")) {
    TestDir::WriteFile(release, "Varnix release 9.2 (Plover)\nsecond line\n");
    log->setReleaseFile(Path(release));
  }

  // The header lines "free -k" gave: its column titles, then memory and swap.
  static void ExpectFreeLines(const std::vector<std::string>& lines, size_t from) {
    ASSERT_GE(lines.size(), from + 3);
    EXPECT_EQ(FirstWord(lines[from]), "total");
    EXPECT_EQ(FirstWord(lines[from + 1]), "Mem:");
    EXPECT_EQ(FirstWord(lines[from + 2]), "Swap:");
  }

  // The header that setFileName wrote at the end of `path`, after `before`.
  std::vector<std::string> HeaderAfter(const std::string& path, const std::string& before) {
    const std::string text = TestDir::ReadFile(path);
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_EQ(text.back(), '\n');
    return Lines(text.substr(before.size()));
  }

  TestDir dir;
  const std::string release = dir.file("release");
  const std::string logPath = dir.file("run.log");
  std::unique_ptr<StoreMessages> log;
};

// A file already at 1 MB with a 1 MB cap, opened: the first text reaches the
// cap.
class CappedLog : public LogFile {
 protected:
  void SetUp() override {
    TestDir::WriteFile(logPath, std::string(kMB - 1, 'x') + "\n");
    log->setMaxFileSize(1);
    ASSERT_TRUE(log->setFileName(Path(logPath)));
    atCap = TestDir::ReadFile(logPath);
  }

  void ExpectOneCapWarning(const std::string& path) {
    window.drain();
    ASSERT_EQ(window.arrivals().size(), 1u);
    EXPECT_EQ(window.at(0).type, 505);
    EXPECT_EQ(RecordingHandler::bytes(window.at(0).text2, window.at(0).length2),
              kCapWarning + " " + path);
  }

  RecordingHandler window;
  std::string atCap;  // the file after the header was written
};

}  // namespace

TEST_F(LogFile, NamedAfterTheProgramInTheHomeDirectoryAndNotOpenedYet) {
  EXPECT_EQ(FileNameConv::toBytes(log->getFileName()),
            ostrevin_test::processDir() + "/Ostrevin.log");
  EXPECT_FALSE(log->isFileOpen());
  log->addMessage("dropped\n", false);
  log.reset();
  EXPECT_FALSE(std::ifstream(ostrevin_test::processDir() + "/Ostrevin.log").good());
}

// The header: system, program and process id, the release file's first line,
// the lines of "free -k", each block closed by a rule; a leading rule only
// when the file already holds something.
TEST_F(LogFile, HeaderOnANewAnEmptyAndAFilledFile) {
  struct Case {
    const char* what;
    bool exists;
    std::string before;
    bool leadingRule;
  } cases[] = {
      {"new file", false, "", false},
      {"empty file", true, "", false},
      {"file with text", true, "earlier run\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(logPath.c_str());
    if (c.exists) TestDir::WriteFile(logPath, c.before);
    ASSERT_TRUE(log->setFileName(Path(logPath)));
    EXPECT_TRUE(log->isFileOpen());
    std::vector<std::string> lines = HeaderAfter(logPath, c.before);
    if (c.leadingRule) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], kRule);
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], OsLine());
    EXPECT_EQ(lines[1], PidLine());
    EXPECT_EQ(lines[2], kRule);
    EXPECT_EQ(lines[3], "Varnix release 9.2 (Plover)");
    ExpectFreeLines(lines, 4);
    EXPECT_EQ(lines[7], kRule);
  }
}

TEST_F(LogFile, HeaderWithoutReleaseFileOrFreeHasNeitherLine) {
  unlink(release.c_str());
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  std::vector<std::string> lines = HeaderAfter(logPath, "");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], kRule);
  ExpectFreeLines(lines, 3);

  // A PATH without "free" on it, the process's own given back when the case
  // ends.
  struct PathBack {
    const char* was = std::getenv("PATH");
    const bool had = was != nullptr;
    const std::string value = had ? was : "";
    ~PathBack() {
      if (had)
        setenv("PATH", value.c_str(), 1);
      else
        unsetenv("PATH");
    }
  } pathBack;
  setenv("PATH", dir.path().c_str(), 1);
  ASSERT_TRUE(log->Truncate());
  lines = HeaderAfter(logPath, "");
  EXPECT_EQ(lines, (std::vector<std::string>{OsLine(), PidLine(), kRule, kRule}));
}

// Texts go out unchanged, bytes that are not UTF-8 included; the destructor
// writes nothing more.
TEST_F(LogFile, TextsAreAppendedAsGiven) {
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  const std::string header = TestDir::ReadFile(logPath);
  log->addMessage("first line\n", false);
  log->addMessage(Path("/src/n\xff\xfe.dat and no line end"), true);
  log->addMessage("", false);
  log.reset();
  EXPECT_EQ(TestDir::ReadFile(logPath), header + "first line\n/src/n\xff\xfe.dat and no line end");
}

TEST_F(LogFile, TruncateStartsTheFileAgainWithAFreshHeader) {
  TestDir::WriteFile(logPath, "earlier run\n");
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  log->addMessage("this run\n", false);
  ASSERT_TRUE(log->Truncate());
  EXPECT_TRUE(log->isFileOpen());
  const std::vector<std::string> lines = HeaderAfter(logPath, "");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], OsLine());
}

// A directory cannot be opened as the log: false, nothing open, texts dropped,
// also when a log was open before; truncating leaves the directory alone.
TEST_F(LogFile, UnopenablePathGivesFalseAndDropsTexts) {
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  const std::string before = TestDir::ReadFile(logPath);
  const std::string empty = dir.file("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  EXPECT_FALSE(log->setFileName(Path(empty)));
  EXPECT_FALSE(log->isFileOpen());
  EXPECT_EQ(FileNameConv::toBytes(log->getFileName()), empty);
  log->addMessage("dropped\n", false);
  EXPECT_FALSE(log->Truncate());
  EXPECT_FALSE(log->isFileOpen());
  struct stat status;
  EXPECT_TRUE(stat(empty.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
  log.reset();
  EXPECT_EQ(TestDir::ReadFile(logPath), before);
}

// The cap counts the new text's length plus the file's position: a text that
// ends just below the cap is written, the next one that reaches it is not.
TEST_F(LogFile, CapIsReachedByTheTextThatWouldTakeTheFileToIt) {
  RecordingHandler window;
  log->setMaxFileSize(1);
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  const size_t header = FileSize(logPath);
  const std::string fill(kMB - header - 1, 'f');
  log->addMessage(fill, false);
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
  EXPECT_EQ(FileSize(logPath), kMB - 1);
  log->addMessage("g", false);
  window.drain();
  EXPECT_EQ(window.arrivals().size(), 1u);
  EXPECT_EQ(FileSize(logPath), kMB - 1);
  EXPECT_FALSE(log->isFileOpen());
}

TEST_F(LogFile, NoCapWithZeroOrLess) {
  RecordingHandler window;
  TestDir::WriteFile(logPath, std::string(kMB, 'x'));
  for (int cap : {0, -5}) {
    log->setMaxFileSize(cap);
    ASSERT_TRUE(log->setFileName(Path(logPath)));
    log->addMessage("past a megabyte\n", false);
    EXPECT_TRUE(log->isFileOpen());
  }
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
}

// At the cap: one warning naming the log, the file closed with nothing of the
// text in it, later texts dropped without another warning.
TEST_F(CappedLog, OneWarningAndNothingWrittenAtTheCap) {
  log->addMessage("held\n", false);
  ExpectOneCapWarning(logPath);
  EXPECT_FALSE(log->isFileOpen());
  log->addMessage("dropped\n", false);
  log->addMessage("dropped too\n", false);
  ExpectOneCapWarning(logPath);
  log.reset();
  EXPECT_EQ(TestDir::ReadFile(logPath), atCap);
}

// Another file: a header, then the held text with the next message, and no cap
// test while the cap stays reached.
TEST_F(CappedLog, AnotherFileGetsTheHeldTextWithTheNextMessage) {
  log->addMessage("held\n", false);
  log->addMessage("dropped\n", false);
  const std::string other = dir.file("other.log");
  TestDir::WriteFile(other, std::string(2 * kMB, 'o'));
  ASSERT_TRUE(log->setFileName(Path(other)));
  const std::string header = TestDir::ReadFile(other);
  log->addMessage("next\n", false);
  EXPECT_EQ(TestDir::ReadFile(other), header + "held\nnext\n");
  ExpectOneCapWarning(logPath);
}

// Only the held text of a reopened log: the destructor writes it.
TEST_F(CappedLog, DestructorWritesTheHeldText) {
  log->addMessage("held\n", false);
  const std::string other = dir.file("other.log");
  ASSERT_TRUE(log->setFileName(Path(other)));
  const std::string header = TestDir::ReadFile(other);
  log.reset();
  EXPECT_EQ(TestDir::ReadFile(other), header + "held\n");
}

TEST_F(CappedLog, TruncateDiscardsTheHeldText) {
  log->addMessage("held\n", false);
  ASSERT_TRUE(log->Truncate());
  const std::string header = TestDir::ReadFile(logPath);
  EXPECT_EQ(Lines(header).size(), 8u);
  log->addMessage("next\n", false);
  EXPECT_EQ(TestDir::ReadFile(logPath), header + "next\n");
}

// Reopened without reset, the file takes texts past the cap; reset arms the
// cap again, with a second warning.
TEST_F(CappedLog, ResetArmsTheCapAgain) {
  log->addMessage("held\n", false);
  ASSERT_TRUE(log->setFileName(Path(logPath)));
  const std::string reopened = TestDir::ReadFile(logPath);
  log->addMessage("past the cap\n", false);
  EXPECT_TRUE(log->isFileOpen());
  EXPECT_EQ(TestDir::ReadFile(logPath), reopened + "held\npast the cap\n");
  ExpectOneCapWarning(logPath);

  log->reset();
  log->addMessage("at the cap again\n", false);
  EXPECT_FALSE(log->isFileOpen());
  EXPECT_EQ(TestDir::ReadFile(logPath), reopened + "held\npast the cap\n");
  window.drain();
  ASSERT_EQ(window.arrivals().size(), 2u);
  EXPECT_EQ(window.at(1).type, 505);
}
