// The transfer file of the real Kestrune binary: its two lines, their line
// ends, and every way in which it cannot be read (exit 128).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

// The "%s" is filled in by Problem() with the transfer file's path. The tests look for this line
// in the console output, and for the numbered QVR messages in the log of the run's directory.
const char kProblem[] = "Read config File (%s) problem. Check log file '/var/log/Revert.log'\n";

// Swaps the two characters "%s" for the path, inserted literally, so a percent sign in a path does
// no harm. The text must contain "%s": without it find() returns npos and replace() throws.
std::string Problem(const std::string& path) {
  std::string line = kProblem;
  line.replace(line.find("%s"), 2, path);
  return line;
}

// The container does not exist, so the run stops with 130 only after the report has shown both
// paths. That makes the parsing visible without a real container: a "\r" left on a path would
// stand before its closing quote and break the match.
TEST(KestruneTransferFile, LineEndsAreStripped) {
  for (const char* end : {"\n", "\r\n"}) {
    TestDir dir;
    const std::string in = dir.file("no-such-container");
    const std::string out = dir.file("target");
    // Line ends after the second line are no further line.
    const std::string t = Put(dir, "transfer", in + end + out + end + end + end);
    RunResult r = RunEngine(dir, {"-f", t});
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(Contains(r.out, "\tconfig file \"" + t + "\"\nCheck config file \"" + t +
                                    "\":\nRead config file \"" + t + "\":\n\tinput file \"" + in +
                                    "\"\n\toutput file \"" + out + "\"\n"))
        << r.out;
    EXPECT_TRUE(
        Contains(r.out, "Error: CreateFile Failed '" + in + "' for input file (error=2)\n"));
    // The engine neither changes nor deletes the transfer file.
    EXPECT_EQ(TestDir::ReadFile(t), in + end + out + end + end + end);
  }
}

TEST(KestruneTransferFile, LastLineWithoutLineEndIsTaken) {
  TestDir dir;
  const std::string in = dir.file("no-such-container");
  const std::string t = Put(dir, "transfer", in + "\n" + dir.file("target"));
  RunResult r = RunEngine(dir, {"-f", t});
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_TRUE(Contains(r.out, "\toutput file \"" + dir.file("target") + "\"\n"));
}

TEST(KestruneTransferFile, MissingFileExits128) {
  TestDir dir;
  const std::string t = dir.file("no-transfer");
  RunResult r = RunEngine(dir, {"-f", t});
  EXPECT_EQ(r.exitCode, 128);
  // One joined string also checks that the general problem line follows the stat failure directly.
  EXPECT_TRUE(Contains(r.out, "Check config file \"" + t + "\":\nstat of configuration file \"" +
                                  t + "\" failed (error=2).\n" + Problem(t)));
  EXPECT_TRUE(
      Contains(Log(dir), "QVR-1984 (LOGFS) Error: Config File \"" + t + "\" Not Opened.\n"));
  EXPECT_FALSE(Contains(r.out, "Finish"));
}

// Two refusals at different steps: the directory fails the file type check, the read-only file
// passes it and fails in fopen.
TEST(KestruneTransferFile, FileThatCannotBeOpenedForWritingExits128) {
  TestDir dir;
  // A directory passes stat but is no file to read the paths from.
  const std::string t = dir.file("transfer-dir");
  ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
  RunResult r = RunEngine(dir, {"-f", t});
  EXPECT_EQ(r.exitCode, 128);
  EXPECT_TRUE(Contains(r.out, "configuration file \"" + t +
                                  "\" is not a regular file or character device.\n" + Problem(t)));
  EXPECT_TRUE(Contains(Log(dir), "QVR-1956 (LOGFS) Error: Config File \"" + t +
                                     "\" is not a regular file or character device.\n"));
  // Root bypasses permission bits, so the open would succeed there. Mode 0444 still allows
  // reading, so error 13 (EACCES) shows that the engine asks for write access too.
  if (geteuid() != 0) {
    TestDir ro;
    const std::string readOnly = Put(ro, "transfer", "a\nb\n");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    RunResult rr = RunEngine(ro, {"-f", readOnly});
    EXPECT_EQ(rr.exitCode, 128);
    EXPECT_TRUE(
        Contains(rr.out, "fopen of configuration file \"" + readOnly + "\" failed (error=13).\n"));
  }
}

// A null logLine marks a row whose lines are read but refused later, with the usage text in place
// of the problem line.
struct LineCase {
  const char* name;
  std::string contents;
  int exitCode;
  const char* logLine;  // expected message 5014 text, or null
};

TEST(KestruneTransferFile, MissingAndEmptyLines) {
  const std::vector<LineCase> cases = {
      {"empty file", "", 128, "Read input file name from config file (%s) failed\n"},
      {"one line", "/x/in\n", 128, "Read output file name from config file (%s) failed\n"},
      {"one line without end", "/x/in", 128,
       "Read output file name from config file (%s) failed\n"},
      {"empty first line", "\n/x/out\n", 1, nullptr},
      {"empty second line", "/x/in\n\n", 1, nullptr},
      {"CR only second line", "/x/in\r\n\r\n", 1, nullptr},
  };
  for (const auto& c : cases) {
    TestDir dir;
    const std::string t = Put(dir, "transfer", c.contents);
    RunResult r = RunEngine(dir, {"-f", t});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    if (c.logLine != nullptr) {
      std::string line = c.logLine;
      line.replace(line.find("%s"), 2, t);
      EXPECT_TRUE(Contains(Log(dir), "QVR-5014 (LOGFS) Error: " + line)) << c.name;
      EXPECT_TRUE(Contains(r.out, Problem(t))) << c.name;
    } else {
      EXPECT_TRUE(Contains(r.out, Usage())) << c.name;
    }
  }
}

// The same shape of file exits 1 without -c, as the table above shows: the compressed query needs
// no output path.
TEST(KestruneTransferFile, EmptySecondLineIsAcceptedWithCompressedQuery) {
  TestDir dir;
  const std::string in = dir.file("no-such-container");
  const std::string t = Put(dir, "transfer", in + "\n\n");
  RunResult r = RunEngine(dir, {"-c", "-f", t});
  // The paths are accepted; the missing container then ends the run.
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_TRUE(Contains(r.out, "\tinput file \"" + in + "\"\n\toutput file \"\"\n"));
}

TEST(KestruneTransferFile, OverlongLinesAreRefusedNotSplit) {
  TestDir dir;
  // Line 1 fits exactly: 518 bytes and "\n" fill the 519 usable bytes.
  const std::string fits = dir.path() + "/" + std::string(517 - dir.path().size(), 'f');
  // The directory's length cancels out: size + 1 for the slash + (517 - size) = 518. The rows
  // below rely on this exact length.
  ASSERT_EQ(fits.size(), 518u);
  const std::string target = dir.file("target");
  {
    const std::string t = Put(dir, "t-fits", fits + "\n" + target + "\n");
    RunResult r = RunEngine(dir, {"-f", t}, "fits");
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(
        Contains(r.out, "\tinput file \"" + fits + "\"\n\toutput file \"" + target + "\"\n"));
  }
  // The second string is the word the log message uses for the line that failed. In the "\r\n" row
  // the path itself would fit, but 518 + 2 = 520 bytes exceed 519, so the line end counts towards
  // the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // 519 bytes and its line end: the rest would have become line 2.
      {fits + "g\n" + target + "\n", "input"},
      {fits + "\r\n" + target + "\n", "input"},
      {std::string(2000, 'a') + "\n" + target + "\n", "input"},
      {"/x/in\n" + std::string(700, 'b') + "\n", "output"},
  };
  int n = 0;
  for (const auto& [contents, which] : cases) {
    // A new directory for each row keeps an earlier row's log message from satisfying this one.
    TestDir d;
    const std::string t = Put(d, "transfer", contents);
    RunResult r = RunEngine(d, {"-f", t});
    EXPECT_EQ(r.exitCode, 128) << n;
    EXPECT_TRUE(Contains(Log(d), "QVR-5014 (LOGFS) Error: Read " + which +
                                     " file name from config file (" + t + ") failed\n"))
        << n;
    EXPECT_TRUE(Contains(r.out, Problem(t))) << n;
    ++n;
  }
}

}  // namespace
