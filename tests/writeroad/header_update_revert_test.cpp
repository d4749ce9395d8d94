// Write-road round trips: containers from the test builder are opened for
// writing through the engine, changed on the engine's write road, and then
// reverted by the real Kestrune, which must give back the plain file.
//
// Here the change is the header update of a close: a new FileID, written
// through the pending-header-write protocol and the instance's header sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

class HeaderUpdateRevert : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Builder, HeaderUpdateRevert, ::testing::Values("", "--padding"),
                         [](const auto& info) {
                           return std::string(info.param[0] == 0 ? "Plain" : "Padding");
                         });

TEST_P(HeaderUpdateRevert, ANewFileIDRevertsToTheSamePlainBytes) {
  TestDir dir;
  const std::string plain = MixedPlain(200000, 5);
  const std::string container = BuildWithBuilder(dir, "c.cmp", plain, GetParam());
  ASSERT_FALSE(container.empty());
  const std::string before = TestDir::ReadFile(container);
  {
    TestLog log;
    OpenContainer c(container, TestStorage::Mode::Immediate);
    ASSERT_NE(c.file, nullptr);
    ASSERT_TRUE(c.file->header.ClosedCleanly());
    c.server.newFileIDs = true;
    TestRequest* update = c.Writer(CFS_None);
    c.file->PrepareUpdateFileHeader(update, CFS_UpdateFileID_OnClose);
    ASSERT_EQ(c.file->IsPendingWriteHeader(update), 0);
    c.finst->WriteHeader(update, &c.file->header);
    ASSERT_EQ(c.finst->Of(update).size(), 1u);
    EXPECT_EQ(c.finst->Of(update)[0].succeed, 1);
    EXPECT_EQ(c.file->IsUpdateFileIDInProgress(), 0);
    c.Close();
    EXPECT_TRUE(log.Messages().empty());
  }
  const std::string after = TestDir::ReadFile(container);
  ASSERT_EQ(after.size(), before.size());
  // The record's bytes differ in the FileID only, and differ there.
  for (u32 i = 0; i < FileHeaderStruct::kSize; ++i) {
    const bool inFileID =
        i >= FileHeaderStruct::kOffFileID && i < FileHeaderStruct::kOffFileID + 16;
    if (!inFileID) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_NE(after.substr(FileHeaderStruct::kOffFileID, 16),
            before.substr(FileHeaderStruct::kOffFileID, 16));
  const u32 fill = FileHeaderStruct::kSectorSize - FileHeaderStruct::kSize;
  EXPECT_EQ(after.substr(FileHeaderStruct::kSize, fill), std::string(fill, '\xFF'));
  EXPECT_EQ(after.substr(FileHeaderStruct::kSectorSize),
            before.substr(FileHeaderStruct::kSectorSize));

  const std::string target = Put(dir, "target", "");
  const RunResult r = RevertThroughTransferFile(dir, container, target);
  EXPECT_EQ(r.exitCode, 123) << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(target), plain);
}

}  // namespace
