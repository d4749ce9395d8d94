// The partial-block optimisation helper: batches over blocks, validity of the
// handed-out logs, the gear and its counters.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/OptimizePartialHelper.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFF;

// A finder that walks a fixed chain of blocks: after `from` comes `to`.
OptimizePartialHelper::BlockFinder Chain(std::map<u32, u32> next) {
  return [next](FileSegment*, u32 current) {
    const auto it = next.find(current);
    return it == next.end() ? kNone : it->second;
  };
}

std::vector<i64> Positions(const std::list<LogIndexStruct>& logs) {
  std::vector<i64> out;
  for (const LogIndexStruct& l : logs) out.push_back(l.Pos);
  return out;
}

class HelperTest : public ::testing::Test {
 protected:
  // The optimiser's counters start at 0, as in a fresh process; the scope
  // below gives the process's own back.
  void SetUp() override {
    gCounters.OptimizeBlockCount = 0;
    gCounters.OptimizeUsedRatioSum = 0.0f;
  }
  // count logs of 10 bytes from position start, in block `block`.
  void AddLogs(u32 block, i64 start, int count) {
    segment.LogList.GetBlock(block);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(segment.LogList.AddLog(start + 10 * i, 10, block, static_cast<u32>(16 + 26 * i)),
                1);
  }
  OptimizePartialHelper MakeHelper(OptimizePartialHelper::BlockFinder finder) {
    return OptimizePartialHelper(&segment.LogList, &segment.ActiveWrites, "partial",
                                 std::move(finder));
  }

  // Settings and counters that a case changes go back when it ends.
  EngineSettingsScope settings;
  FileSegment segment{nullptr, 0};
};

TEST_F(HelperTest, BatchesCarryPendingLogsIntoTheNextCall) {
  gCfgParams.OptimizePartialEnabled = 3;
  AddLogs(4, 0, 5);
  AddLogs(7, 1000, 3);
  OptimizePartialHelper helper(&segment.LogList, &segment.ActiveWrites, "partial",
                               Chain({{kNone, 4}, {4, 7}}));
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{0, 10, 20}));
  EXPECT_EQ(Positions(helper._pickedLogs), (std::vector<i64>{30, 40}));
  EXPECT_EQ(helper._currentBlockID, 4u);

  out.clear();
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{30, 40, 1000}));
  EXPECT_EQ(Positions(helper._pickedLogs), (std::vector<i64>{1010, 1020}));
  EXPECT_EQ(helper._currentBlockID, 7u);
  EXPECT_EQ(helper._rangeMap.size(), 6u);
  EXPECT_EQ((helper._rangeMap[{40, 10}].BlockID), 4u);
  EXPECT_EQ((helper._rangeMap[{1000, 10}].BlockID), 7u);
  EXPECT_EQ(gCounters.OptimizeBlockCount, 2u);
  EXPECT_FLOAT_EQ(gCounters.OptimizeUsedRatioSum, 2.0f);

  // The rest of block 7, then the finder has no further block.
  out.clear();
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{1010, 1020}));
  EXPECT_EQ(gCounters.OptimizeBlockCount, 2u);
}

// With the engine's settings a call hands out one log, and the gear never
// shifts, however many logs the examined blocks left unused.
TEST_F(HelperTest, ByDefaultOneLogPerCallAndNoGearShift) {
  AddLogs(4, 0, 5);
  auto helper = MakeHelper(Chain({{kNone, 4}}));
  gCounters.OptimizeBlockCount = 10;
  gCounters.OptimizeUsedRatioSum = 0.0f;  // every log unused
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{0}));
  EXPECT_FALSE(helper.m_LowGear);
  helper.m_LowGear = true;
  helper.adjustGear(&segment);
  EXPECT_TRUE(helper.m_LowGear);
}

TEST_F(HelperTest, LowGearAndAZeroLimit) {
  gCfgParams.OptimizePartialEnabled = 3;
  AddLogs(4, 0, 5);
  auto helper = MakeHelper(Chain({{kNone, 4}}));
  helper.m_LowGear = true;  // fewer than 10 blocks examined: the gear stays
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{0}));
  helper.getLogsToOptimize(&segment, out);
  EXPECT_EQ(Positions(out), (std::vector<i64>{0, 10}));

  gCfgParams.OptimizePartialEnabled = 0;
  auto idle = MakeHelper(Chain({{kNone, 4}}));
  idle.getLogsToOptimize(&segment, out);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(idle._currentBlockID, kNone);
}

// A block that records no logs is counted but adds nothing to the ratio; the
// engine's own finder, answering block 0 for ever, ends the call even when
// block 0 is cached (it would otherwise hand out nothing for ever).
TEST_F(HelperTest, EmptyCachedBlockOnTheConstantFinderEndsTheCall) {
  ASSERT_TRUE(FileReadCache.init(1u << 20, false));
  Cache::BufferHandler handler;
  ASSERT_TRUE(FileReadCache.allocBlock(&handler, 4096, 1));
  FileReadCache.setBlock(&handler, 4096, &segment, 0, false);
  ASSERT_NE(FileReadCache.getBlock(&segment, 0, 0), nullptr);
  segment.LogList.GetBlock(0);

  auto helper = MakeHelper(OptimizePartialHelper::BlockFinder());
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(helper._currentBlockID, 0u);
  EXPECT_EQ(gCounters.OptimizeBlockCount, 1u);
  EXPECT_EQ(gCounters.OptimizeUsedRatioSum, 0.0f);
  FileReadCache.destroy();
}

TEST_F(HelperTest, HandedOutLogsLoseTheirValidity) {
  gCfgParams.OptimizePartialEnabled = 10;
  AddLogs(4, 0, 3);
  segment.LogList.GetBlock(5);
  ASSERT_EQ(segment.LogList.AddLog(500, 0, 5, 16), 1);  // a zero-length log
  ASSERT_EQ(segment.LogList.AddLog(600, 10, 5, 16), 1);
  auto helper = MakeHelper(Chain({{kNone, 4}, {4, 5}}));
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);  // block 4 is not cached: the call ends
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(helper.checkLogIsValid(0, 10));
  EXPECT_FALSE(helper.checkLogIsValid(0, 11));  // never handed out

  helper.forgetLog(10, 10);
  EXPECT_FALSE(helper.checkLogIsValid(10, 10));
  helper.forgetLog(20, 11);  // not this length: nothing
  EXPECT_TRUE(helper.checkLogIsValid(20, 10));

  // No longer recorded by the log list.
  segment.LogList.RemoveLog(4, 30);
  EXPECT_FALSE(helper.checkLogIsValid(20, 10));

  helper.skipCurrentBlock();
  EXPECT_EQ(helper._currentBlockID, kNone);
  EXPECT_FALSE(helper.checkLogIsValid(0, 10));
  EXPECT_EQ((helper._rangeMap[{0, 10}].BlockID), kNone);

  // Block 5, through a helper of its own.
  auto second = MakeHelper(Chain({{kNone, 5}}));
  out.clear();
  second.getLogsToOptimize(&segment, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(second.checkLogIsValid(500, 0));
  EXPECT_TRUE(second.checkLogIsValid(600, 10));
  // A write in flight ending at 2000 and starting at 1000: after the open end
  // of the zero-length log, clear of [600, 610).
  segment.ActiveWrites.insert({2000, LogIndexStruct{1000, 1000}});
  EXPECT_FALSE(second.checkLogIsValid(500, 0));
  EXPECT_TRUE(second.checkLogIsValid(600, 10));
  // Only the first write ending after the position counts: one ending at 605
  // and starting at 604 overlaps [600, 610).
  segment.ActiveWrites.insert({605, LogIndexStruct{604, 1}});
  EXPECT_FALSE(second.checkLogIsValid(600, 10));
}

class GearTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

TEST_F(GearTest, ShiftsWithItsHysteresis) {
  struct Row {
    u32 blocks;
    float usedSum;
    u32 threshold;
    bool low;
    bool expectLow;
  } const rows[] = {
      {9, 0.0f, 50, true, true},                                // fewer than 10 blocks: no change
      {9, 10.0f, 50, false, false}, {10, 0.0f, 0, true, true},  // threshold 0: the logic is off
      {10, 5.0f, 50, false, false},                             // 50% unused: inside the band
      {10, 5.3f, 50, false, true},                              // 47% < 48: to low
      {10, 4.9f, 50, true, true},                               // 51% is not above 52
      {10, 4.7f, 50, true, false},                              // 53% > 52: to normal
      {10, 0.0f, 1, false, true},  // lower bound 4294967295: 100% is below it
      {10, 0.0f, 1, true, false},  // upper bound 3
  };
  FileSegment segment(nullptr, 0);
  for (const Row& row : rows) {
    gCounters.OptimizeBlockCount = row.blocks;
    gCounters.OptimizeUsedRatioSum = row.usedSum;
    gCfgParams.OptimizePartialGear = row.threshold;
    OptimizePartialHelper helper(&segment.LogList, &segment.ActiveWrites, "partial");
    helper.m_LowGear = row.low;
    helper.adjustGear(&segment);
    EXPECT_EQ(helper.m_LowGear, row.expectLow)
        << row.blocks << " " << row.usedSum << " " << row.threshold;
  }
}

TEST_F(GearTest, ShiftsAreLoggedAtLevel200) {
  FileSegment segment(nullptr, 0);
  OptimizePartialHelper helper(&segment.LogList, &segment.ActiveWrites, "partial");
  gCounters.OptimizeBlockCount = 10;
  gCounters.OptimizeUsedRatioSum = 7.5f;
  gCfgParams.OptimizePartialGear = 50;
  helper.adjustGear(&segment);  // 25% unused: to low, but below the group's level
  EXPECT_TRUE(helper.m_LowGear);
  EXPECT_EQ(TestDir::ReadFile(dir.file("Revert.log")).find("gear shift"), std::string::npos);

  gSysLog.ActivateLogGroup(LOGFS, LOG_INFO);
  helper.m_LowGear = false;
  helper.adjustGear(&segment);
  gCounters.OptimizeUsedRatioSum = 2.5f;  // 75% unused: back to normal
  helper.adjustGear(&segment);
  EXPECT_FALSE(helper.m_LowGear);
  const std::string log = TestDir::ReadFile(dir.file("Revert.log"));
  EXPECT_NE(log.find(MsgHead("LOGFS", "Info") +
                     "partial Optimization gear shift to low, average of 25.000000 "
                     "unused logs in block\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(MsgHead("LOGFS", "Info") +
                     "partial Optimization gear shift to normal, average of "
                     "75.000000 unused logs in block\n"),
            std::string::npos)
      << log;
}

}  // namespace
