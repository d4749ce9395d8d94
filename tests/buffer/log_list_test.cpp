// Log list: byte-exact packing of its records, the block bookkeeping, the
// lookups and range walk, the width checks and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/BlockInfoStruct.h"
#include "Buffer/BlockLogInfoStruct.h"
#include "Buffer/LogInfoStruct.h"
#include "Buffer/LogList.h"
#include "Utils/RevertInfo.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"

namespace {

// Copies the record's full size, so spare bits take part in the comparison as well as the fields.
template <typename R>
std::vector<u8> BytesOf(const R& r) {
  return std::vector<u8>(r.Bytes(), r.Bytes() + sizeof(R));
}

// ---------------------------------------------------------------------------
// Packing.

TEST(LogRecords, LogInfoStructBytes) {
  // The fields take 26 + 26 + 27 = 79 bits of the 80 in ten bytes, lowest bits first. Byte 3 shows
  // a shared byte: its low two bits are the top of BlockPos (3) and its high six the bottom of Len
  // (0x38), giving 0xE3.
  LogInfoStruct r;
  EXPECT_EQ(BytesOf(r), std::vector<u8>(10, 0));
  r.SetBlockPos(0x3123456);
  r.SetLen(0x2345678);
  r.SetBlockID(0x5ABCDEF);
  EXPECT_EQ(BytesOf(r),
            (std::vector<u8>{0x56, 0x34, 0x12, 0xE3, 0x59, 0xD1, 0xE8, 0xBD, 0x79, 0xB5}));
  EXPECT_EQ(r.BlockPos(), 0x3123456u);
  EXPECT_EQ(r.Len(), 0x2345678u);
  EXPECT_EQ(r.BlockID(), 0x5ABCDEFu);
  // Writing one field leaves the spare bit and the neighbours alone.
  r.Bytes()[6] |= 0x10;
  r.SetLen(0);
  EXPECT_EQ(BytesOf(r),
            (std::vector<u8>{0x56, 0x34, 0x12, 0x03, 0x00, 0x00, 0xF0, 0xBD, 0x79, 0xB5}));
  EXPECT_EQ(r.BlockPos(), 0x3123456u);
  EXPECT_EQ(r.BlockID(), 0x5ABCDEFu);
}

TEST(LogRecords, BlockInfoStructBytes) {
  BlockInfoStruct r;
  // Only the nine header bytes are compared; the 6-byte end position slots follow them, which puts
  // slot 2 at 9 + 2 x 6 = 21.
  EXPECT_EQ(std::vector<u8>(r.Bytes(), r.Bytes() + 9), std::vector<u8>(9, 0));
  r.SetVersion(1);
  r.SetIndexed(0);
  r.SetComplete(1);
  r.SetUnusedLogs(0x15);
  r.SetBlockLength(0x3ABCDEF);
  r.SetEndPosArraySize(6);
  r.SetLogCount(0x71234567);
  r.SetTransparent(1);
  r.Bytes()[26] = 0x50;  // spare top bits of slot 2
  r.SetEndPosArray(2, 0xABC12345678ull);
  // Byte 0 packs Version, Indexed and Complete in bits 0 to 2 and UnusedLogs above them: 10101 and
  // 101 make 0xAD. In the last byte the Transparent flag sits on top of the 31-bit LogCount, so
  // 0x71 becomes 0xF1.
  EXPECT_EQ(std::vector<u8>(r.Bytes(), r.Bytes() + 9),
            (std::vector<u8>{0xAD, 0xEF, 0xCD, 0xAB, 0x1B, 0x67, 0x45, 0x23, 0xF1}));
  // A slot uses 44 of its 48 bits. The last byte keeps the 5 written into its spare half beside
  // the top digit A of the value.
  EXPECT_EQ(std::vector<u8>(r.Bytes() + 21, r.Bytes() + 27),
            (std::vector<u8>{0x78, 0x56, 0x34, 0x12, 0xBC, 0x5A}));
  EXPECT_EQ(r.EndPosArray(2), 0xABC12345678ull);
  EXPECT_EQ(r.UnusedLogs(), 0x15u);
  EXPECT_EQ(r.BlockLength(), 0x3ABCDEFu);
  EXPECT_EQ(r.EndPosArraySize(), 6u);
  EXPECT_EQ(r.LogCount(), 0x71234567u);
  EXPECT_EQ(r.Transparent(), 1u);
}

TEST(LogRecords, BlockLogInfoStructBytesAndOrder) {
  BlockLogInfoStruct r(0xABC12345678ull, 0x5ABCDEF);
  // 44 bits of end position and 27 of block id leave one spare bit, the top bit of byte 8. Byte 5
  // holds the last digit of the one and the first of the other, 0xFA.
  EXPECT_EQ(BytesOf(r), (std::vector<u8>{0x78, 0x56, 0x34, 0x12, 0xBC, 0xFA, 0xDE, 0xBC, 0x5A}));
  EXPECT_EQ(r.EndPos(), 0xABC12345678ull);
  EXPECT_EQ(r.BlockID(), 0x5ABCDEFu);
  EXPECT_EQ(BytesOf(BlockLogInfoStruct()), std::vector<u8>(9, 0));

  BlockLogInfoCmp less;
  // The block id is compared before the end position, so the entries of one block lie together in
  // the set, sorted by end position. A set spare bit must not make two equal entries differ.
  EXPECT_TRUE(less(BlockLogInfoStruct(9, 1), BlockLogInfoStruct(5, 2)));
  EXPECT_TRUE(less(BlockLogInfoStruct(5, 2), BlockLogInfoStruct(9, 2)));
  BlockLogInfoStruct spare(5, 2);
  spare.Bytes()[8] |= 0x80;
  EXPECT_FALSE(less(spare, BlockLogInfoStruct(5, 2)));
  EXPECT_FALSE(less(BlockLogInfoStruct(5, 2), spare));
}

// LogCount shares its top byte with the Transparent flag, so a carry out of the count or a borrow
// below 0 would change the flag.
TEST(LogRecords, LogCountSaturatesBesideTransparent) {
  BlockInfoStruct r;
  r.SetTransparent(1);
  r.SetLogCount(BlockInfoStruct::kLogCountMax);
  r.RaiseLogCount();
  EXPECT_EQ(r.LogCount(), 0x7FFFFFFFu);
  EXPECT_EQ(r.Transparent(), 1u);
  r.SetLogCount(0);
  r.LowerLogCount();  // held at 0, never wrapping into the top bits
  EXPECT_EQ(r.LogCount(), 0u);
  EXPECT_EQ(r.Transparent(), 1u);
}

TEST(LogRecords, TextForms) {
  std::ostringstream os;
  LogInfoStruct l;
  l.SetBlockID(42);
  BlockInfoStruct b;
  b.SetVersion(1);
  b.SetBlockLength(77);
  os << l << '|' << BlockLogInfoStruct(123, 9) << '|' << b;
  // The expected text follows the operators exactly, including the missing separators between some
  // fields.
  EXPECT_EQ(os.str(), "BlockID=42|EndPos=123BlockID=9|ver=1BlockLength=77");
}

// ---------------------------------------------------------------------------
// Bookkeeping.

TEST(LogListBlocks, GetBlockCreatesZeroedEntryOnce) {
  LogList list;
  // isBlockInMap only looks, while GetBlock inserts a zeroed entry when there is none, so the
  // order of these calls matters.
  EXPECT_FALSE(list.isBlockInMap(5));
  BlockInfoStruct& b = list.GetBlock(5);
  EXPECT_EQ(std::vector<u8>(b.Bytes(), b.Bytes() + 9), std::vector<u8>(9, 0));
  EXPECT_EQ(list.GetBlockCount(), 1u);
  b.SetComplete(1);
  EXPECT_EQ(&list.GetBlock(5), &b);
  EXPECT_EQ(list.GetBlockCount(), 1u);
  EXPECT_EQ(list.IsBlockComplete(5), 1);
  // Empty means without logs; setting the Complete flag does not change that.
  EXPECT_TRUE(list.IsBlockEmpty(5));
  list.RemoveBlock(5);
  EXPECT_FALSE(list.isBlockInMap(5));
}

TEST(LogListBlocks, InlineSlotsThenOverflow) {
  LogList list;
  list.GetBlock(3);
  // The logs end at 100, 200 and so on up to 700. The first six end positions fill the block's own
  // slots and the seventh goes into the shared set.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(list.AddLog(i * 100, 100, 3, i * 150), 1);
  const BlockInfoStruct& b = list.GetBlock(3);
  EXPECT_EQ(b.EndPosArraySize(), 6u);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(b.EndPosArray(i), (i + 1) * 100u);
  EXPECT_EQ(list.GetBlockLogSetCount(), 1u);
  EXPECT_EQ((*list.BlockLogs().begin()).EndPos(), 700u);
  EXPECT_EQ(list.GetBlockLogCount(3), 7u);
  EXPECT_EQ(list.GetLogCount(), 7u);

  // An end position already in the log map changes nothing.
  EXPECT_EQ(list.AddLog(650, 50, 3, 0), 0);
  EXPECT_EQ(list.GetLogCount(), 7u);
  EXPECT_EQ(list.GetBlockLogCount(3), 7u);
  EXPECT_EQ(list.GetBlockLogSetCount(), 1u);
}

TEST(LogListBlocks, RemoveRefillsOrClosesInlineSlots) {
  LogList list;
  list.GetBlock(3);
  for (int i = 0; i < 8; ++i)
    list.AddLog(i * 100, 100, 3, i * 100);  // 100..600 inline, 700, 800 set
  // From slot 1 while the set has entries: its smallest end position moves in.
  list.RemoveLog(3, 200);
  const BlockInfoStruct& b = list.GetBlock(3);
  EXPECT_EQ(b.EndPosArraySize(), 6u);
  EXPECT_EQ(b.EndPosArray(1), 700u);
  EXPECT_EQ(list.GetBlockLogSetCount(), 1u);
  // From the set itself.
  list.RemoveLog(3, 800);
  EXPECT_EQ(list.GetBlockLogSetCount(), 0u);
  // Without set entries the later slots close up.
  list.RemoveLog(3, 100);
  EXPECT_EQ(b.EndPosArraySize(), 5u);
  std::vector<u64> slots;
  for (unsigned i = 0; i < b.EndPosArraySize(); ++i) slots.push_back(b.EndPosArray(i));
  EXPECT_EQ(slots, (std::vector<u64>{700, 300, 400, 500, 600}));
  EXPECT_EQ(list.GetBlockLogCount(3), 5u);
  EXPECT_EQ(list.GetLogCount(), 5u);

  std::list<LogIndexStruct> logs;
  EXPECT_EQ(list.RetrieveLogsFromBlock(3, logs), 5u);
  std::vector<i64> pos;
  for (const auto& l : logs) pos.push_back(l.Pos);
  // The logs come back in slot order, not sorted by position. Each is 100 long, so the slot values
  // 700, 300, 400, 500, 600 give these starts.
  EXPECT_EQ(pos, (std::vector<i64>{600, 200, 300, 400, 500}));
}

TEST(LogListBlocks, LogCountKeepsTransparentAndSaturates) {
  LogList list;
  BlockInfoStruct& b = list.GetBlock(1);
  b.SetTransparent(1);
  b.SetLogCount(BlockInfoStruct::kLogCountMax);
  // The log itself is accepted although the count is already at its maximum; only the counter
  // stands still.
  ASSERT_EQ(list.AddLog(0, 10, 1, 0), 1);
  EXPECT_EQ(list.GetBlockLogCount(1), 0x7FFFFFFFu);
  EXPECT_EQ(list.GetBlock(1).Transparent(), 1u);
  list.GetBlock(1).SetLogCount(0);
  // The count was forced to 0 while the log is still there, so removing it asks for a decrement
  // that must be held at 0.
  list.RemoveLog(1, 10);
  EXPECT_EQ(list.GetBlockLogCount(1), 0u);
  EXPECT_EQ(list.GetBlock(1).Transparent(), 1u);
}

TEST(LogListBlocks, ListingsWithOverlappingEndOfFileLog) {
  LogList list;
  list.GetBlock(4);
  ASSERT_EQ(list.AddLog(0, 50, 4, 500), 1);
  ASSERT_EQ(list.AddLog(50, 50, 4, 0), 1);
  // A zero-length log at 100 cannot go in: end position 100 is taken. The
  // owner records it as the overlapping end-of-file log.
  EXPECT_EQ(list.AddLog(100, 0, 4, 950), 0);
  EXPECT_EQ(list.GetLogCount(), 2u);
  // These three fields stand in for the log that the map cannot hold. The block's count is raised
  // by hand as well, because the refused AddLog did not do so.
  list.OverlapEndOfFilePos = 100;
  list.OverlapEndOfFileBlockID = 4;
  list.OverlapEndOfFileBlockPos = 950;
  list.GetBlock(4).RaiseLogCount();

  i64 pos = 0;
  // Starts at 1 so that the zero length below shows the call wrote it. The overlapping log is
  // reported ahead of the two stored ones.
  u32 len = 1;
  EXPECT_EQ(list.GetBlockLogFirst(4, pos, len), 1);
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(len, 0u);

  std::map<u32, LogIndexStruct> byPos;
  // This map is keyed by the position inside the block, so the log at file position 0 appears
  // under 500 and the one at 50 under 0.
  list.GetBlockLog(4, byPos);
  ASSERT_EQ(byPos.size(), 3u);
  EXPECT_EQ(byPos[0].Pos, 50);
  EXPECT_EQ(byPos[500].Pos, 0);
  EXPECT_EQ(byPos[500].Len, 50u);
  EXPECT_EQ(byPos[950].Pos, 100);
  EXPECT_EQ(byPos[950].Len, 0u);

  std::list<LogIndexStruct> logs;
  EXPECT_EQ(list.RetrieveLogsFromBlock(4, logs), 3u);  // UnusedLogs + LogCount
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs.front().Pos, 100);
  EXPECT_EQ(logs.front().Len, 0u);

  EXPECT_TRUE(list.CheckIfLogIsInBlock(100, 0, 4));
  EXPECT_TRUE(list.CheckIfLogIsInBlock(0, 50, 9));  // the block id is not compared
  // The first call fails because no log ends at 40. The second finds the log ending at 50 but its
  // start is 0 and not 10, so matching the end alone is not enough.
  EXPECT_FALSE(list.CheckIfLogIsInBlock(0, 40, 4));
  EXPECT_FALSE(list.CheckIfLogIsInBlock(10, 40, 4));

  list.Clear();
  // All ones marks that no block has an overlapping log; block id 0 would be a valid id.
  EXPECT_EQ(list.OverlapEndOfFileBlockID, 0xFFFFFFFFu);
  EXPECT_EQ(list.OverlapEndOfFilePos, 0);
  EXPECT_EQ(list.GetLogCount() + list.GetBlockCount() + list.GetBlockLogSetCount(), 0u);
  EXPECT_EQ(list.GetBlockLogFirst(4, pos, len), 0);
}

// ---------------------------------------------------------------------------
// Width checks: wider values never reach the packed fields.

TEST(LogListWidths, FitsFunctions) {
  EXPECT_TRUE(LogList::FitsPos(0));
  EXPECT_TRUE(LogList::FitsPos((i64(1) << 44) - 1));
  EXPECT_FALSE(LogList::FitsPos(i64(1) << 44));
  EXPECT_FALSE(LogList::FitsPos(-1));
  EXPECT_TRUE(LogList::FitsLen((1u << 26) - 1));
  EXPECT_FALSE(LogList::FitsLen(1u << 26));
  EXPECT_FALSE(LogList::FitsBlockPos(1u << 26));
  EXPECT_FALSE(LogList::FitsBlockLength(1u << 26));
  EXPECT_TRUE(LogList::FitsBlockID((1u << 27) - 1));
  EXPECT_FALSE(LogList::FitsBlockID(1u << 27));
  EXPECT_FALSE(LogList::FitsEndPos(u64(1) << 44));
  EXPECT_TRUE(LogList::FitsLog((i64(1) << 44) - 10, 9, 1, 1));
  EXPECT_FALSE(LogList::FitsLog((i64(1) << 44) - 10, 10, 1, 1));  // the end does not fit
}

TEST(LogListWidths, AddLogRefusesWhatDoesNotFit) {
  LogList list;
  list.GetBlock(1);
  const i64 top = i64(1) << 44;
  // The second row has a start and a length that fit separately, but their sum, 2^44 + 1, does
  // not, so the end needs its own check.
  struct Case {
    i64 pos;
    u32 len, block, blockPos;
  } cases[] = {
      {top, 1, 1, 0},       // position
      {top - 1, 2, 1, 0},   // end position
      {0, 1u << 26, 1, 0},  // length
      {0, 1, 1u << 27, 0},  // block id
      {0, 1, 1, 1u << 26},  // block position
      {-5, 1, 1, 0},        // negative position
  };
  for (const Case& c : cases) EXPECT_EQ(list.AddLog(c.pos, c.len, c.block, c.blockPos), 0);
  EXPECT_EQ(list.GetLogCount(), 0u);
  EXPECT_EQ(list.GetBlockLogCount(1), 0u);
  // A log for a block without an entry is refused too.
  EXPECT_EQ(list.AddLog(0, 1, 2, 0), 0);
  EXPECT_FALSE(list.isBlockInMap(2));
  // A wide end position is never matched against cut-down slots.
  list.AddLog(0, 1, 1, 0);
  // Cut to 44 bits this value would be 1, the end position of the log just added, and the wrong
  // log would be taken from the block.
  list.RemoveLogFromBlock(1, (u64(1) << 44) + 1);
  EXPECT_EQ(list.GetBlock(1).EndPosArraySize(), 1u);
  EXPECT_EQ(list.GetBlockLogCount(1), 1u);
}

// ---------------------------------------------------------------------------
// Lookups.

TEST(LogListFind, FindLog) {
  LogList list;
  int notFound = 0;
  i64 pos = 0;
  u32 len = 0, block = 0, blockPos = 0;
  EXPECT_EQ(list.FindLog(0, 100, notFound, pos, len, block, blockPos), 0);
  // When nothing is found the flag is set and the output values are filled with all ones instead
  // of keeping their old contents.
  EXPECT_EQ(notFound, 1);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(len, 0xFFFFFFFFu);
  EXPECT_EQ(block, 0xFFFFFFFFu);
  EXPECT_EQ(blockPos, 0xFFFFFFFFu);

  list.GetBlock(1);
  list.AddLog(100, 100, 1, 7);
  list.AddLog(200, 50, 1, 8);
  // The log that ends at 200 is not the answer for 200; the next one is.
  EXPECT_EQ(list.FindLog(200, 0, notFound, pos, len, block, blockPos), 1);
  EXPECT_EQ(notFound, 0);
  EXPECT_EQ(pos, 200);
  EXPECT_EQ(len, 50u);
  EXPECT_EQ(blockPos, 8u);
  EXPECT_EQ(list.FindLog(150, 0, notFound, pos, len, block, blockPos), 1);
  EXPECT_EQ(pos, 100);
  // A return of 1 does not mean that the log covers the position: before the first log, or in a
  // gap, the following one is returned, so the caller has to compare the position.
  EXPECT_EQ(list.FindLog(0, 0, notFound, pos, len, block, blockPos), 1);  // the next log
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(list.FindLog(-3, 0, notFound, pos, len, block, blockPos), 1);
  EXPECT_EQ(pos, 100);
  // 250 is where the last log ends, and ends are exclusive, so there is neither a covering log nor
  // a following one.
  EXPECT_EQ(list.FindLog(250, 0, notFound, pos, len, block, blockPos), 0);
}

class RangeTest : public ::testing::Test {
 protected:
  // The layout leaves a gap from 300 to 350, a zero-length log alone at 350, and two logs that
  // start at 400 but end at 400 and 450, which is why both can be stored.
  void SetUp() override {
    list.GetBlock(1);
    list.GetBlock(2);
    ASSERT_EQ(list.AddLog(100, 100, 1, 0), 1);    // A [100, 200)
    ASSERT_EQ(list.AddLog(200, 100, 1, 100), 1);  // B [200, 300)
    ASSERT_EQ(list.AddLog(350, 0, 2, 5), 1);      // Z0, zero length at 350
    ASSERT_EQ(list.AddLog(400, 0, 2, 6), 1);      // Z1, zero length at 400
    ASSERT_EQ(list.AddLog(400, 50, 2, 7), 1);     // C [400, 450)
  }
  LogList list;
};

// The rows follow one rule: a log is taken when it ends after the start and begins before the end
// of the range. The zero-length log at 350 is thus found from 340, but not from 350, where its end
// is no longer above the start.
TEST_F(RangeTest, FindLogRangeTable) {
  struct Case {
    const char* what;
    i64 start, end;
    std::vector<std::pair<i64, u32>> expect;  // (key, Len)
  } cases[] = {
      {"inside one log", 150, 160, {{100, 100}}},
      {"gap between logs", 300, 340, {}},
      {"ends where a log begins", 120, 200, {{100, 100}}},
      {"empty range inside a log", 150, 150, {{100, 100}}},
      {"empty range at a log's first byte", 200, 200, {}},
      {"tail of one log and gap", 250, 350, {{200, 100}}},
      {"zero-length log inside", 340, 360, {{350, 0}}},
      {"zero-length log at the start", 350, 360, {}},
      {"same position: smaller end keeps the key", 390, 410, {{400, 0}}},
      {"everything", 0, 1000, {{100, 100}, {200, 100}, {350, 0}, {400, 0}}},
      {"after the last log", 460, 500, {}},
      {"negative start", -10, 150, {{100, 100}}},
  };
  for (const Case& c : cases) {
    std::map<i64, FindLogInfoStruct> found;
    list.FindLogRange(c.start, c.end, found);
    std::vector<std::pair<i64, u32>> got;
    for (const auto& [key, info] : found) {
      EXPECT_EQ(info.Pos, key) << c.what;
      got.emplace_back(key, info.Len);
    }
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

TEST_F(RangeTest, ExistingKeysAndValues) {
  std::map<i64, FindLogInfoStruct> found;
  FindLogInfoStruct keep;
  keep.Pos = 100;
  keep.Len = 1;
  found[100] = keep;
  // The result map is added to, not replaced. For 400 the entry is the zero-length log with block
  // position 6, since it comes first in end order and the log behind it finds the key taken.
  list.FindLogRange(100, 450, found);
  EXPECT_EQ(found[100].Len, 1u);  // a key already in the map keeps its entry
  EXPECT_EQ(found[200].BlockID, 1u);
  EXPECT_EQ(found[200].BlockPos, 100u);
  EXPECT_EQ(found[400].BlockPos, 6u);
}

TEST_F(RangeTest, GetLogRangeCount) {
  // Logs are counted rather than start positions, so the two at 400 make five where FindLogRange
  // returns four keys. With a limit of 2 the count stops at 3, enough to tell the caller that the
  // limit was passed.
  EXPECT_EQ(list.GetLogRangeCount(0, 1000, 10), 5u);
  EXPECT_EQ(list.GetLogRangeCount(0, 1000, 2), 3u);
  EXPECT_EQ(list.GetLogRangeCount(300, 340, 2), 0u);
  EXPECT_EQ(list.GetLogRangeCount(460, 500, 2), 0u);
}

// ---------------------------------------------------------------------------
// The report.

std::string Report(LogList& list, u32 first, u32 block) {
  std::FILE* f = std::tmpfile();
  _revert_info info{first, block, f};
  list.PrintLogToScreen(info);
  std::string out;
  // The stream was written to and is now read, and C requires a repositioning call between the
  // two; this one also goes back to the first byte.
  std::rewind(f);
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.GetBlock(1).SetBlockLength(300);
    list.GetBlock(7).SetComplete(1);
    list.AddLog(0, 100, 1, 0);
    list.AddLog(100, 200, 1, 100);
    // The position is above 32 bits, so a report that cut it down would not match the expected
    // text.
    list.AddLog(5000000000LL, 10, 7, 3);
  }
  LogList list;
  // The expected rows spell out the column padding, and the log rows come in the order of their
  // end positions.
  const std::string logA =
      "\t\tPos=           0 Len=     100 BlockID=       1 BlockPos=       0 EndPos=         100\n";
  const std::string logB =
      "\t\tPos=         100 Len=     200 BlockID=       1 BlockPos=     100 EndPos=         300\n";
  const std::string logC =
      "\t\tPos=  5000000000 Len=      10 BlockID=       7 BlockPos=       3 EndPos=  5000000010\n";
  const std::string block1 =
      "\t\tBlockID=       1 Complete=0 Indexed=0 Version=0 BlockLength=     300 "
      "UnusedLogs=       0 LogCount=     2\n";
  const std::string block7 =
      "\t\tBlockID=       7 Complete=1 Indexed=0 Version=0 BlockLength=       0 "
      "UnusedLogs=       0 LogCount=     1\n";
};

TEST_F(ReportTest, Everything) {
  EXPECT_EQ(Report(list, kRevertInfoAll, kRevertInfoAll),
            "\tLog Info Map of 3 logs:\n" + logA + logB + logC + "\tBlock Info Map of 2 blocks:\n" +
                block1 + block7);
}

TEST_F(ReportTest, CountsOnly) {
  EXPECT_EQ(Report(list, kRevertInfoCountsOnly, kRevertInfoCountsOnly),
            "\tLog Info Map of 3 logs\n\tBlock Info Map of 2 blocks\n");
}

TEST_F(ReportTest, OneBlock) {
  // With the counts-only value as first selector and a block number as second, just the logs and
  // the entry of that block are listed.
  EXPECT_EQ(Report(list, kRevertInfoCountsOnly, 7),
            "\tLog Info Map for block 7:\n" + logC + "\tBlock 7 Info Map:\n" + block7);
  // Any other first selector lists everything under the block's headers.
  EXPECT_EQ(Report(list, 3, 7), "\tLog Info Map for block 7:\n" + logA + logB + logC +
                                    "\tBlock 7 Info Map:\n" + block1 + block7);
}

// Without a stream the report goes nowhere: not to the standard streams in
// its place, and the list reports as before afterwards.
TEST_F(ReportTest, NoStreamWritesNowhere) {
  _revert_info info{kRevertInfoAll, kRevertInfoAll, nullptr};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  list.PrintLogToScreen(info);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A normal report afterwards shows that the call without a stream left nothing behind in the
  // list.
  EXPECT_EQ(Report(list, kRevertInfoCountsOnly, kRevertInfoCountsOnly),
            "\tLog Info Map of 3 logs\n\tBlock Info Map of 2 blocks\n");
}

// The trace dump: one detail record per log and per block at LOGBUF 200 with
// detailed points on, and none below that level or with option bit 4 (no
// log-list dump).
TEST_F(ReportTest, TraceDumpHasOneRecordPerLogAndBlock) {
  struct Setting {
    const char* levels;
    int options;
    size_t records;
  } settings[] = {{"LOGBUF=200", 2, 5}, {"LOGBUF=199", 2, 0}, {"LOGBUF=200", 2 | 4, 0}};
  // Five records are three logs plus two blocks. The second setting is one below the level needed,
  // and the third adds bit 4 to otherwise sufficient settings.
  for (const Setting& setting : settings) {
    SCOPED_TRACE(std::string(setting.levels) + " " + std::to_string(setting.options));
    // A new shared memory area for each setting keeps the records of one round out of the next.
    TestShm shm(TraceDecoder::kRecordArea + 100000);
    ASSERT_NE(shm.bytes(), nullptr);
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   setting.levels, 3),
              1);
    SeqTracerDefs::SequenceTraceLevel = setting.options;
    list.PrintLog();
    TraceDecoder d;
    ASSERT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
    std::vector<std::string> dumped;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
      const TracePointLine* point = d.Point(static_cast<int>(r.id));
      // Records whose trace point is unknown or has no format text are not detail lines and would
      // spoil the count.
      if (point != nullptr && !point->format.empty()) dumped.push_back(d.Render(r));
    }
    // The tracer and its option word are global, so they are put back before the size check below,
    // which returns from the test when it fails.
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
    ASSERT_EQ(dumped.size(), setting.records);
    if (setting.records == 0) continue;
    // Indexes 0 to 2 are the logs in end order and 3 and 4 the blocks, so these checks cover the
    // first log, the last log and the last block.
    EXPECT_EQ(dumped[0], "Pos=0 Len=100 EndPos=100 BlockID=1 BlockPos=0");
    EXPECT_EQ(dumped[2], "Pos=5000000000 Len=10 EndPos=5000000010 BlockID=7 BlockPos=3");
    EXPECT_EQ(dumped[4],
              "BlockID=7 Complete=1 Indexed=0 Version=0 BlockLength=0 UnusedLogs=0 LogCount=1 "
              "Transparent=0");
  }
}

}  // namespace
