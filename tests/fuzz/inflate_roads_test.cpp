// Whole containers reverted through the real engine (the fuzzing harness, in
// memory) once on each inflate road, the build's accelerated one and zlib
// alone: both must end alike, with the same outcome (the revert program's
// exit code), the same plain bytes, the same block reads and the same
// numbered messages in the log. The table: containers of the test builder in
// its shapes (clean, padding, Adler-32, unclean, without an index, damaged by
// the builder), the fuzz seeds and kept findings, and clean containers with
// bytes of their data blocks changed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Utils/PrintLog.h"
#include "ZLibWrapper/ZlibInflater.h"
#include "fuzz/RevertHarness.h"
#include "tests/support/TestDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<u8> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Text, bytes that do not compress and runs, by turns.
std::string MixedPlain(size_t size) {
  std::mt19937 gen(41);
  static const char* words[] = {"share ", "volume ", "block ", "the ", "report ", "index "};
  std::string s;
  while (s.size() < size) {
    const size_t part = 3000 + gen() % 20000;
    const size_t end = s.size() + part;
    switch (gen() % 3) {
      case 0:
        while (s.size() < end) s += words[gen() % 6];
        break;
      case 1:
        for (size_t i = 0; i < part; ++i) s += static_cast<char>(gen());
        break;
      default:
        s.append(part, static_cast<char>(gen() % 4));
    }
  }
  s.resize(size);
  return s;
}

std::vector<u8> Container(const TestDir& dir, const std::string& plain,
                          const std::string& options) {
  const std::string in = dir.file("plain");
  const std::string out = dir.file("container");
  TestDir::WriteFile(in, plain);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tools/mkcontainer.py' " +
                          options + " '" + in + "' '" + out + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return Bytes(TestDir::ReadFile(out));
}

// The numbered messages of a log text: each line from its number on.
std::vector<std::string> NumberedMessages(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = log.find("QVR-"); at != std::string::npos; at = log.find("QVR-", at + 1)) {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return lines;
}

struct RoadRun {
  fuzz::RevertOutcome outcome;
  std::vector<std::string> messages;
};

class InflateRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Dir.UseAsLogDir();
    InitLog("Revert.log");
    fuzz::StartEngine();
  }
  void TearDown() override { ZlibInflater::accelerate_ = true; }

  RoadRun Revert(const std::vector<u8>& data, bool accelerate) {
    ZlibInflater::accelerate_ = accelerate;
    const size_t logBefore = TestDir::ReadFile(m_Dir.file("Revert.log")).size();
    RoadRun run;
    run.outcome = fuzz::RevertContainer(data.data(), data.size());
    run.messages = NumberedMessages(TestDir::ReadFile(m_Dir.file("Revert.log")).substr(logBefore));
    return run;
  }

  // Both roads over one container: every result alike.
  void ExpectAlike(const std::vector<u8>& data, const std::string& what) {
    SCOPED_TRACE(what);
    const RoadRun fast = Revert(data, true);
    const RoadRun zlib = Revert(data, false);
    EXPECT_EQ(fast.outcome.code, zlib.outcome.code);
    EXPECT_EQ(fast.outcome.cutAtStepLimit, zlib.outcome.cutAtStepLimit);
    EXPECT_EQ(fast.outcome.budgetExhausted, zlib.outcome.budgetExhausted);
    EXPECT_EQ(fast.outcome.blockReads, zlib.outcome.blockReads);
    EXPECT_TRUE(fast.outcome.plain == zlib.outcome.plain)
        << fast.outcome.plain.size() << " vs " << zlib.outcome.plain.size() << " bytes";
    EXPECT_EQ(fast.messages, zlib.messages);
  }

  TestDir m_Dir;
};

TEST_F(InflateRoads, BuilderContainersRevertAlike) {
  TestDir dir;
  const std::string plain = MixedPlain(250000);
  const char* shapes[] = {"--block-size 61440 --log-size 8192",
                          "--block-size 61440",
                          "--block-size 32768 --log-size 3000",
                          "--block-size 61440 --padding --log-size 4000",
                          "--block-size 61440 --adler --log-size 8192",
                          "--block-size 61440 --unclean --log-size 8192",
                          "--block-size 61440 --no-index --log-size 8192",
                          "--block-size 61440 --damage data",
                          "--block-size 61440 --damage eob",
                          "--block-size 61440 --damage index"};
  for (const char* shape : shapes) ExpectAlike(Container(dir, plain, shape), shape);
  // Many small logs in small index groups.
  const char* small = "--block-size 32768 --log-size 100 --group-records 3";
  ExpectAlike(Container(dir, plain.substr(0, 30000), small), small);
}

TEST_F(InflateRoads, SeedsAndKeptFindingsRevertAlike) {
  std::vector<fs::path> inputs;
  for (const char* dir : {"fuzz/corpus", "fuzz/regressions"}) {
    const fs::path root = fs::path(ENGINE_SOURCE_DIR) / dir;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() != ".md")
        inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GE(inputs.size(), 20u);
  for (const fs::path& path : inputs) ExpectAlike(Bytes(TestDir::ReadFile(path.string())), path);
}

// One byte of a data block changed, at positions spread over the blocks, and
// a data block whose stream was cut short.
TEST_F(InflateRoads, DamagedDataBlocksRevertAlike) {
  TestDir dir;
  for (const char* shape :
       {"--block-size 61440 --log-size 8192", "--block-size 61440 --unclean --log-size 2000"}) {
    const std::vector<u8> clean = Container(dir, MixedPlain(300000), shape);
    const size_t dataEnd = std::min<size_t>(clean.size(), 512 + 4 * 61440);
    std::mt19937 gen(73);
    for (int n = 0; n < 40; ++n) {
      std::vector<u8> data = clean;
      const size_t at = 513 + gen() % (dataEnd - 513);
      data[at] ^= static_cast<u8>(1 + gen() % 255);
      ExpectAlike(data, std::string(shape) + " byte " + std::to_string(at));
    }
    std::vector<u8> cut = clean;
    std::fill(cut.begin() + 512 + 61440 + 20000, cut.begin() + 512 + 2 * 61440 - 4, 0);
    ExpectAlike(cut, std::string(shape) + " second block cut");
  }
}

}  // namespace
