// The command line of the real Kestrune binary: usage, version banner,
// refused options and missing paths.

#include <gtest/gtest.h>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

// The output is compared whole, so anything printed before or after the usage text fails the test.
TEST(KestruneCli, NoArgumentPrintsUsageAndExits1) {
  TestDir dir;
  RunResult r = RunEngine(dir, {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Usage());
  // Nothing before the log is opened writes one.
  EXPECT_FALSE(Exists(dir.file("Revert.log")));
}

// As the sole argument, -v or -V counts whatever letters follow it, so "-vanything" gives the same
// banner and nothing more.
TEST(KestruneCli, VersionAloneExits0WithBanner) {
  for (const char* arg : {"-v", "-V", "-vanything", "-Vx"}) {
    TestDir dir;
    RunResult r = RunEngine(dir, {arg});
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_EQ(r.out, Banner()) << arg;
  }
}

TEST(KestruneCli, VersionAmongOtherOptionsExits0AfterStartLines) {
  TestDir dir;
  RunResult r = RunEngine(dir, {"-i", "x", "-v"});
  EXPECT_EQ(r.exitCode, 0);
  // Banner, start line, the arguments so far, then the banner again.
  EXPECT_EQ(r.out.rfind(Banner()), r.out.size() - Banner().size());
  // The input option stands before -v, so it has already been reported when -v ends the run; that
  // early end is also why no Finish line may appear.
  EXPECT_TRUE(Contains(r.out, "Start Revert utility process at "));
  EXPECT_TRUE(Contains(r.out, "Command line arguments:\n\tinput file \"x\"\n"));
  EXPECT_FALSE(Contains(r.out, "Finish"));
}

// One refused command line and the letter its message must name. The letter is '?' where the
// option is unknown (-Z) or lacks its value (a bare -i), so the message does not tell which option
// was typed.
struct Refusal {
  std::vector<std::string> args;
  char letter;
};

TEST(KestruneCli, RefusedOptionsExit1WithUsage) {
  // The first row pairs with the version tests: -V prints the banner when alone, but is refused by
  // name once other arguments follow it.
  const std::vector<Refusal> cases = {
      {{"-V", "-f", "t"}, 'V'},
      {{"-f", "t", "-s"}, 's'},
      {{"-h", "-i", "x"}, 'h'},
      {{"-i", "x", "-S", "3"}, 'S'},
      {{"-p", "-i", "x"}, 'p'},
      {{"-Z", "-i", "x"}, '?'},
      {{"-i"}, '?'},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps the log check below from being met by a line an earlier
    // case wrote.
    TestDir dir;
    RunResult r = RunEngine(dir, c.args);
    const std::string refusal =
        std::string("Unsupported command line parameter '-") + c.letter + "'\n" + Usage();
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    // Must stop the test on failure: with a shorter output the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(r.out.size(), refusal.size()) << c.args[0];
    // Only the end is compared, since other lines may come before the refusal; nothing may follow
    // the usage text.
    EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal) << c.args[0];
    // The line also goes to the engine log.
    EXPECT_TRUE(Contains(Log(dir), "Unsupported command line parameter")) << c.args[0];
  }
}

TEST(KestruneCli, MissingPathsExit1) {
  // The last two rows give the same conflict in both orders. "-o out -f t" also lacks an input
  // file, yet the conflict is what gets reported.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-o", "out"}, "Input filename not defined\n"},
      {{"-i", "in"}, "Output file not defined for revert operation or info operation missed\n"},
      {{"-f", "t", "-i", "in"}, "Configuration file and input/output files defined together\n"},
      {{"-o", "out", "-f", "t"}, "Configuration file and input/output files defined together\n"},
  };
  for (const auto& [args, line] : cases) {
    TestDir dir;
    RunResult r = RunEngine(dir, args);
    EXPECT_EQ(r.exitCode, 1) << line;
    EXPECT_TRUE(Contains(r.out, line + Usage())) << r.out;
  }
}

// With -c the run needs no output file, so it gets past the path checks and ends with 130 at the
// missing input, after the options were listed in the order given.
TEST(KestruneCli, SecondPassReportsEveryOption) {
  TestDir dir;
  const std::string in = dir.file("missing-input");
  RunResult r = RunEngine(dir, {"-P", "-c", "-i", in});
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_TRUE(Contains(r.out,
                       "Command line arguments:\n\tdo not upgrade privileges\n"
                       "\tprint is file compressed only\n\tinput file \"" +
                           in + "\"\n"));
}

TEST(KestruneCli, MissingInputFileExits130) {
  TestDir dir;
  const std::string in = dir.file("no-such-container");
  // The target has content beforehand, so an engine that emptied it before opening the input would
  // be caught.
  const std::string out = Put(dir, "target", "keep");
  RunResult r = RunEngine(dir, {"-i", in, "-o", out});
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_TRUE(Contains(r.out, "Error: CreateFile Failed '" + in + "' for input file (error=2)\n"));
  // The process ends inside the open: no Finish line, target untouched.
  EXPECT_FALSE(Contains(r.out, "Finish Revert utility process"));
  EXPECT_EQ(TestDir::ReadFile(out), "keep");
}

TEST(KestruneCli, ReportFileTakesTheReport) {
  TestDir dir;
  const std::string report = dir.file("report.txt");
  const std::string in = dir.file("no-such-container");
  RunResult r = RunEngine(dir, {"-r", report, "-c", "-i", in});
  EXPECT_EQ(r.exitCode, 130);
  const std::string text = TestDir::ReadFile(report);
  // Position 0 means the report file itself begins with the banner, not just the lines after it.
  EXPECT_EQ(text.find(Banner()), 0u);
  EXPECT_TRUE(Contains(text, "Command line arguments:\n\treport file \"" + report + "\"\n"));
  EXPECT_FALSE(Contains(r.out, "Command line arguments"));
  // The container message is the client connection's own, on standard output.
  EXPECT_TRUE(Contains(r.out, "Error: CreateFile Failed '" + in + "'"));
  // Every report line also reaches the engine log.
  EXPECT_TRUE(Contains(Log(dir), "\tprint is file compressed only\n"));
}

TEST(KestruneCli, UnopenableReportFileFallsBackToStandardOutput) {
  TestDir dir;
  const std::string report = dir.path();  // a directory cannot be opened for writing
  RunResult r = RunEngine(dir, {"-r", report, "-c", "-i", dir.file("none")});
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out.find(Banner()), 0u);
  // 21 is EISDIR on Linux. A directory fails this way for root too, which a file without write
  // permission would not.
  EXPECT_TRUE(Contains(Log(dir), "QVR-1985 (LOGFS) Error: Failed Open Report File \"" + report +
                                     "\" - errno=21. STDOUT used as report file.\n"));
}

}  // namespace
