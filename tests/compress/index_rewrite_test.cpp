// The index rewritten from the log list into a fresh buffer: the records per
// block, the order of the blocks, and the give-up on a full buffer.
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <tuple>
#include <vector>

#include "Compress/Format/FileStates.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/OptimizePartialHelper.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/support/LogLine.h"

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

// ---------------------------------------------------------------------------
// The rewrite of the index chain

namespace {

// Records the header writes the rewrite asks for; the test completes them.
class HeaderInstance : public LogMapInstance {
 public:
  int WriteHeader(FileRequest*, const FileHeaderStruct* header) override {
    firstIndexBlocks.push_back(header->FirstIndexBlockID());
    return 1;
  }
  std::vector<u32> firstIndexBlocks;
};

// The blocks of RewriteFixture and two index blocks, 4 and 5, in a container
// of six blocks.
struct ChainFixture : RewriteFixture {
  ChainFixture() {
    file->DiskFileSize = 512 + 6 * 4096;
    seg->IndexBlocks = {4, 5};
    seg->OptimizePartialHelper =
        new OptimizePartialHelper(&seg->LogList, &seg->ActiveWrites, "partial");
    seg->OptimizePartialHelper->pushCurrentBlockID(7);
    header.m_pFile = file;
    req.finst = &header;
  }
  HeaderInstance header;
};

const std::vector<Rec> kChainRecords = {
    {kHole, IndexLog::kLenFreeOrUnknown, 0, 0, 1},
    {1000, 50, 2, 0, 1},
    {kHole, 34, 2, 0, 0},
    {5000, 40, 2, 0, 0},
    {kHole, 44, 2, 0, 0},
    {2000, 50, 3, 0, 1},
    {kHole, static_cast<u32>(-48) & IndexLog::kLenMax, 3, 0, 0},
    {3000, 30, 3, 0, 0},
    {kHole, IndexLog::kLenFreeOrUnknown, 4, 0, 1},
    {kHole, IndexLog::kLenFreeOrUnknown, 5, 0, 1},
    {100000, 4096, 1, 1, 1},
};

TEST(IndexChainRewrite, DoneOrTruncatedChangesNothing) {
  for (const bool truncated : {false, true}) {
    ChainFixture f;
    f.seg->OptimizeRewriteIndexState = truncated ? 2 : 11;
    f.seg->indexJustTruncated = truncated ? 1 : 0;
    EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 1);
    EXPECT_EQ(f.seg->OptimizeRewriteIndexState, truncated ? 2u : 11u);
    EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{4, 5}));
    EXPECT_TRUE(f.seg->IndexBlockList.empty());
    EXPECT_EQ(f.seg->IndexData, nullptr);
  }
}

TEST(IndexChainRewrite, ARunningFlushParksTheRequest) {
  ChainFixture f;
  f.seg->OptimizeRewriteIndexState = 2;
  f.seg->FlushIndexActive = 1;
  const u32 refs = f.req.RefCount;
  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 0);
  ASSERT_EQ(f.seg->PendingFlushList.size(), 1u);
  EXPECT_EQ(f.req.RefCount, refs + 1);
  EXPECT_EQ(f.seg->IndexData, nullptr);
  EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{4, 5}));
  f.seg->PendingFlushList.clear();
  f.req.Release();
}

// A segment stopped on an error frees the new index blocks and the
// secondary buffers and takes the old chain back.
TEST(IndexChainRewrite, AStoppedSegmentCleansUp) {
  ChainFixture f;
  f.seg->OptimizeRewriteIndexState = 2;
  f.seg->LastBlockID = 3;
  f.seg->bStopOptimizeOnError = 1;
  f.seg->IndexBlocks = {10};
  f.seg->IndexBlockList = {4, 5};
  f.seg->IndexData = new u8[f.file->IndexDataSize]();
  f.seg->FlushIndexToSecondaryBuffer();
  ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 1u);
  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 1);
  EXPECT_TRUE(f.seg->secondaryIndexDataList.empty());
  EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{4, 5}));
  EXPECT_TRUE(f.seg->IndexBlockList.empty());
  EXPECT_TRUE(f.file->FreeBlockList.Contains(10));
  EXPECT_EQ(f.Block(10).BlockLength(), IndexLog::kLenFreeOrUnknown);
  EXPECT_EQ(f.seg->LastBlockID, kNone);
  EXPECT_EQ(f.seg->OptimizeRewriteIndexState, 11u);
}

// The engine's IndexOptimizeRequired answers 0, so the decision refuses
// whatever else the segment shows.
TEST(IndexChainRewrite, StateZeroRefuses) {
  struct Row {
    bool activeWrite;
    u32 lastBlock;
    bool rewriteState;
  } const rows[] = {
      {false, kNone, false}, {false, 2, false}, {false, kNone, true}, {true, 2, true}};
  for (const Row& row : rows) {
    ChainFixture f;
    if (row.activeWrite) f.seg->ActiveWrites.insert({100, LogIndexStruct{50, 50}});
    f.seg->LastBlockID = row.lastBlock;
    if (row.rewriteState) f.seg->IndexRewrite = new FileSegment::IndexRewriteState();
    EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 1);
    EXPECT_EQ(f.seg->OptimizeRewriteIndexState, 11u);
    EXPECT_EQ(f.seg->m_OptimizeFromIndex, 0u);
    EXPECT_EQ(f.seg->OptimizePartialHelper->_currentBlockID, 7u);
    EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{4, 5}));
  }
}

TEST(IndexChainRewrite, RewritesEveryBlockThenWaitsForTheFlush) {
  ChainFixture f;
  f.seg->OptimizeRewriteIndexState = 2;
  f.seg->LastStartBlockID = 3;
  f.seg->FirstIndexBlockID = 4;
  f.seg->IndexWriteBlockID = 5;
  // The flush that would take the buffer is inert: the rewrite waits.
  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 0);
  EXPECT_EQ(Records(*f.seg), kChainRecords) << ::testing::PrintToString(Records(*f.seg));
  EXPECT_EQ(f.seg->OptimizeRewriteIndexState, 4u);
  EXPECT_EQ(f.seg->LastBlockID, kNone);
  EXPECT_EQ(f.seg->LastStartBlockID, 7u);  // restored from the helper's stack
  EXPECT_EQ(f.seg->OptimizePartialHelper->_currentBlockID, kNone);
  EXPECT_EQ(f.seg->FirstIndexBlockID, kNone);
  EXPECT_EQ(f.seg->IndexWriteBlockID, kNone);
  EXPECT_TRUE(f.seg->IndexBlocks.empty());
  EXPECT_EQ(f.seg->IndexBlockList, (std::list<u32>{4, 5}));
  EXPECT_TRUE(f.seg->BlockLogMap.empty());
}

// An allocated data block without logs is closed before its free-block
// record; a write context that had users is replaced by a new one that keeps
// their count.
TEST(IndexChainRewrite, AnEmptyAllocatedBlockIsClosedFirst) {
  ChainFixture f;
  f.seg->AllocatedDataBlocksList.AddAllocatedBlock(0);
  f.seg->AllocWriteContext();
  f.seg->LogWriteContext->WriteBlockID = 0;
  f.seg->LogWriteContext->ActiveAccessCount = 2;
  f.seg->OptimizeRewriteIndexState = 2;
  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 0);
  EXPECT_EQ(Records(*f.seg), kChainRecords) << ::testing::PrintToString(Records(*f.seg));
  EXPECT_EQ(f.seg->AllocatedDataBlocksList.IsAllocatedBlock(0), 0);
  ASSERT_NE(f.seg->LogWriteContext, nullptr);
  EXPECT_EQ(f.seg->LogWriteContext->WriteBlockID, kNone);
  EXPECT_EQ(f.seg->LogWriteContext->ActiveAccessCount, 2u);
  f.seg->LogWriteContext->ActiveAccessCount = 0;
}

// Each time the buffer fills the rewrite waits; once the buffer has been
// taken it goes on where it stopped.
TEST(IndexChainRewrite, AFullBufferIsResumedWhereItStopped) {
  ChainFixture f;
  f.file->IndexDataSize = 128;
  f.seg->OptimizeRewriteIndexState = 2;
  std::vector<Rec> all;
  int waits = 0;
  while (f.seg->OptimizeRewriteIndexState == 2 && waits < 20) {
    EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 0);
    const std::vector<Rec> part = Records(*f.seg);
    all.insert(all.end(), part.begin(), part.end());
    f.seg->IndexDataPos = 0;  // the flush has taken the buffer
    ++waits;
  }
  EXPECT_GT(waits, 2);
  EXPECT_EQ(f.seg->OptimizeRewriteIndexState, 4u);
  // A block split over two buffers repeats no Start bit in the second.
  std::vector<Rec> expected = kChainRecords;
  EXPECT_EQ(all.size(), expected.size()) << ::testing::PrintToString(all);
  for (size_t i = 0; i < all.size() && i < expected.size(); ++i) {
    EXPECT_EQ(std::get<0>(all[i]), std::get<0>(expected[i])) << i;
    EXPECT_EQ(std::get<1>(all[i]), std::get<1>(expected[i])) << i;
    EXPECT_EQ(std::get<2>(all[i]), std::get<2>(expected[i])) << i;
  }
}

class IndexChainHeader : public ::testing::TestWithParam<int> {};

TEST_P(IndexChainHeader, TheHeaderNamesTheNewChainThenTheOldBlocksAreFreed) {
  LogMapTestLog log;
  ASSERT_TRUE(log.open());
  ChainFixture f;
  const bool succeed = GetParam() != 0;
  f.seg->OptimizeRewriteIndexState = 4;
  f.seg->FirstIndexBlockID = 10;
  f.seg->IndexBlocks = {10, 11};   // the new chain
  f.seg->IndexBlockList = {4, 5};  // the old one
  f.seg->LastIndexRewriteMaxBlockID = 8;
  f.Block(7).SetEndPosArraySize(2);
  f.Block(7).SetBlockLength(300);

  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 0);
  EXPECT_EQ(f.header.firstIndexBlocks, (std::vector<u32>{10}));
  EXPECT_EQ(f.file->header.FirstIndexBlockID(), 10u);
  EXPECT_EQ(f.seg->FirstIndexBlockID, kNone);
  EXPECT_EQ(f.req.State, CFS_FlushIndexUpdateHeader);

  f.req.IOSucceed = succeed ? 1 : 0;
  f.file->ResumePendingWriteHeader();
  EXPECT_EQ(f.seg->ProceedOptimizeIndex(&f.req), 1);
  EXPECT_EQ(f.seg->OptimizeRewriteIndexState, 11u);
  EXPECT_TRUE(f.seg->IndexBlockList.empty());
  if (succeed) {
    EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{10, 11}));
    EXPECT_TRUE(f.file->FreeBlockList.Contains(4));
    EXPECT_TRUE(f.file->FreeBlockList.Contains(5));
    EXPECT_FALSE(f.file->FreeBlockList.Contains(10));
    EXPECT_EQ(f.Block(4).Complete(), 1u);
    EXPECT_EQ(f.Block(4).BlockLength(), IndexLog::kLenFreeOrUnknown);
    EXPECT_EQ(f.seg->LastIndexRewriteMaxBlockID, 6u);
    EXPECT_EQ(f.Block(7).BlockLength(), 0u);  // beyond the container: cleared
    EXPECT_EQ(f.Block(7).EndPosArraySize(), 2u);
    EXPECT_EQ(f.seg->bStopOptimizeOnError, 0u);
    EXPECT_FALSE(log.Contains(MsgHead(1125, "LOGFS", "Error") + "ReWriteIndex Stop"));
  } else {
    EXPECT_TRUE(log.Contains(MsgHead(1125, "LOGFS", "Error") +
                             "ReWriteIndex Stop - Update Header Failed."));
    EXPECT_EQ(f.seg->bStopOptimizeOnError, 1u);
    EXPECT_EQ(f.seg->IndexBlocks, (std::set<u32>{4, 5}));  // the old chain is back
    EXPECT_TRUE(f.file->FreeBlockList.Contains(10));
    EXPECT_TRUE(f.file->FreeBlockList.Contains(11));
    EXPECT_FALSE(f.file->FreeBlockList.Contains(4));
    EXPECT_EQ(f.Block(10).Complete(), 1u);
    EXPECT_EQ(f.Block(7).BlockLength(), 300u);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, IndexChainHeader, ::testing::Values(1, 0));

}  // namespace
