// The log map: logs entered over older logs (every overlap case), end-of-file
// marks, holes, free-block items, freed blocks, stale reads, the width checks
// on damaged input, the index buffer overrun and the copy out of cache pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Compress/Format/IndexLog.h"
#include "Buffer/PagePool.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/support/LogLine.h"

namespace {

// Feeds items one at a time into a segment's log map, through f.Log or AddLog, and compares the
// whole resulting list with the expected one. A LogTuple reads as file position, length, block,
// position inside the block. Beside the list, the tests check the state that must move with it:
// log, unused and length counts per block, the segment's totals, the free lists, the end-of-file
// mark and the file size. These build up from call to call, so the order of calls inside a test
// matters and each case starts from a fresh fixture. CacheLogCopy is tested apart, on page chains
// built in memory.
constexpr i64 kFreeOrHole = 0x1FFFFFFFFFFFFFFF;
// Stands for "no block" in the segment's block id fields, such as LastWriteBlockID and
// EndOfFileBlockID. Block 0 would not do as the empty value, because it looks like an ordinary id.
constexpr u32 kNone = 0xFFFFFFFF;

// The new log cuts [0, 1000) into [0, 100) and [200, 1000), so one log becomes three. The right
// piece still lies where it was first written: its block position is 16 for the header plus the
// 200 bytes skipped, 216.
TEST(LogMap, LogInsideOldLogSplitsIt) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 1000, 5), 1);
  EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 1000, 5, 16}}));
  EXPECT_EQ(f.seg->LogCount, 1u);
  ASSERT_EQ(f.Log(100, 100, 6), 1);
  EXPECT_EQ(AllLogs(f.seg->LogList),
            (std::vector<LogTuple>{{0, 100, 5, 16}, {100, 100, 6, 16}, {200, 800, 5, 216}}));
  EXPECT_EQ(f.seg->LogCount, 3u);
  // Block 5 lost 100 bytes in its middle, which counts as one unused log, while its own log count
  // rises to 2 because both remaining pieces refer to it.
  EXPECT_EQ(f.Block(5).UnusedLogs(), 1u);
  EXPECT_EQ(f.Block(5).LogCount(), 2u);
  EXPECT_EQ(f.seg->UnusedLog, 1u);
  EXPECT_EQ(f.file->m_FileSize, 1000);
  // A log takes a 16 byte header and its data in the block: 16 + 100 = 116.
  EXPECT_EQ(f.Block(6).BlockLength(), 116u);
  EXPECT_EQ(f.seg->LastWriteBlockID, 6u);
  EXPECT_TRUE(f.seg->PartialFreeLogBlocks.Contains(5));
}

// The four overlap cases and their neighbours, each from a fresh map.
TEST(LogMap, OverlapCasesTable) {
  struct Old {
    i64 pos;
    u32 len;
    u32 block;
  };
  // Block positions in the expected lists follow from the order of writing. In the first case
  // block 1 holds 16 + 100 bytes, then a second header, so the second log's data starts at 132;
  // cutting its first 30 bytes moves that to 162. A log cut only at its end keeps its block
  // position.
  struct Case {
    const char* name;
    std::vector<Old> old;
    i64 pos;
    u32 len;
    std::vector<LogTuple> after;
    u32 logCount;
  } cases[] = {
      {"cuts both neighbours",
       {{0, 100, 1}, {120, 180, 1}},
       50,
       100,
       {{0, 50, 1, 16}, {50, 100, 9, 16}, {150, 150, 1, 132 + 30}},
       3},
      {"ends where the old starts",
       {{100, 100, 1}},
       0,
       100,
       {{0, 100, 9, 16}, {100, 100, 1, 16}},
       2},
      {"starts where the old ends", {{0, 100, 1}}, 100, 50, {{0, 100, 1, 16}, {100, 50, 9, 16}}, 2},
      {"covers exactly", {{100, 100, 1}}, 100, 100, {{100, 100, 9, 16}}, 1},
      {"covers the start", {{100, 100, 1}}, 50, 100, {{50, 100, 9, 16}, {150, 50, 1, 66}}, 2},
      {"covers the end", {{100, 100, 1}}, 150, 100, {{100, 50, 1, 16}, {150, 100, 9, 16}}, 2},
      {"covers several",
       {{0, 10, 1}, {10, 10, 2}, {20, 10, 1}, {30, 10, 3}},
       5,
       30,
       {{0, 5, 1, 16}, {5, 30, 9, 16}, {35, 5, 3, 16 + 5}},
       3},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    for (const Old& o : c.old) ASSERT_EQ(f.Log(o.pos, o.len, o.block), 1) << c.name;
    // Block 9 is used by none of the old logs, so the new log always lands at block position 16
    // and can't be confused with a leftover piece.
    ASSERT_EQ(f.Log(c.pos, c.len, 9), 1) << c.name;
    EXPECT_EQ(AllLogs(f.seg->LogList), c.after) << c.name;
    EXPECT_EQ(f.seg->LogCount, c.logCount) << c.name;
  }
}

// Covering the last live log of a block frees the block only if it is complete. An incomplete
// block may still receive logs, so it stays allocated and is listed as partially free.
TEST(LogMap, EmptiedBlockIsFreedOnlyWhenComplete) {
  for (u32 complete : {1u, 0u}) {
    LogMapFixture f;
    ASSERT_EQ(f.Log(100, 100, 7), 1);
    ASSERT_EQ(f.Log(300, 100, 7), 1);
    // Has to come before the covering log, since the decision to free is taken while that log is
    // added.
    f.Block(7).SetComplete(complete);
    ASSERT_EQ(f.Log(0, 1000, 8), 1);
    EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 1000, 8, 16}})) << complete;
    EXPECT_EQ(f.seg->LogCount, 1u);
    EXPECT_TRUE(f.seg->LogList.IsBlockEmpty(7));
    // The freed block goes to the segment's not-indexed list and not yet to the file's
    // FreeBlockList, which the next check confirms is unchanged.
    EXPECT_EQ(f.seg->NotIndexedFreeBlockList.Contains(7), complete == 1) << complete;
    EXPECT_FALSE(f.file->FreeBlockList.Contains(7));
    EXPECT_EQ(f.seg->PartialFreeLogBlocks.Contains(7), complete == 0) << complete;
    if (complete == 1) {
      // A freed block holds nothing and gives its unused count back.
      EXPECT_EQ(f.Block(7).BlockLength(), 0u);
      EXPECT_EQ(f.seg->UnusedLog, 0u);
    } else {
      // The length of a kept block does not shrink when its logs are covered: two logs of 16 + 100
      // bytes remain 232.
      EXPECT_EQ(f.Block(7).BlockLength(), 232u);
      EXPECT_EQ(f.seg->UnusedLog, 2u);
    }
  }
}

TEST(LogMap, EndOfFileMarkCutsTheFileAndALaterLogGrowsIt) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 300, 1), 1);
  ASSERT_EQ(f.Log(300, 400, 1), 1);  // crosses 500
  ASSERT_EQ(f.Log(800, 190, 2), 1);
  // A length of 0 makes the item an end-of-file mark. It counts in LogCount like a log, which
  // gives 4 here.
  ASSERT_EQ(f.Log(1000, 0, 2), 1);  // the file's end-of-file mark, beyond the last log
  EXPECT_EQ(f.seg->EndOfFilePos, 1000);
  EXPECT_EQ(f.seg->EndOfFileBlockID, 2u);
  EXPECT_EQ(f.seg->LogCount, 4u);
  EXPECT_EQ(f.file->m_FileSize, 1000);

  // The cut removes one log and the old mark but adds the new mark, so LogCount goes from 4 to 3.
  // The shortened log keeps block position 332: 316 bytes for the first log, then its own header.
  ASSERT_EQ(f.Log(500, 0, 3), 1);
  // [800, 990) and the old mark are gone, [300, 700) is cut at 500; block 2
  // is empty but still being filled, so it stays allocated.
  EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 300, 1, 16}, {300, 200, 1, 332}}));
  EXPECT_EQ(f.file->m_FileSize, 500);
  EXPECT_EQ(f.seg->EndOfFileBlockID, kNone);
  EXPECT_EQ(f.seg->EndOfFilePos, 0);
  // A log already ends at 500, so the mark is the remembered one.
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFilePos, 500);
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFileBlockID, 3u);
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFileBlockPos, 16u);
  EXPECT_EQ(f.Block(3).LogCount(), 1u);
  EXPECT_EQ(f.seg->LogCount, 3u);
  EXPECT_TRUE(f.seg->LogList.IsBlockEmpty(2));
  EXPECT_FALSE(f.seg->NotIndexedFreeBlockList.Contains(2));

  // A log that ends beyond the remembered mark makes the mark obsolete. The mark leaves the count
  // as the log enters it, so LogCount stays 3, and block 3 is left with one unused log. The gap
  // from 500 to 900 gets no entry of its own.
  ASSERT_EQ(f.Log(900, 100, 4), 1);
  EXPECT_EQ(f.file->m_FileSize, 1000);
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFileBlockID, kNone);
  EXPECT_EQ(f.Block(3).LogCount(), 0u);
  EXPECT_EQ(f.Block(3).UnusedLogs(), 1u);
  EXPECT_EQ(f.seg->LogCount, 3u);
  EXPECT_TRUE(f.seg->PartialFreeLogBlocks.Contains(3));
}

TEST(LogMap, StoredMarkIsRetiredByTheNextMark) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 100, 1), 1);
  ASSERT_EQ(f.Log(500, 0, 2), 1);  // no log ends at 500: stored in the list
  EXPECT_EQ(f.seg->EndOfFilePos, 500);
  EXPECT_EQ(f.seg->EndOfFileBlockID, 2u);
  EXPECT_EQ(f.file->m_FileSize, 500);
  EXPECT_EQ(f.seg->LogCount, 2u);
  // Closing block 2 is what lets the next mark free it; its only content is the mark about to be
  // retired.
  f.Block(2).SetComplete(1);
  ASSERT_EQ(f.Log(700, 0, 3), 1);  // a mark beyond the end grows the file
  EXPECT_EQ(f.file->m_FileSize, 700);
  EXPECT_EQ(f.seg->EndOfFilePos, 700);
  EXPECT_EQ(f.seg->EndOfFileBlockID, 3u);
  EXPECT_EQ(f.seg->LogCount, 2u);
  // The old mark's closed block held nothing else: it is freed.
  EXPECT_TRUE(f.seg->NotIndexedFreeBlockList.Contains(2));
  EXPECT_FALSE(f.seg->PartialFreeLogBlocks.Contains(2));
  EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 100, 1, 16}, {700, 0, 3, 16}}));
  // Each mark takes its header in its block.
  EXPECT_EQ(f.Block(3).BlockLength(), 16u);
}

// A mark at the end of an existing log is kept in the OverlapEndOfFile fields and not in the list,
// so AllLogs does not show it. It still counts in its block and in LogCount, and must be taken out
// of both when it is replaced.
TEST(LogMap, RememberedMarkRaisesItsBlockAndTheNextMarkRetiresIt) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 100, 1), 1);
  ASSERT_EQ(f.Log(100, 0, 2), 1);  // a log ends at 100
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFileBlockID, 2u);
  EXPECT_EQ(f.Block(2).LogCount(), 1u);
  EXPECT_EQ(f.seg->LogCount, 2u);
  EXPECT_EQ(f.seg->EndOfFileBlockID, kNone);
  f.Block(2).SetComplete(1);
  ASSERT_EQ(f.Log(50, 0, 3), 1);
  EXPECT_EQ(f.Block(2).LogCount(), 0u);
  EXPECT_TRUE(f.seg->NotIndexedFreeBlockList.Contains(2));
  // The cut log ends at 50 now, so the new mark is remembered in its turn.
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFileBlockID, 3u);
  EXPECT_EQ(f.seg->LogList.OverlapEndOfFilePos, 50);
  EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 50, 1, 16}}));
  EXPECT_EQ(f.seg->LogCount, 2u);
  EXPECT_EQ(f.file->m_FileSize, 50);
}

// While IndexLoadInProgress is set, logs and marks move m_IndexFileSize and leave m_FileSize
// alone; once it is cleared, the roles swap. The mark at 1000 shows that the rule holds for
// shrinking as well as growing.
TEST(LogMap, SizeRuleFollowsIndexLoadInProgress) {
  LogMapFixture f;
  f.file->m_IndexFileSize = 0;
  f.seg->IndexLoadInProgress = 1;
  ASSERT_EQ(f.Log(0, 4000, 1), 1);
  EXPECT_EQ(f.file->m_IndexFileSize, 4000);
  EXPECT_EQ(f.file->m_FileSize, 0);
  ASSERT_EQ(f.Log(1000, 0, 1), 1);
  EXPECT_EQ(f.file->m_IndexFileSize, 1000);
  f.seg->IndexLoadInProgress = 0;
  ASSERT_EQ(f.Log(2000, 10, 2), 1);
  EXPECT_EQ(f.file->m_FileSize, 2010);
  EXPECT_EQ(f.file->m_IndexFileSize, 1000);
}

TEST(LogMap, HolesTable) {
  struct Case {
    u32 len;
    // Added to the block's length of 316. An ordinary length such as 100 is added as it is,
    // without a header. Lengths from 0x3FFFF01 to 0x3FFFFFE are negative numbers in 26 bits, plus
    // 16 for a header: 0x3FFFFFE is -2, giving 14, and 0x3FFFF01 is -255, giving -239.
    u32 growth;
  } cases[] = {{0x3FFFFFE, 14}, {100, 100}, {0x3FFFF01, 0}, {0, 0}};
  for (const Case& c : cases) {
    LogMapFixture f;
    ASSERT_EQ(f.Log(0, 300, 4), 1);  // BlockLength 316
    ASSERT_EQ(f.seg->AddLog(&f.req, kFreeOrHole, c.len, 4, 0, 0), 1) << c.len;
    EXPECT_EQ(f.Block(4).BlockLength(), 316u + c.growth - (c.len == 0x3FFFF01 ? 239u : 0u))
        << c.len;
    // Even a hole of length 0 counts as one unused log, but no hole counts in LogCount.
    EXPECT_EQ(f.Block(4).UnusedLogs(), 1u);
    EXPECT_EQ(f.seg->LastWriteBlockID, 4u);
    EXPECT_TRUE(f.seg->PartialFreeLogBlocks.Contains(4));
    EXPECT_EQ(f.seg->LogCount, 1u);
  }
}

TEST(LogMap, UnusedLogsStopAt31) {
  LogMapFixture f;
  // The 32nd hole meets a counter already at 31. The block and segment counts both stop there and
  // so stay in step, while the length still takes all 32 holes: 32 * 10 = 320.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(f.seg->AddLog(&f.req, kFreeOrHole, 10, 4, 0, 1), 1);
  EXPECT_EQ(f.Block(4).UnusedLogs(), 31u);
  EXPECT_EQ(f.seg->UnusedLog, 31u);
  EXPECT_EQ(f.Block(4).BlockLength(), 320u);
  // A transparent hole leaves the last write block alone.
  EXPECT_EQ(f.seg->LastWriteBlockID, kNone);
}

// With the kFreeOrHole position, length 0x3FFFFFF means that the whole block is free. A block
// already free, or one that holds the index, is left untouched, though the call still returns 1.
TEST(LogMap, FreeBlockItemsTable) {
  struct Case {
    const char* name;
    bool inFreeList;
    bool indexBlock;
    int index;
    bool changes;
  } cases[] = {
      {"new block, index 0", false, false, 0, true},
      {"new block, index 1", false, false, 1, true},
      {"already free", true, false, 0, false},
      {"index block", false, true, 0, false},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    // A value different from block 6, so the test can tell a reset from no change: only index 0
    // sets it to kNone, index 1 leaves 3.
    f.seg->LastWriteBlockID = 3;
    if (c.inFreeList) f.file->FreeBlockList.Insert(6);
    if (c.indexBlock) f.seg->IndexBlocks.insert(6);
    ASSERT_EQ(f.seg->AddLog(&f.req, kFreeOrHole, 0x3FFFFFF, 6, c.index, 0), 1) << c.name;
    EXPECT_EQ(f.file->FreeBlockList.Contains(6), c.changes || c.inFreeList) << c.name;
    EXPECT_EQ(f.Block(6).BlockLength(), c.changes ? 0x3FFFFFFu : 0u) << c.name;
    EXPECT_EQ(f.Block(6).Complete(), c.changes ? 1u : 0u) << c.name;
    EXPECT_EQ(f.seg->LastWriteBlockID, c.changes && c.index == 0 ? kNone : 3u) << c.name;
    EXPECT_EQ(f.seg->LogCount, 0u);
    // A free-block item never goes into the index buffer.
    EXPECT_EQ(f.seg->IndexDataPos, 0u) << c.name;
  }
}

// Without headers, data starts at block position 0 and the second log follows directly at 4096, so
// the length is exactly 2 * 4096.
TEST(LogMap, TransparentLogHasNoHeaderAndClosesItsBlock) {
  LogMapFixture f;
  ASSERT_EQ(f.seg->AddLog(&f.req, 0, 4096, 2, 0, 1), 1);
  ASSERT_EQ(f.seg->AddLog(&f.req, 4096, 4096, 2, 0, 1), 1);
  EXPECT_EQ(AllLogs(f.seg->LogList),
            (std::vector<LogTuple>{{0, 4096, 2, 0}, {4096, 4096, 2, 4096}}));
  EXPECT_EQ(f.Block(2).Complete(), 1u);
  EXPECT_EQ(f.Block(2).Transparent(), 1u);
  EXPECT_EQ(f.Block(2).BlockLength(), 8192u);
  EXPECT_EQ(f.seg->FirstTransparentBlockID, 2u);
  EXPECT_EQ(f.seg->LastWriteBlockID, kNone);
  // A later transparent block must not replace the first one that was recorded.
  ASSERT_EQ(f.seg->AddLog(&f.req, 8192, 10, 3, 0, 1), 1);
  EXPECT_EQ(f.seg->FirstTransparentBlockID, 2u);
}

TEST(LogMap, IndexOneAlsoWritesTheIndexRecord) {
  LogMapFixture f;
  ASSERT_EQ(f.seg->AddLog(&f.req, 0, 100, 2, 1, 0), 1);
  ASSERT_EQ(f.seg->AddLog(&f.req, 100, 0, 2, 1, 0), 1);
  // Two records of 16 bytes each, one for the log and one for the mark.
  ASSERT_EQ(f.seg->IndexDataPos, 32u);
  const IndexLog first = IndexLog::FromBytes(f.seg->IndexData);
  const IndexLog mark = IndexLog::FromBytes(f.seg->IndexData + 16);
  EXPECT_EQ(first.GetKind(), IndexLog::Kind::Log);
  EXPECT_EQ(first.Pos(), 0);
  EXPECT_EQ(first.Len(), 100u);
  EXPECT_EQ(first.Start(), 1u);
  EXPECT_EQ(mark.GetKind(), IndexLog::Kind::EndOfFile);
  EXPECT_EQ(mark.Pos(), 100);
  EXPECT_EQ(mark.Start(), 0u);
  // Index 0 (index reading) writes nothing.
  ASSERT_EQ(f.Log(200, 10, 2), 1);
  EXPECT_EQ(f.seg->IndexDataPos, 32u);
}

TEST(LogMap, FullIndexBufferDropsTheWholeItem) {
  LogMapTestLog log;
  ASSERT_TRUE(log.open());
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 100, 1), 1);
  f.seg->AddIndexLog(&f.req, 0, 100, 1, 0);  // allocates the buffer
  // Leaves 15 bytes, one less than a record needs. The space must be checked before the map
  // changes, or the map would hold a log that the index lacks.
  f.seg->IndexDataPos = f.file->IndexDataSize - 15;
  const auto before = AllLogs(f.seg->LogList);
  // The call returns 1 although the item is dropped; the failure shows in writeError and in the
  // message. Had the log been entered, the file would have grown to 150.
  ASSERT_EQ(f.seg->AddLog(&f.req, 50, 100, 2, 1, 0), 1);
  EXPECT_EQ(AllLogs(f.seg->LogList), before);
  EXPECT_EQ(f.seg->LogCount, 1u);
  EXPECT_EQ(f.file->m_FileSize, 100);
  EXPECT_FALSE(f.seg->LogList.isBlockInMap(2));
  EXPECT_EQ(f.seg->IndexDataPos, f.file->IndexDataSize - 15);
  EXPECT_EQ(f.inst.writeError, 1);
  EXPECT_TRUE(log.Contains(MsgHead(1118, "LOGFS", "Error") +
                           "AddLog IndexData Buffer Overrun2 (IndexDataPos=8177 "
                           "IndexDataSize=8192 IndexLoaded=0 FlushIndexActive=0)"));
}

// Values that the log list cannot hold come only from a damaged container:
// the item is refused, reported and nothing changes.
TEST(LogMap, ValuesTooWideAreRefusedAsDamage) {
  // The block limits are reached by adding to blockLength. For "block position", 0x3FFFFF0 + 16 is
  // 0x4000000, one past 26 bits. For "block length", the data would still start within range but
  // end at 0x4000010. The hole of 0x3FFFF00 counts as positive, so 0x100 more overflows, while
  // 0x3FFFF01 takes 239 from a length of 100.
  struct Case {
    const char* name;
    i64 pos;
    u32 len;
    u32 block;
    u32 blockLength;  // set on the block first
  } cases[] = {
      {"block id", 0, 10, 1u << 27, 0},
      {"negative position", -5, 10, 1, 0},
      {"negative mark", -1, 0, 1, 0},
      {"position", i64{1} << 44, 10, 1, 0},
      {"end", (i64{1} << 44) - 5, 10, 1, 0},
      {"block position", 0, 10, 1, 0x3FFFFF0},
      {"block length", 0, 0x100, 1, 0x3FFFF00},
      {"hole block id", kFreeOrHole, 10, 1u << 27, 0},
      {"hole beyond 26 bits", kFreeOrHole, 0x3FFFF00, 1, 0x100},
      {"hole below zero", kFreeOrHole, 0x3FFFF01, 1, 100},
      {"free block id", kFreeOrHole, 0x3FFFFFF, 0xFFFFFFF0, 0},
  };
  LogMapTestLog log;
  ASSERT_TRUE(log.open());
  for (const Case& c : cases) {
    LogMapFixture f;
    ASSERT_EQ(f.Log(0, 50, 1), 1);
    if (c.blockLength != 0) f.Block(1).SetBlockLength(c.blockLength);
    // Taken before the bad item, to show that a refused block id leaves no new block entry behind.
    const u32 blocks = f.seg->LogList.GetBlockCount();
    EXPECT_EQ(f.seg->AddLog(&f.req, c.pos, c.len, c.block, 1, 0), 0) << c.name;
    EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{0, 50, 1, 16}})) << c.name;
    EXPECT_EQ(f.seg->LogList.GetBlockCount(), blocks) << c.name;
    EXPECT_EQ(f.Block(1).BlockLength(), c.blockLength != 0 ? c.blockLength : 66u) << c.name;
    EXPECT_EQ(f.Block(1).UnusedLogs(), 0u) << c.name;
    EXPECT_EQ(f.seg->LogCount, 1u) << c.name;
    EXPECT_EQ(f.file->m_FileSize, 50) << c.name;
    EXPECT_EQ(f.seg->IndexDataPos, 0u) << c.name;
    EXPECT_FALSE(f.file->FreeBlockList.Contains(c.block)) << c.name;
  }
  // The log is shared by all cases, so the total proves one report for each refused item.
  size_t reported = 0;
  for (const std::string& line : log.Messages())
    if (line.find(MsgHead("LOGFS", "Error") + "AddLog Bad Index Item (Pos=") != std::string::npos) {
      ++reported;
    }
  EXPECT_EQ(reported, sizeof(cases) / sizeof(cases[0])) << ::testing::PrintToString(log.Messages());
}

// Positions and ends beyond 31, 32 and 40 bits keep every bit through the log
// map (a 32-bit long on the way would cut them): a log there, a second log over
// its end, and the file size that follows.
TEST(LogMap, PositionsBeyond32BitsTable) {
  // Some logs start just below a boundary and cross it: from 2^32 - 100, the first log ends 900
  // bytes beyond 2^32. Others start on it or above it.
  const i64 positions[] = {(i64{1} << 31) - 100, i64{1} << 31,         (i64{1} << 32) - 100,
                           i64{1} << 32,         (i64{1} << 40) - 100, (i64{1} << 40) + 7};
  for (i64 pos : positions) {
    SCOPED_TRACE(pos);
    LogMapFixture f;
    ASSERT_EQ(f.Log(pos, 1000, 5), 1);
    EXPECT_EQ(AllLogs(f.seg->LogList), (std::vector<LogTuple>{{pos, 1000, 5, 16}}));
    EXPECT_EQ(f.file->m_FileSize, pos + 1000);
    ASSERT_EQ(f.Log(pos + 900, 200, 6), 1);
    EXPECT_EQ(AllLogs(f.seg->LogList),
              (std::vector<LogTuple>{{pos, 900, 5, 16}, {pos + 900, 200, 6, 16}}));
    EXPECT_EQ(f.file->m_FileSize, pos + 1100);
  }
}

// Only the part still to be read counts, here [1000, 4096). A log over bytes already delivered,
// such as [500, 1000), or one starting at 4096 does not restart the read, while a single byte at
// 1000 or 4095 does.
TEST(LogMap, StaleReadsRestartTable) {
  struct Case {
    i64 pos;
    u32 len;
    u32 restart;
  } cases[] = {
      {2000, 100, 1}, {500, 1000, 1}, {0, 1000, 0}, {4096, 904, 0},  {0, 5000, 1},
      {999, 2, 1},    {500, 500, 0},  {4095, 1, 1}, {3000, 2000, 1},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    SegmentTestRequest read;
    read.IOPos = 0;
    read.IOLen = 4096;
    read.IODoneLen = 1000;
    f.seg->ActiveReadList.push_back(&read);
    ASSERT_EQ(f.Log(c.pos, c.len, 3), 1);
    EXPECT_EQ(read.RestartRead, c.restart) << c.pos << "+" << c.len;
    // The list holds a pointer to a local request that is destroyed before the fixture, so it must
    // be emptied first.
    f.seg->ActiveReadList.clear();
  }
}

// A read that goes on exactly at a retired mark learns of it only when the
// mark's block was freed.
TEST(LogMap, FreedMarkBlockRestartsTheReadThatReachesIt) {
  for (u32 complete : {1u, 0u}) {
    LogMapFixture f;
    ASSERT_EQ(f.Log(0, 100, 1), 1);
    ASSERT_EQ(f.Log(2000, 0, 2), 1);
    ASSERT_EQ(f.seg->EndOfFileBlockID, 2u);
    f.Block(2).SetComplete(complete);
    SegmentTestRequest read;
    read.IOPos = 2000;
    read.IOLen = 4096;
    f.seg->ActiveReadList.push_back(&read);
    // The log ends at 2000, where the read begins, so the two ranges do not overlap. It does
    // retire the mark at 2000, and a restart can then come only from the freeing of block 2.
    ASSERT_EQ(f.Log(1000, 1000, 3), 1);
    EXPECT_EQ(f.seg->NotIndexedFreeBlockList.Contains(2), complete == 1);
    EXPECT_EQ(read.RestartRead, complete) << complete;
    f.seg->ActiveReadList.clear();
  }
}

TEST(LogMap, FreedBlockRestartsReadsWaitingOnIt) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 100, 7), 1);
  f.Block(7).SetComplete(1);
  SegmentTestRequest reader, waiter, other;
  f.seg->PendingBlockRequestListMap[7].Reader = &reader;
  f.seg->PendingBlockRequestListMap[7].Waiters.push_back(&waiter);
  f.seg->PendingBlockRequestListMap[8].Reader = &other;
  // Covers the only log of the complete block 7, which frees it. Both the request reading the
  // block and the one waiting for it must start again; the reader of block 8 is not affected.
  ASSERT_EQ(f.Log(0, 200, 9), 1);
  EXPECT_EQ(reader.RestartRead, 1u);
  EXPECT_EQ(waiter.RestartRead, 1u);
  EXPECT_EQ(other.RestartRead, 0u);
  f.seg->PendingBlockRequestListMap.clear();
}

// A chain of pages whose plain stream byte k is Byte(k).
struct PageChain {
  explicit PageChain(u32 pages) : pages_(pages) {
    for (u32 i = 0; i < pages; ++i) {
      for (u32 k = 0; k < PagePool::kPageDataBytes; ++k)
        pages_[i].data()[k] = Byte(i * PagePool::kPageDataBytes + k);
      pages_[i].setNext(i + 1 < pages ? &pages_[i + 1] : nullptr);
    }
  }
  // The low byte of k * 7 repeats every 256 bytes; mixing in k >> 8 makes a copy taken from a
  // multiple of 256 bytes away differ as well.
  static u8 Byte(u32 k) { return static_cast<u8>((k * 7) ^ (k >> 8)); }
  const PagePool::Page* head() const { return &pages_[0]; }
  // The pages point at each other inside this vector, so it must not grow after construction, and
  // a copy of it still links to the original pages.
  std::vector<PagePool::Page> pages_;
};

TEST(LogMap, CacheLogCopyTable) {
  const PageChain chain(3);
  struct Case {
    i64 pos;
    u32 len;
    u32 pages;  // pages of the chain handed in
    u32 copied;
    // The log's block position plus the distance into the log: 16400 + (20900 - 1000) = 36300.
    // With two pages the stream ends at 2 * 16380 = 32760, which leaves 16360 bytes from 16400.
    u32 streamOffset;  // where in the block the copy starts
  } cases[] = {
      {1000, 100, 3, 100, 16400},      // page 1, offset 20
      {20900, 500, 3, 100, 36300},     // only 100 bytes of the log are left
      {1000, 20000, 3, 20000, 16400},  // across pages 1 and 2
      {1000, 20000, 2, 16360, 16400},  // the chain ends early
      {21000, 10, 3, 0, 0},            // past the log
      {21005, 10, 3, 0, 0},            // further past: never bytes of another log
      {999, 10, 3, 0, 0},              // before the log
      {5000, 0, 3, 0, 0},              // nothing asked
  };
  for (const Case& c : cases) {
    std::vector<PagePool::Page> copy(chain.pages_.begin(), chain.pages_.begin() + c.pages);
    // Links the copied pages anew. The copied links lead into the original chain, which would hide
    // the early end that the two-page case needs.
    for (u32 i = 0; i < c.pages; ++i) copy[i].setNext(i + 1 < c.pages ? &copy[i + 1] : nullptr);
    // One byte longer than asked and filled with 0xEE, so the byte right after the copied ones
    // shows any write too far, even when nothing is copied.
    std::vector<u8> out(c.len + 1, 0xEE);
    LogMapFixture f;
    const u32 n = f.seg->CacheLogCopy(out.data(), c.pos, c.len, &copy[0], 1000, 20000, 16400);
    EXPECT_EQ(n, c.copied) << c.pos << "/" << c.len << "/" << c.pages;
    for (u32 k = 0; k < n; ++k)
      ASSERT_EQ(out[k], PageChain::Byte(c.streamOffset + k)) << c.pos << " byte " << k;
    EXPECT_EQ(out[n], 0xEE);
  }
  LogMapFixture f;
  u8 byte = 0;
  EXPECT_EQ(f.seg->CacheLogCopy(&byte, 1000, 1, nullptr, 1000, 20000, 16400), 0u);
}

}  // namespace
