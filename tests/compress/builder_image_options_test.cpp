// The test container builder's options that change a finished image
// (tools/mkcontainer.py --set-header and --cut): each changes exactly what it
// names and leaves every other byte of the container as built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"

namespace {

// Builds one container without options in SetUp and keeps its bytes and its parsed header as the
// reference. Build runs the Python builder as a host command and returns the image; the tests
// build again with extra options and compare the result with the reference. SetUp writes the plain
// input once for all builds of a test, so the options are what differs between two images.
class BuilderImageOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string plain(100000, '\0');
    // The pattern is fixed and repeats after 253 bytes: 7919 % 253 is 76, so it runs 0, 76, 152,
    // 228, 51 and so on.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7919 % 253);
    TestDir::WriteFile(dir.file("plain"), plain);
    whole = Build("");
    ASSERT_GT(whole.size(), 512u);
    ASSERT_TRUE(
        FileHeaderStruct::FromSector(reinterpret_cast<const u8*>(whole.data()), 512, &header));
  }
  // The container built with `options` (empty on a refusal).
  std::string Build(const std::string& options) {
    // Builds share this output path, so a refusal must return before the read, or the image of an
    // earlier build could be taken for the new one.
    const std::string out = dir.file("c.cmp");
    const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                            "/tools/mkcontainer.py' --block-size 32768 " + options + " '" +
                            HostPath(dir.file("plain")) + "' '" + HostPath(out) +
                            "' >/dev/null 2>&1";
    if (RunHostCommand(cmd) != 0) return "";
    return TestDir::ReadFile(out);
  }
  FileHeaderStruct Header(const std::string& image) {
    FileHeaderStruct h;
    EXPECT_TRUE(FileHeaderStruct::FromSector(reinterpret_cast<const u8*>(image.data()), 512, &h));
    return h;
  }

  TestDir dir;
  std::string whole;
  FileHeaderStruct header;
};

TEST_F(BuilderImageOptions, SetHeaderChangesOnlyTheFieldsNamed) {
  const std::string changed = Build(
      "--set-header FileSize-=100 --set-header FileClosed=7 --set-header FirstIndexBlockID=9");
  ASSERT_EQ(changed.size(), whole.size());
  const FileHeaderStruct h = Header(changed);
  EXPECT_EQ(h.FileSize(), header.FileSize() - 100);
  EXPECT_EQ(h.FileClosed(), 7);
  EXPECT_EQ(h.FirstIndexBlockID(), 9u);
  EXPECT_EQ(h.FileBlockSize(), header.FileBlockSize());
  EXPECT_EQ(h.BlockLength(), header.BlockLength());
  EXPECT_EQ(h.DVInProgress(), header.DVInProgress());
  // Bytes 24-27 (FirstIndexBlockID), 28-35 (FileSize) and 36 (FileClosed).
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i < 24 || i > 36) {
      ASSERT_EQ(changed[i], whole[i]) << i;
    }
  }
  EXPECT_EQ(Header(Build("--set-header FileSize=0")).FileSize(), 0);
  EXPECT_EQ(Header(Build("--set-header FileSize+=5")).FileSize(), header.FileSize() + 5);
  EXPECT_EQ(Build("--set-header NoSuchField=1"), "");
}

TEST_F(BuilderImageOptions, CutKeepsTheStartOfTheImage) {
  const u32 bs = header.FileBlockSize();
  const u64 index = ContainerGeometry::BlockOffset(header.FirstIndexBlockID(), bs);
  // A bare number is the size to keep, a negative one is taken off the end, and a block name or ID
  // plus an offset counts from that block. For "1+5" that is 512 + 32768 + 5 = 33285 bytes.
  const struct {
    const char* at;
    u64 size;
  } cuts[] = {
      {"1000", 1000},           {"-10", whole.size() - 10},
      {"first+100", 512 + 100}, {"last+7", index - bs + 7},  // the data blocks lie before the index
      {"index+0", index},       {"1+5", 512 + bs + 5}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.at);
    const std::string cut = Build(std::string("--cut ") + c.at);
    // The size has to be asserted first: an empty string from a refused build would pass the
    // prefix comparison below.
    ASSERT_EQ(cut.size(), c.size);
    EXPECT_TRUE(whole.compare(0, cut.size(), cut) == 0);
  }
  EXPECT_EQ(Build("--cut nowhere+1"), "");
}

}  // namespace
