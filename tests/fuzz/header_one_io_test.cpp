// Small containers (no larger than one protocol block) reverted through the
// revert road in memory with the one-I/O header read on: the header and the
// first block come in one storage read, and a container that was not closed
// cleanly is recovered from that block without reading it again. Each must
// end as it does with the ordinary header read, with the plain file exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/PrintLog.h"
#include "fuzz/RevertHarness.h"
#include "tests/support/TestDir.h"

namespace {

std::string TextPlain(size_t size) {
  static const char* words[] = {"volume ", "share ", "report ", "block ", "index ", "the "};
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += words[(i * 7 + i / 5) % 6];
  s.resize(size);
  return s;
}

std::vector<u8> Built(const TestDir& dir, const std::string& plain, const std::string& options) {
  const std::string in = dir.file("plain");
  const std::string out = dir.file("container");
  TestDir::WriteFile(in, plain);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tools/mkcontainer.py' " +
                          options + " '" + in + "' '" + out + "' >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string bytes = TestDir::ReadFile(out);
  return std::vector<u8>(bytes.begin(), bytes.end());
}

class HeaderOneIO : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Dir.UseAsLogDir();
    InitLog("Revert.log");
    fuzz::StartEngine();
  }
  void TearDown() override { gCfgParams.HeaderDataOneIO = m_Saved; }

  // oneIO -1 leaves the engine's own setting.
  fuzz::RevertOutcome Revert(const std::vector<u8>& data, int oneIO) {
    if (oneIO >= 0) gCfgParams.HeaderDataOneIO = oneIO;
    return fuzz::RevertContainer(data.data(), data.size());
  }

  TestDir m_Dir;
  const int m_Saved = gCfgParams.HeaderDataOneIO;
};

TEST_F(HeaderOneIO, SmallContainersRevertFromTheOneRead) {
  struct Row {
    const char* name;
    size_t plainSize;
    const char* options;  // builder options; the container stays within 61440 bytes
    bool recovered;       // not closed cleanly: block 0 comes with the header
  } const rows[] = {
      {"unclean, blocks of 32768", 40000, "--block-size 32768 --no-index", true},
      {"unclean, padding, blocks of 32768", 40000, "--block-size 32768 --padding --no-index", true},
      {"unclean, block 0 written part way", 40000, "--block-size 61440 --no-index --cut 0+20000",
       true},
      {"unclean, empty", 0, "--block-size 32768 --no-index", true},
      {"clean without index", 40000, "--block-size 32768 --no-index --set-header FileClosed=1",
       false},
  };
  TestDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plain = TextPlain(row.plainSize);
    const std::vector<u8> container = Built(dir, plain, row.options);
    ASSERT_GT(container.size(), 512u);
    ASSERT_LE(container.size(), 61440u);
    const fuzz::RevertOutcome usual = Revert(container, 0);
    const fuzz::RevertOutcome one = Revert(container, 1);
    const int want = plain.empty() ? kExitEmptyPlainFile : kExitReverted;
    EXPECT_EQ(usual.code, want);
    EXPECT_EQ(one.code, want) << TestDir::ReadFile(m_Dir.file("Revert.log"));
    EXPECT_TRUE(one.plain == std::vector<u8>(plain.begin(), plain.end()))
        << one.plain.size() << " bytes";
    // The block that came with the header is not read again; a clean
    // container drops it and reads it as usual.
    if (row.recovered) {
      EXPECT_EQ(one.blockReads + 1, usual.blockReads);
    } else {
      EXPECT_EQ(one.blockReads, usual.blockReads);
    }
  }
}

// By default the open reads the header sector alone, and block 0 of a
// container not closed cleanly is read on its own afterwards.
TEST_F(HeaderOneIO, ByDefaultTheHeaderIsReadAlone) {
  TestDir dir;
  const std::string plain = TextPlain(40000);
  const std::vector<u8> container = Built(dir, plain, "--block-size 32768 --no-index");
  ASSERT_LE(container.size(), 61440u);
  const fuzz::RevertOutcome byDefault = Revert(container, -1);
  const fuzz::RevertOutcome one = Revert(container, 1);
  EXPECT_EQ(byDefault.code, kExitReverted);
  EXPECT_EQ(byDefault.blockReads, one.blockReads + 1);
}

}  // namespace
