// The rewrite bucket of heavily logged client blocks and its cancel rule.
#include <gtest/gtest.h>

#include "Compress/Segment/FileSegment.h"
#include "tests/compress/segment_fixture.h"

namespace {

constexpr i64 kBlock = 32768;

// Enters `count` 100-byte logs into client block `cb` of the segment's log
// list, starting at byte `from` of the block.
void FillLogs(FileSegment& s, u32 cb, u32 count, i64 from = 0) {
  s.LogList.GetBlock(1);
  for (u32 i = 0; i < count; ++i) s.LogList.AddLog(cb * kBlock + from + i * 100, 100, 1, i * 116);
}

}  // namespace

TEST(RewriteBucketTest, SmallLogToListedBlockChangesNothing) {
  FileSegment s(nullptr, 0);
  s.RewriteBucketBlocks.insert(2);
  FillLogs(s, 2, 3);
  s.CheckOptimizeRewriteBucket(2 * kBlock + 1000, 100);
  EXPECT_EQ(s.RewriteBucketBlocks.count(2), 1u);
}

TEST(RewriteBucketTest, InsertAndErase) {
  FileSegment s(nullptr, 0);
  FillLogs(s, 1, 31);
  s.LogList.AddLog(kBlock + 4000, 2000, 1, 0);  // the 32nd log
  s.CheckOptimizeRewriteBucket(kBlock + 4000, 2000);
  EXPECT_EQ(s.RewriteBucketBlocks.count(1), 1u);

  // A listed block with fewer logs leaves the set on a share of 1024 or more.
  FileSegment t(nullptr, 0);
  t.RewriteBucketBlocks.insert(1);
  FillLogs(t, 1, 5);
  t.CheckOptimizeRewriteBucket(kBlock + 5000, 1024);
  EXPECT_EQ(t.RewriteBucketBlocks.count(1), 0u);
  // With a share of 1023 it would have stayed.
  t.RewriteBucketBlocks.insert(1);
  t.CheckOptimizeRewriteBucket(kBlock + 5000, 1023);
  EXPECT_EQ(t.RewriteBucketBlocks.count(1), 1u);
}

TEST(RewriteBucketTest, LogCountsForTheBlockOfItsEnd) {
  struct Case {
    i64 pos;
    u32 len;
    u32 block;  // the block that the check looks at
    bool listedStays;
  } cases[] = {
      // starts in block 3, ends in block 4 with 100 bytes there: a small share
      {4 * kBlock - 1900, 2000, 4, true},
      // starts in block 3, ends in block 4 with 1100 bytes there
      {4 * kBlock - 900, 2000, 4, false},
      // ends exactly at the end of block 4: counts for block 5, share 0
      {5 * kBlock - 2000, 2000, 5, true},
  };
  for (const Case& c : cases) {
    FileSegment s(nullptr, 0);
    s.RewriteBucketBlocks.insert(c.block);
    s.CheckOptimizeRewriteBucket(c.pos, c.len);
    EXPECT_EQ(s.RewriteBucketBlocks.count(c.block) == 1, c.listedStays) << c.pos;
  }
}

TEST(RewriteBucketTest, ClearUpperBound) {
  FileSegment s(nullptr, 0);
  for (u32 b = 0; b < 9; ++b) s.RewriteBucketBlocks.insert(b);
  s.ClearOptimizeRewriteBucketUperbound(kBlock * 5);
  EXPECT_EQ(s.RewriteBucketBlocks.size(), 6u);
  EXPECT_EQ(*s.RewriteBucketBlocks.rbegin(), 5u);
  FileSegment empty(nullptr, 0);
  empty.ClearOptimizeRewriteBucketUperbound(0);
  EXPECT_TRUE(empty.RewriteBucketBlocks.empty());
}

TEST(RewriteBucketTest, CancelOnOverlappingActiveWrite) {
  struct Case {
    i64 pos;
    i64 end;
    u32 state;
  } cases[] = {
      {3 * kBlock - 10, 3 * kBlock, 2},      // ends exactly at blockStart
      {3 * kBlock - 10, 3 * kBlock + 1, 4},  // one byte later
      {4 * kBlock, 4 * kBlock + 10, 2},      // starts at blockEnd
  };
  for (const Case& c : cases) {
    FileSegment s(nullptr, 0);
    s.OptimizeRewriteBlockID = 3;
    s.OptimizeRewriteState = 2;
    s.ActiveWrites.insert({c.end, LogIndexStruct{c.pos, static_cast<u32>(c.end - c.pos)}});
    s.CheckOptimizeRewriteBucketCancel();
    EXPECT_EQ(s.OptimizeRewriteState, c.state) << c.end;
  }
  // Not under way: nothing.
  FileSegment idle(nullptr, 0);
  idle.OptimizeRewriteBlockID = 3;
  idle.ActiveWrites.insert({3 * kBlock + 1, LogIndexStruct{3 * kBlock, 1}});
  idle.CancelAndClearOptimizeRewriteBucketUperbound(0);
  EXPECT_EQ(idle.OptimizeRewriteState, 0u);
}

TEST(RewriteBucketTest, ReadSideCancel) {
  FileSegment s(nullptr, 0);
  SegmentTestRequest request;
  request.OriginalOperation = 8;
  EXPECT_EQ(s.IsReadOptimizeRewriteBucketCancel(&request), 0);
  s.OptimizeRewriteState = 4;
  EXPECT_EQ(s.IsReadOptimizeRewriteBucketCancel(&request), 1);
  EXPECT_EQ(s.OptimizeRewriteState, 2u);
  EXPECT_EQ(request.RestartRead, 1u);
  s.removeBlockFromReadCache(&request);  // no optimizer helper: nothing
}
