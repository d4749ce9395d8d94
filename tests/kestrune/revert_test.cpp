// Reverts through the real Kestrune binary: containers built with the test
// container builder, targets checked byte for byte, one row per exit code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

constexpr char kNeedsReadRoad[] = "needs the read road";

// Mixed plain data: runs of text-like bytes and of random bytes.
std::string PlainData(size_t size, unsigned seed = 7) {
  // The seed is fixed and the standard fixes the sequence of mt19937, so a size and seed give the
  // same bytes on every run and a failed comparison can be repeated.
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  // Runs are 4096 bytes long: offsets 0 to 4095 cycle through 'a' to 'w', 4096 to 8191 take the
  // low byte of each random number, and so on.
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(gen());
  return data;
}

// Writes `plain` and builds a container of it; extra builder options allowed.
std::string MakeContainer(const TestDir& dir, const std::string& name, const std::string& plain,
                          const std::string& options = "") {
  const std::string plainPath = Put(dir, name + ".plain", plain);
  const std::string out = dir.file(name);
  // The options stand outside the quotes so that the shell splits them into separate arguments;
  // the paths are quoted and must not hold a single quote themselves.
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 61440 " + options + " '" +
                          plainPath + "' '" + out + "' >/dev/null";
  // ASSERT_EQ needs a function returning void, so a failed build is only recorded here and the
  // caller still goes on with the path.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// Runs the engine to its end on a transfer file that names the container on its first line and the
// target on its second. A second run in the same directory needs its own tag, or it overwrites the
// first transfer file.
RunResult Revert(const TestDir& dir, const std::string& in, const std::string& out,
                 const std::vector<std::string>& extra = {}, const std::string& tag = "run") {
  const std::string t = Put(dir, tag + ".transfer", in + "\n" + out + "\n");
  std::vector<std::string> args = extra;
  args.push_back("-f");
  args.push_back(t);
  return RunEngine(dir, args, tag);
}

TEST(KestruneRevert, MissingTargetIsNeverCreated) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", PlainData(1000));
  const std::string out = dir.file("no-target");
  RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 124);
  EXPECT_FALSE(Exists(out));
}

TEST(KestruneRevert, MissingTargetIsReportedAsTargetFailure) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", PlainData(1000));
  const std::string out = dir.file("no-target");
  RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 124);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1976 (LOGFS) Error: CreateFile Failed '" + out +
                                     "' for output file (error=2)\n"));
  // A target that cannot be opened ends the run before the closing line, whereas a failed write
  // still prints it.
  EXPECT_FALSE(Contains(r.out, "Finish"));
  EXPECT_FALSE(Exists(out));
}

TEST(KestruneRevert, NotAContainerLeavesTargetAlone) {
  TestDir dir;
  const std::string in = Put(dir, "plain", PlainData(5000));
  const std::string out = Put(dir, "target", "untouched");
  RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, "Note: File Not Compressed.\nFinish Revert utility process at "));
  EXPECT_EQ(TestDir::ReadFile(out), "untouched");
  // The query exits with 131 for plain files and containers alike, so only the printed text tells
  // them apart.
  RunResult c = RunEngine(dir, {"-c", "-i", in}, "query");
  EXPECT_EQ(c.exitCode, 131);
  EXPECT_TRUE(Contains(c.out, "File is Not Compressed!\n"));
}

TEST(KestruneRevert, CompressedQueryOnAContainerExits131) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", PlainData(3000));
  RunResult r = RunEngine(dir, {"-c", "-i", in});
  EXPECT_EQ(r.exitCode, 131);
  EXPECT_TRUE(Contains(r.out, "File is Compressed!\n"));
}

TEST(KestruneRevert, PlainSizeZeroExits132) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", "");
  const std::string out = Put(dir, "target", "");
  RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 132);
  EXPECT_TRUE(Contains(r.out, "File \"" + in +
                                  "\" not opened properly - alignment value is wrong or absent\n"));
  EXPECT_EQ(TestDir::ReadFile(out), "");
}

TEST(KestruneRevert, StepBoundariesAndLongerTarget) {
  // The engine writes in steps of 65536 bytes: these sizes give a single byte, exactly one step,
  // one byte into a second step, and four full steps with 37856 bytes left over.
  for (size_t size : {size_t{1}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    TestDir dir;
    const std::string plain = PlainData(size, static_cast<unsigned>(size));
    const std::string in = MakeContainer(dir, "c", plain);
    const std::string out = Put(dir, "target", "");
    RunResult r = Revert(dir, in, out);
    EXPECT_EQ(r.exitCode, 123) << size;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole file contents.
    EXPECT_TRUE(TestDir::ReadFile(out) == plain) << size;
    // A target longer than the plain file keeps its tail.
    const std::string longer = Put(dir, "longer", std::string(size + 100, 'Z'));
    RunResult l = Revert(dir, in, longer, {}, "longer");
    EXPECT_EQ(l.exitCode, 123) << size;
    EXPECT_TRUE(TestDir::ReadFile(longer) == plain + std::string(100, 'Z')) << size;
  }
}

TEST(KestruneRevert, FullDeviceExits127) {
  TestDir dir;
  const std::string in = MakeContainer(dir, "c", PlainData(70000));
  // Linux fails every write to /dev/full with ENOSPC, which is error 28; 70000 bytes make the
  // first write a full step at position 0.
  RunResult r = Revert(dir, in, "/dev/full");
  EXPECT_EQ(r.exitCode, 127);
  const std::string log = Log(dir);
  EXPECT_TRUE(Contains(log, "QVR-1978 (LOGFS) Error: WriteFile Failed (error=28)\n"));
  EXPECT_TRUE(
      Contains(log, "QVR-1987 (LOGFS) Error: Failed Write File (error=28 , pos=0 , len=65536).\n"));
  EXPECT_TRUE(Contains(r.out, "Finish Revert utility process at "));
}

TEST(KestruneRevert, ReadFailureInTheMiddleKeepsEarlierSteps) {
  TestDir dir;
  const std::string plain = PlainData(400000);
  const std::string in = MakeContainer(dir, "c", plain, "--damage data");
  const std::string out = Put(dir, "target", "");
  RunResult r = Revert(dir, in, out);
  EXPECT_EQ(r.exitCode, 125);
  EXPECT_TRUE(Contains(Log(dir), "QVR-1986 (LOGFS) Error: Failed Read File (pos="));
  const std::string got = TestDir::ReadFile(out);
  // Only whole steps may reach the target: 400000 bytes are six steps and 6784 more, so a partial
  // step would show as a remainder. An empty target passes too.
  EXPECT_EQ(got.size() % 65536, 0u);
  EXPECT_TRUE(plain.compare(0, got.size(), got) == 0);
}

TEST(KestruneRevert, ThreeEnginesAtOnceAllRevert) {
  TestDir dir;
  std::vector<std::string> plains, outs;
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    const std::string tag = "e" + std::to_string(i);
    plains.push_back(PlainData(200000 + i * 1000, static_cast<unsigned>(i)));
    const std::string in = MakeContainer(dir, tag + ".c", plains.back());
    outs.push_back(Put(dir, tag + ".target", ""));
    const std::string t = Put(dir, tag + ".transfer", in + "\n" + outs.back() + "\n");
    // Start is used instead of Revert, which would wait for each engine; all three are launched
    // before the first Wait so that their runs can overlap.
    pids.push_back(Start(dir, {"-f", t}, tag));
  }
  for (int i = 0; i < 3; ++i) {
    RunResult r = Wait(dir, pids[i], "e" + std::to_string(i));
    EXPECT_EQ(r.exitCode, 123) << i;
    // Each engine has its own size and seed, so output that landed in another engine's target
    // would not match.
    EXPECT_TRUE(TestDir::ReadFile(outs[i]) == plains[i]) << i;
  }
}

}  // namespace
