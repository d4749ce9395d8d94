// The transparent hole tracker's plan: tracking the rewrite of the plain data
// (client writes raise the highest offset, logs must come block after block,
// a client log over the old plain data breaks the plan), the copy-down's
// start (only once every plain byte was rewritten and no write in flight
// touches the file's old range), the copy of full blocks down by the same gap,
// and the cut. All arithmetic is unsigned 32-bit.
#include <gtest/gtest.h>

#include <vector>

#include "Compress/Instance/TransparentHoleTracker.h"
#include "tests/support/OpenContainer.h"

namespace {

constexpr u32 kBs = 4096;

// A tracker of a file of `size` bytes that has rewritten all of it in the
// blocks after the index and been allowed to copy down.
struct Copying {
  explicit Copying(u32 size) : tracker(size, kBs, writes) {
    const u32 first = tracker.curBlock;
    tracker.logAdded(0, size / 2, first, true);
    tracker.logAdded(size / 2, size - size / 2, first + 1, true);
    EXPECT_TRUE(tracker.proceedToOptimizeFull());
  }
  ActiveWritesMap writes;
  TransparentHoleTracker tracker;
};

TEST(HoleTracker, LogsWhileTracking) {
  struct Case {
    const char* name;
    u32 pos, len, blockOffset;  // block = curBlock + blockOffset
    bool optimize;
    bool interrupted;
    u32 bytecount;
  };
  const Case cases[] = {
      {"optimising log in the current block", 0, 100, 0, true, false, 100},
      {"optimising log in the next block", 0, 100, 1, true, false, 100},
      {"optimising log two blocks on", 0, 100, 2, true, true, 0},
      {"client log over the old data", 9999, 10, 0, false, true, 0},
      {"client log past the old data", 10000, 10, 1, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveWritesMap writes;
    TransparentHoleTracker tracker(10000, kBs, writes);
    const u32 first = tracker.curBlock;
    tracker.logAdded(c.pos, c.len, first + c.blockOffset, c.optimize);
    EXPECT_EQ(tracker.interrupted, c.interrupted);
    EXPECT_EQ(tracker.bytecount, c.bytecount);
    EXPECT_EQ(tracker.curBlock,
              c.interrupted && c.blockOffset == 2 ? first : first + c.blockOffset);
  }
}

TEST(HoleTracker, TheCopyDownStartsOnlyWhenEverythingWasRewrittenAndNoWriteTouchesIt) {
  ActiveWritesMap writes;
  TransparentHoleTracker tracker(10000, kBs, writes);
  const u32 first = tracker.curBlock;
  tracker.logAdded(0, 6000, first, true);
  EXPECT_FALSE(tracker.proceedToOptimizeFull());  // not yet: asked again later
  EXPECT_FALSE(tracker.interrupted);
  tracker.logAdded(6000, 4000, first + 1, true);
  // A write whose end is 0 is passed over; the next one (ordered by end)
  // starts inside the old data and stops the plan.
  writes.insert({0, LogIndexStruct{0, 0}});
  writes.insert({20000, LogIndexStruct{9999, 10001}});
  EXPECT_FALSE(tracker.proceedToOptimizeFull());
  EXPECT_TRUE(tracker.interrupted);
  EXPECT_FALSE(tracker.shouldSkipOptimizePartial());

  ActiveWritesMap outside;
  outside.insert({30000, LogIndexStruct{10000, 20000}});
  TransparentHoleTracker clean(10000, kBs, outside);
  clean.logAdded(0, 10000, clean.curBlock, true);
  const u32 last = clean.curBlock;
  EXPECT_TRUE(clean.proceedToOptimizeFull());
  EXPECT_EQ(clean.phase, TransparentHoleTracker::PhaseCopying);
  EXPECT_EQ(clean.lastBlock, last);
  EXPECT_EQ(clean.blockGap, TransparentHoleTracker::_firstBlockAfterIndex(10000, kBs));
  EXPECT_EQ(clean.blockToStartOptimizeFull(), clean.blockGap);
  EXPECT_EQ(clean.curBlock, 0u);

  // An empty file has no limit: any write in flight stops it.
  ActiveWritesMap one;
  one.insert({1, LogIndexStruct{0, 1}});
  TransparentHoleTracker empty(0, kBs, one);
  EXPECT_FALSE(empty.proceedToOptimizeFull());
  EXPECT_TRUE(empty.interrupted);
}

TEST(HoleTracker, ClientWritesWhileTrackingAndCopying) {
  ActiveWritesMap writes;
  TransparentHoleTracker tracker(10000, kBs, writes);
  tracker.dataWritten(100, 50);
  tracker.dataWritten(0, 10);
  EXPECT_EQ(tracker.maxOffset, 150u);
  tracker.dataWritten(0xFFFFFFF0u, 0x20);  // wraps to 0x10: no raise
  EXPECT_EQ(tracker.maxOffset, 150u);

  Copying c(10000);
  c.tracker.maxOffset = 12 * kBs;
  const u32 edge = c.tracker.maxOffset - c.tracker.blockGap * kBs;
  c.tracker.dataWritten(edge, 1);
  EXPECT_FALSE(c.tracker.interrupted);
  c.tracker.dataWritten(edge + 1, 1);
  EXPECT_TRUE(c.tracker.interrupted);
}

TEST(HoleTracker, BlocksCopyDownByTheGapUntilTheCutMayCome) {
  Copying c(10000);
  TransparentHoleTracker& t = c.tracker;
  const u32 gap = t.blockGap;
  // Logs of the copy phase: the last block, or the one after it.
  t.logAdded(0, 1, t.lastBlock, false);
  t.logAdded(0, 1, t.lastBlock + 1, false);
  EXPECT_FALSE(t.interrupted);
  t.copiedFullBlock(gap + 5, 5);  // not the next destination
  EXPECT_TRUE(t.interrupted);

  Copying d(10000);
  TransparentHoleTracker& u = d.tracker;
  u.logAdded(0, 1, u.lastBlock + 1, false);
  u.maxOffset = 512 + u.lastBlock * kBs + 10;
  // The phase turns to copied one block before the last one is copied.
  for (u32 dest = 0; dest + gap <= u.lastBlock; ++dest) {
    EXPECT_FALSE(u.canTruncate());
    EXPECT_EQ(u.phase == TransparentHoleTracker::PhaseCopied, dest + gap == u.lastBlock) << dest;
    u.copiedFullBlock(dest + gap, dest);
    ASSERT_FALSE(u.interrupted) << dest;
  }
  EXPECT_EQ(u.curBlock + u.blockGap, u.lastBlock + 1);
  EXPECT_TRUE(u.canTruncate());
  EXPECT_EQ(u.offsetToTruncate(), u.maxOffset - gap * kBs);
  // A write in flight anywhere keeps the cut back.
  d.writes.insert({1, LogIndexStruct{0, 1}});
  EXPECT_FALSE(u.canTruncate());
  d.writes.clear();
  // After the copy every log breaks the plan, and so does a write into the
  // last block.
  u.dataWritten(512 + u.lastBlock * kBs, 1);
  EXPECT_TRUE(u.interrupted);
  EXPECT_FALSE(u.canTruncate());
}

TEST(HoleTracker, ABlockCopyWhileTrackingIsIgnored) {
  ActiveWritesMap writes;
  TransparentHoleTracker tracker(10000, kBs, writes);
  const u32 cur = tracker.curBlock;
  tracker.copiedFullBlock(7, 3);
  EXPECT_FALSE(tracker.interrupted);
  EXPECT_EQ(tracker.curBlock, cur);
  EXPECT_EQ(tracker.phase, TransparentHoleTracker::PhaseTracking);
}

TEST(HoleTracker, TheStorageSidesWritesReachTheTrackerOfTheirFile) {
  ActiveWritesMap writes;  // outlives the file, which deletes the tracker
  OpenContainer box;
  ASSERT_NE(box.file, nullptr);
  auto* tracker = new TransparentHoleTracker(100000, 61440, writes);
  box.file->holeTracker = tracker;
  TestRequest* req = box.Writer(CFS_None);
  const std::vector<u8> data(300, 0x41);
  box.storage.WriteFile(req, box.storage.storageHandle, 70000, 300, data.data());
  EXPECT_EQ(tracker->maxOffset, 70300u);
  // Only the low 32 bits of the position reach it (the write itself is
  // never delivered: the store stays small).
  box.storage.Defer(TestStorage::Op::Write);
  box.storage.WriteFile(req, box.storage.storageHandle, (i64{1} << 32) + 80000, 300, data.data());
  EXPECT_EQ(tracker->maxOffset, 80300u);
  box.storage.DropPending();
  box.storage.Defer(TestStorage::Op::Write, false);
}

}  // namespace
