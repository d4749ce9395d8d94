// The index rewritten from the log list into a fresh buffer: the records per
// block, the order of the blocks, and the give-up on a full buffer.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "Compress/Format/IndexLog.h"
#include "tests/compress/log_map_fixture.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFF;
constexpr i64 kHole = IndexLog::kFreeOrHolePos;

// One record: position, length, block id, transparent bit, start bit.
using Rec = std::tuple<i64, u32, u32, u32, u32>;

std::vector<Rec> Records(const FileSegment& seg) {
  std::vector<Rec> out;
  for (u32 at = 0; at < seg.IndexDataPos; at += IndexLog::kSize) {
    const IndexLog r = IndexLog::FromBytes(seg.IndexData + at);
    out.emplace_back(r.Pos(), r.Len(), r.BlockID(), r.TransparentLog(), r.Start());
  }
  return out;
}

// Blocks 0 to 3 of 4096 bytes. Block 0 has no entry; block 1 is transparent
// and wholly one log; block 2 holds two logs at block positions 16 and 116 of
// 50 and 40 bytes with BlockLength 200; in block 3 the second log starts
// inside the first one's bytes. Block 1 is the front allocated block.
struct RewriteFixture : LogMapFixture {
  RewriteFixture() {
    file->header.SetFileBlockSize(4096);
    file->DiskFileSize = 512 + 4 * 4096;
    AddBlockLog(1, 100000, 4096, 0);
    Block(1).SetTransparent(1);
    Block(1).SetBlockLength(4096);
    AddBlockLog(2, 1000, 50, 16);
    AddBlockLog(2, 5000, 40, 116);
    Block(2).SetBlockLength(200);
    AddBlockLog(3, 2000, 50, 16);
    AddBlockLog(3, 3000, 30, 50);
    Block(3).SetBlockLength(80);
    seg->AllocatedDataBlocksList.AddAllocatedBlock(1);
  }
  void AddBlockLog(u32 block, i64 pos, u32 len, u32 blockPos) {
    Block(block);
    ASSERT_EQ(seg->LogList.AddLog(pos, len, block, blockPos), 1);
  }
};

TEST(IndexRewrite, BlocksGiveLogsAndHolesInBlockOrder) {
  RewriteFixture f;
  u8* old = new u8[f.file->IndexDataSize]();
  f.seg->IndexData = old;
  f.seg->IndexDataPos = 48;
  f.seg->IndexWriteBlockID = 7;
  f.seg->IndexWriteBlockPos = 300;
  ASSERT_TRUE(f.seg->rewriteIndexToBuffer(&f.req));
  EXPECT_NE(f.seg->IndexData, old);  // the old buffer is freed (checked by the sanitizers)
  const u32 overlap = static_cast<u32>(-32 - 16) & IndexLog::kLenMax;  // 0x3FFFFD0
  EXPECT_EQ(Records(*f.seg), (std::vector<Rec>{
                                 {1000, 50, 2, 0, 1},
                                 {kHole, 34, 2, 0, 0},
                                 {5000, 40, 2, 0, 0},
                                 {kHole, 44, 2, 0, 0},
                                 {2000, 50, 3, 0, 1},
                                 {kHole, overlap, 3, 0, 0},
                                 {3000, 30, 3, 0, 0},
                                 {100000, 4096, 1, 1, 1},
                             }))
      << ::testing::PrintToString(Records(*f.seg));
  EXPECT_EQ(f.seg->IndexWriteBlockID, kNone);
  EXPECT_EQ(f.seg->IndexWriteBlockPos, 0u);
  EXPECT_EQ(f.seg->LastStartBlockID, kNone);
  EXPECT_EQ(f.seg->indexJustTruncated, 1);
  EXPECT_TRUE(f.seg->BlockLogMap.empty());
  EXPECT_FALSE(f.seg->LogList.isBlockInMap(0));  // the empty block is gone
  EXPECT_TRUE(f.seg->LogList.isBlockInMap(2));
}

TEST(IndexRewrite, AFullBufferGivesUpAndPutsEverythingBack) {
  RewriteFixture f;
  // Full once a record would leave less than the reserve (56 bytes) and one
  // block-info record for the allocated block: after the fourth record.
  f.file->IndexDataSize = 128;
  u8* old = new u8[128]();
  f.seg->IndexData = old;
  f.seg->IndexDataPos = 16;
  f.seg->LastStartBlockID = 9;
  f.seg->LastOptimizeStartBlockID = 8;
  f.seg->FlushNotIndexedBlocks = {9};
  f.seg->indexJustTruncated = 1;
  f.seg->IndexWriteBlockID = 7;
  EXPECT_FALSE(f.seg->rewriteIndexToBuffer(&f.req));
  EXPECT_EQ(f.seg->IndexData, old);
  EXPECT_EQ(f.seg->IndexDataPos, 16u);
  EXPECT_EQ(f.seg->LastStartBlockID, 9u);
  EXPECT_EQ(f.seg->LastOptimizeStartBlockID, 8u);
  EXPECT_EQ(f.seg->FlushNotIndexedBlocks, (std::set<u32>{9}));
  EXPECT_EQ(f.seg->indexJustTruncated, 1);
  EXPECT_EQ(f.seg->IndexWriteBlockID, 7u);
  EXPECT_TRUE(f.seg->BlockLogMap.empty());
  EXPECT_FALSE(f.seg->LogList.isBlockInMap(0));
  EXPECT_EQ(f.seg->LogList.GetLogCount(), 5u);

  // The next record written into the restored buffer keeps its Start rule.
  f.seg->AddIndexLog(&f.req, 0, 10, 9, 0);
  EXPECT_EQ(std::get<4>(Records(*f.seg)[1]), 0u);
}

}  // namespace
