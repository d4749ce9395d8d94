// Replays the fuzzing findings kept in fuzz/regressions/ and the seed corpus
// through the same harness the fuzz target runs (compiled here with g++, without
// libFuzzer), all in one process as the fuzzer runs them: each must end, without
// a crash or a sanitizer report, in the outcome fuzz/expected.txt gives it,
// with exactly its plain file where that is a revert. Also checks that the
// harness is a faithful revert: a clean container comes back as its plain
// file, one input leaves nothing behind that changes the next, and the block
// budget stops a read that would go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/RevertHarness.h"
#include "Utils/Counters.h"
#include "Utils/PrintLog.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<u8> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The files of a directory under the source tree, in name order, without the
// notes (*.md).
std::vector<fs::path> InputsIn(const std::string& dir) {
  std::vector<fs::path> out;
  const fs::path root = fs::path(ENGINE_SOURCE_DIR) / dir;
  if (!fs::is_directory(root)) return out;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() != ".md") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A container of `plain` built by the test container builder.
std::vector<u8> Container(const TestDir& dir, const std::string& plain,
                          const std::string& options = "") {
  const std::string in = dir.file("plain");
  const std::string out = dir.file("container");
  TestDir::WriteFile(in, plain);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 32768 " + options + " '" + in +
                          "' '" + out + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return Bytes(TestDir::ReadFile(out));
}

std::string Plain(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977) % 251);
  return s;
}

// Bytes that do not compress: their deflate stream fills most of a block.
std::string RandomPlain(size_t size) {
  std::mt19937 gen(23);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class FuzzRegressions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Dir.UseAsLogDir();
    InitLog("Revert.log");
    fuzz::StartEngine();
  }
  TestDir m_Dir;
};

// What fuzz/expected.txt says of one input: its exit code (or
// "exact-or-fail") and the name of its plain file in fuzz/plain/ ("-": none).
struct Expected {
  std::string code;
  std::string plain;
};

// The expectations by input ("corpus/<name>", "regressions/<name>").
std::map<std::string, Expected> ReadExpected() {
  std::map<std::string, Expected> out;
  std::istringstream lines(
      TestDir::ReadFile(std::string(ENGINE_SOURCE_DIR) + "/fuzz/expected.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string input;
    Expected e;
    fields >> input >> e.code >> e.plain;
    out[input] = e;
  }
  return out;
}

std::vector<u8> PlainFile(const std::string& name) {
  if (name == "-") return {};
  return Bytes(TestDir::ReadFile(std::string(ENGINE_SOURCE_DIR) + "/fuzz/plain/" + name));
}

bool IsRevert(int code) { return code == kExitReverted || code == kExitEmptyPlainFile; }

TEST_F(FuzzRegressions, EveryKeptInputAndSeedEndsAsExpected) {
  const std::map<std::string, Expected> expected = ReadExpected();
  std::vector<fs::path> inputs = InputsIn("fuzz/regressions");
  const std::vector<fs::path> seeds = InputsIn("fuzz/corpus");
  ASSERT_FALSE(seeds.empty()) << "the seed corpus is missing";
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const fs::path& path : inputs) {
    const std::string key = path.parent_path().filename().string() + "/" + path.filename().string();
    SCOPED_TRACE(key);
    const auto e = expected.find(key);
    ASSERT_NE(e, expected.end()) << "no line in fuzz/expected.txt";
    const std::vector<u8> data = Bytes(TestDir::ReadFile(path.string()));
    const fuzz::RevertOutcome outcome = fuzz::RevertContainer(data.data(), data.size());
    if (e->second.code != "exact-or-fail") {
      EXPECT_EQ(outcome.code, std::stoi(e->second.code));
    }
    // A revert is whole: every step the loop read is in the output, and the
    // output is the plain file.
    if (IsRevert(outcome.code)) {
      EXPECT_FALSE(outcome.budgetExhausted);
      EXPECT_FALSE(outcome.cutAtStepLimit);
      EXPECT_TRUE(outcome.plain == PlainFile(e->second.plain)) << outcome.plain.size() << " bytes";
    }
    // Nothing of the input outlives it.
    EXPECT_EQ(gCounters.CompressFileCount, 0);
  }
}

TEST_F(FuzzRegressions, CleanContainerRevertsToItsPlainFile) {
  TestDir dir;
  struct Case {
    const char* options;
    size_t size;
  } cases[] = {{"", 3000},
               {"--padding", 70000},
               {"--log-size 100 --group-records 3", 5000},
               {"--unclean", 9000},
               {"--no-index", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string plain = Plain(c.size);
    const std::vector<u8> data = Container(dir, plain, c.options);
    const fuzz::RevertOutcome outcome = fuzz::RevertContainer(data.data(), data.size());
    EXPECT_EQ(outcome.code, kExitReverted);
    EXPECT_FALSE(outcome.budgetExhausted);
    EXPECT_EQ(outcome.plain, Bytes(plain));
  }
}

// Reverts a container of bytes that do not compress, damaged by the builder;
// a success must carry the plain file exactly.
void ExpectFailureOrExactPlain(const TestDir& dir, const char* damage) {
  SCOPED_TRACE(damage);
  const std::string plain = RandomPlain(20000);
  const std::vector<u8> data = Container(dir, plain, std::string("--damage ") + damage);
  const fuzz::RevertOutcome outcome = fuzz::RevertContainer(data.data(), data.size());
  if (outcome.code == kExitReverted) {
    EXPECT_EQ(outcome.plain, Bytes(plain));
  }
}

// Damage in the middle of the first data block's stream (a stored stream of
// bytes that do not compress, so inflate cannot see it), in the index's first
// group check value, and in the first data block's end check.
TEST_F(FuzzRegressions, DamagedContainerNeverRevertsToWrongBytes) {
  TestDir dir;
  for (const char* damage : {"data", "index", "eob"}) ExpectFailureOrExactPlain(dir, damage);
}

TEST_F(FuzzRegressions, OneInputLeavesNothingForTheNext) {
  TestDir dir;
  const std::vector<u8> clean = Container(dir, Plain(40000));
  std::vector<u8> damaged = clean;
  for (size_t i = 512; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
  const fuzz::RevertOutcome first = fuzz::RevertContainer(clean.data(), clean.size());
  fuzz::RevertContainer(damaged.data(), damaged.size());
  const fuzz::RevertOutcome again = fuzz::RevertContainer(clean.data(), clean.size());
  EXPECT_EQ(again.code, first.code);
  EXPECT_EQ(again.blockReads, first.blockReads);
  EXPECT_EQ(again.plain, first.plain);
}

TEST_F(FuzzRegressions, BlockBudgetEndsTheReadInAFailure) {
  TestDir dir;
  const std::vector<u8> data = Container(dir, Plain(3000));
  const fuzz::RevertOutcome whole = fuzz::RevertContainer(data.data(), data.size());
  ASSERT_GE(whole.blockReads, 1u);
  // Every budget short of what the whole revert reads, down to none at all.
  for (u32 budget = 0; budget < whole.blockReads; ++budget) {
    SCOPED_TRACE(budget);
    fuzz::RevertLimits limits;
    limits.blockBudget = budget;
    const fuzz::RevertOutcome cut = fuzz::RevertContainer(data.data(), data.size(), limits);
    EXPECT_TRUE(cut.budgetExhausted);
    EXPECT_NE(cut.code, kExitReverted);
    EXPECT_TRUE(cut.plain.empty());
  }
}

TEST_F(FuzzRegressions, StepLimitBoundsAHugePlainSize) {
  TestDir dir;
  const std::vector<u8> data = Container(dir, Plain(200000));
  fuzz::RevertLimits limits;
  limits.maxSteps = 1;
  const fuzz::RevertOutcome outcome = fuzz::RevertContainer(data.data(), data.size(), limits);
  EXPECT_TRUE(outcome.cutAtStepLimit);
  EXPECT_EQ(outcome.plain.size(), size_t{fuzz::kStepSize});
  // A read cut at the step limit is not held to the plain size.
  EXPECT_EQ(fuzz::PlainSizeFault(data.data(), data.size(), outcome), nullptr);
}

// A revert request names its container in log lines by the revert program's
// identity: protocol CIFS, no addresses, no storage handle, and its name.
TEST_F(FuzzRegressions, LogLinesNameTheRevertRequest) {
  const std::vector<u8> data = Bytes(TestDir::ReadFile(
      std::string(ENGINE_SOURCE_DIR) + "/fuzz/regressions/index-record-without-start"));
  EXPECT_EQ(fuzz::RevertContainer(data.data(), data.size()).code, kExitReadFailed);
  const std::vector<std::string> numbered =
      NumberedMessages(TestDir::ReadFile(m_Dir.file("Revert.log")));
  EXPECT_NE(std::find(numbered.begin(), numbered.end(),
                      MsgHead(1141, "LOGFS", "Error") +
                          "First index record of a block without Start - Proto=CIFS "
                          "ClientIP=0.0.0.0 ServerIP=0.0.0.0 FileHandle=N/A FileName=fuzz.cmp "
                          "FileNameLen=8 BlockID=0 Pos=1000 Len=1000"),
            numbered.end())
      << ::testing::PrintToString(numbered);
}

// The fuzz target's size property holds for every whole revert and sees a
// plain file one byte short or long, closed cleanly or recovered.
TEST_F(FuzzRegressions, SizePropertySeesAPlainFileOfAnotherSize) {
  TestDir dir;
  for (const char* options : {"", "--unclean"}) {
    SCOPED_TRACE(options);
    const std::vector<u8> data = Container(dir, Plain(9000), options);
    fuzz::RevertOutcome outcome = fuzz::RevertContainer(data.data(), data.size());
    ASSERT_EQ(outcome.code, kExitReverted);
    EXPECT_EQ(fuzz::PlainSizeFault(data.data(), data.size(), outcome), nullptr);
    outcome.plain.push_back(0);
    EXPECT_NE(fuzz::PlainSizeFault(data.data(), data.size(), outcome), nullptr);
    outcome.plain.resize(outcome.plain.size() - 2);
    EXPECT_NE(fuzz::PlainSizeFault(data.data(), data.size(), outcome), nullptr);
  }
}

}  // namespace
