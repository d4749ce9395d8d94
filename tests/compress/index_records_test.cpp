// Index records and index buffers: the record writer's Start and Version
// rules, the overrun, the capacity tests, the block-info records, the hand-over
// to secondary buffers and the set of not-indexed free blocks.
#include <gtest/gtest.h>

#include <vector>

#include "Compress/Format/IndexLog.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/support/LogLine.h"

namespace {

// Drives a segment's record writer directly and compares the raw 16-byte records with the state
// kept beside them. AddIndexLog appends to IndexData at IndexDataPos, while LastStartBlockID and
// FlushNotIndexedBlocks carry what it remembers between calls, so the order of the calls decides
// which Start bits a test expects. A hand-over moves the buffer and its sets into
// secondaryIndexDataList; Record and Starts read the live buffer alone. The table tests build a
// new LogMapFixture per row, so nothing remembered passes from one case to the next.
constexpr u32 kNone = 0xFFFFFFFF;

// There is no check of i against IndexDataPos: the caller has to know that the buffer exists and
// that record i was written. Record 1023, for instance, is read from byte 16368.
IndexLog Record(const FileSegment& seg, u32 i) {
  return IndexLog::FromBytes(seg.IndexData + 16 * i);
}

// With IndexDataPos at 0 the loop does not run, so a segment whose IndexData is still null gives
// an empty list.
std::vector<u32> Starts(const FileSegment& seg) {
  std::vector<u32> out;
  for (u32 i = 0; i < seg.IndexDataPos / 16; ++i) out.push_back(Record(seg, i).Start());
  return out;
}

TEST(IndexRecords, FirstRecordAllocatesTheBufferAndClearsTruncated) {
  LogMapFixture f;
  // Set by hand beforehand, because otherwise the 0 expected after the first record would prove
  // nothing.
  f.seg->indexJustTruncated = 1;
  ASSERT_EQ(f.seg->IndexData, nullptr);
  f.seg->AddIndexLog(&f.req, 4096, 512, 3, 0);
  ASSERT_NE(f.seg->IndexData, nullptr);
  EXPECT_EQ(f.seg->indexJustTruncated, 0);
  EXPECT_EQ(f.seg->IndexDataPos, 16u);
  const IndexLog r = Record(*f.seg, 0);
  EXPECT_EQ(r.BlockID(), 3u);
  EXPECT_EQ(r.Pos(), 4096);
  EXPECT_EQ(r.Len(), 512u);
  EXPECT_EQ(r.Start(), 1u);
  EXPECT_EQ(r.Version(), 0u);
  EXPECT_EQ(r.TransparentLog(), 0u);
  EXPECT_EQ(f.seg->LastStartBlockID, 3u);
}

TEST(IndexRecords, VersionAndTransparentBitsComeFromBlockAndCaller) {
  LogMapFixture f;
  // Block 4 alone gets the version bit, and its record alone is written with the transparent
  // argument, so block 5's record shows that neither bit is carried over from the record before.
  f.Block(4).SetVersion(1);
  f.seg->AddIndexLog(&f.req, 0, 10, 4, 1);
  f.seg->AddIndexLog(&f.req, 10, 10, 5, 0);
  EXPECT_EQ(Record(*f.seg, 0).Version(), 1u);
  EXPECT_EQ(Record(*f.seg, 0).TransparentLog(), 1u);
  EXPECT_EQ(Record(*f.seg, 1).Version(), 0u);
  EXPECT_EQ(Record(*f.seg, 1).TransparentLog(), 0u);
}

// Start is set when a record's block differs from LastStartBlockID. For blocks 7, 7, 9, 7 this
// gives 1, 0, 1, 1: the last record starts again because 9 came between. Free-block and hole
// records, and a log of length 0x3FFFFFF, start a run but leave FlushNotIndexedBlocks alone;
// block-info records touch neither. A record of length 0 follows the ordinary rule.
TEST(IndexRecords, StartBitsTable) {
  struct Rec {
    i64 pos;
    u32 len;
    u32 block;
  };
  constexpr i64 kInfo = IndexLog::kBlockInfoPos;
  constexpr i64 kHole = IndexLog::kFreeOrHolePos;
  struct Case {
    const char* name;
    std::vector<Rec> records;
    std::vector<u32> starts;
    // Expected in ascending order and without repeats, since it is compared with a set: blocks 7,
    // 7, 9, 7 leave {7, 9}.
    std::vector<u32> flushNotIndexed;
    u32 lastStart;
  } cases[] = {
      {"run broken by another block",
       {{0, 10, 7}, {10, 10, 7}, {20, 10, 9}, {30, 10, 7}},
       {1, 0, 1, 1},
       {7, 9},
       7},
      {"free-block record", {{kHole, 0x3FFFFFF, 6}}, {1}, {}, 6},
      {"hole record", {{kHole, 100, 6}}, {1}, {}, 6},
      {"log of length 0x3FFFFFF", {{0, 0x3FFFFFF, 6}}, {1}, {}, 6},
      {"block-info record keeps the run",
       {{0, 10, 4}, {kInfo, 500, 5}, {10, 10, 4}},
       {1, 0, 0},
       {4},
       4},
      {"block-info record alone", {{kInfo, 500, 5}}, {0}, {}, kNone},
      {"end-of-file record", {{0, 10, 4}, {10, 0, 4}, {10, 0, 5}}, {1, 0, 1}, {4, 5}, 5},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    for (const Rec& r : c.records) f.seg->AddIndexLog(&f.req, r.pos, r.len, r.block, 0);
    EXPECT_EQ(Starts(*f.seg), c.starts) << c.name;
    EXPECT_EQ(
        std::vector<u32>(f.seg->FlushNotIndexedBlocks.begin(), f.seg->FlushNotIndexedBlocks.end()),
        c.flushNotIndexed)
        << c.name;
    EXPECT_EQ(f.seg->LastStartBlockID, c.lastStart) << c.name;
  }
}

TEST(IndexRecords, BlockInfoRecordCarriesNoFlags) {
  LogMapFixture f;
  f.Block(5).SetVersion(1);
  // The length has bit 26 set on top of 0x123, and both the block's version and the transparent
  // argument are 1, so a flag or a length bit that got through would show up in the record.
  f.seg->AddIndexLog(&f.req, IndexLog::kBlockInfoPos, 0x4000123, 5, 1);
  const IndexLog r = Record(*f.seg, 0);
  EXPECT_EQ(r.GetKind(), IndexLog::Kind::BlockInfo);
  EXPECT_EQ(r.Len(), 0x123u);  // the low 26 bits
  EXPECT_EQ(r.Version(), 0u);
  EXPECT_EQ(r.Start(), 0u);
  EXPECT_EQ(r.TransparentLog(), 0u);
  EXPECT_EQ(f.seg->FlushNotIndexedBlocks.count(5), 0u);
  EXPECT_EQ(f.seg->LastStartBlockID, kNone);
}

TEST(IndexRecords, OptimizeBlockStartsOncePerBlock) {
  LogMapFixture f;
  // The block named by OptimizeBlockID has its run remembered in LastOptimizeStartBlockID, apart
  // from the other blocks. In the order 8, 3, 8 the last record therefore continues the run of 8,
  // although 3 was written in between, and 8 stays out of FlushNotIndexedBlocks.
  f.seg->OptimizeBlockID = 8;
  f.seg->AddIndexLog(&f.req, 0, 10, 8, 0);
  f.seg->AddIndexLog(&f.req, 10, 10, 3, 0);
  f.seg->AddIndexLog(&f.req, 20, 10, 8, 0);
  EXPECT_EQ(Starts(*f.seg), (std::vector<u32>{1, 1, 0}));
  EXPECT_EQ(f.seg->LastOptimizeStartBlockID, 8u);
  EXPECT_EQ(f.seg->LastStartBlockID, 3u);
  EXPECT_EQ(
      std::vector<u32>(f.seg->FlushNotIndexedBlocks.begin(), f.seg->FlushNotIndexedBlocks.end()),
      (std::vector<u32>{3}));
}

TEST(IndexRecords, OverrunDropsTheRecordOnly) {
  LogMapTestLog log;
  ASSERT_TRUE(log.open());
  LogMapFixture f;
  f.file->IndexDataSize = 16384;
  // 1024 records of 16 bytes fill the 16384 bytes exactly, which is still no error. The next call
  // finds no room: it sets writeError and leaves the position, the last started block and the
  // block set as they were.
  for (u32 i = 0; i < 1024; ++i) f.seg->AddIndexLog(&f.req, i * 10, 10, 1, 0);
  EXPECT_EQ(f.seg->IndexDataPos, 16384u);
  EXPECT_EQ(f.inst.writeError, 0);
  f.seg->AddIndexLog(&f.req, 99999, 10, 2, 0);
  EXPECT_EQ(f.seg->IndexDataPos, 16384u);
  EXPECT_EQ(f.inst.writeError, 1);
  EXPECT_EQ(f.seg->LastStartBlockID, 1u);
  EXPECT_EQ(f.seg->FlushNotIndexedBlocks.count(2), 0u);
  EXPECT_EQ(Record(*f.seg, 1023).Pos(), 10230);
  EXPECT_TRUE(log.Contains(MsgHead(1118, "LOGFS", "Error") +
                           "AddIndexLog IndexData Buffer Overrun "
                           "(IndexDataPos=16384 IndexDataSize=16384 IndexLoaded=0 "
                           "FlushIndexActive=0)"));
}

// The buffer counts as full once the position, a reserve of 56 bytes and 16 bytes per allocated
// block reach IndexDataSize. With nothing allocated that is at 16384 - 56 = 16328; with one block
// at 16312. A parked request moves the limit down further, so 16312 is full with one parked
// request and no allocated block. At position 0, 1021 allocated blocks are enough: 16336 + 56
// exceeds 16384.
TEST(IndexRecords, IsIndexDataFullThresholds) {
  struct Case {
    u32 pos;
    u32 allocated;
    u32 parked;
    bool full;
  } cases[] = {
      {16320, 0, 0, false}, {16328, 0, 0, true},  {16336, 0, 0, true}, {16304, 1, 0, false},
      {16312, 1, 0, true},  {16296, 0, 1, false}, {16312, 0, 1, true}, {16280, 1, 1, false},
      {16296, 1, 1, true},  {0, 1020, 0, false},  {0, 1021, 0, true},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    f.file->IndexDataSize = 16384;
    f.seg->IndexDataPos = c.pos;
    for (u32 i = 0; i < c.allocated; ++i) f.seg->AllocatedDataBlocksList.AddAllocatedBlock(100 + i);
    SegmentTestRequest parked;
    for (u32 i = 0; i < c.parked; ++i) f.seg->PendingFlushList.push_back(&parked);
    EXPECT_EQ(f.seg->IsIndexDataFull(), c.full) << c.pos << "/" << c.allocated << "/" << c.parked;
    // The request is declared after the fixture and so is destroyed before it; the list has to let
    // go of the pointer first. The position goes back to 0 because no buffer stands behind the
    // value set above.
    f.seg->PendingFlushList.clear();
    f.seg->IndexDataPos = 0;
  }
  // Filled by records: first full after 1021 of them.
  LogMapFixture f;
  f.file->IndexDataSize = 16384;
  u32 records = 0;
  // The test comes before each record: 1020 records end at 16320, below the limit of 16328, and
  // the 1021st ends at 16336.
  while (!f.seg->IsIndexDataFull()) {
    f.seg->AddIndexLog(&f.req, records, 1, 1, 0);
    ++records;
  }
  EXPECT_EQ(records, 1021u);
}

// The limit is four fifths of the buffer, without rounding down: 16384 gives 13107.2, so 13107 is
// below it and 13108 above; 8192 gives 6553.6.
TEST(IndexRecords, AlmostFullThresholds) {
  struct Case {
    u32 size;
    u32 pos;
    bool almost;
  } cases[] = {
      {16384, 13107, false}, {16384, 13108, true}, {8192, 6553, false}, {8192, 6554, true}};
  for (const Case& c : cases) {
    LogMapFixture f;
    f.file->IndexDataSize = c.size;
    f.seg->IndexDataPos = c.pos;
    EXPECT_EQ(f.seg->indexDataAlmostFull(), c.almost) << c.size << "/" << c.pos;
    f.seg->IndexDataPos = 0;
  }
}

TEST(IndexRecords, IndexAllocatedBlocksWritesOneInfoRecordEach) {
  LogMapFixture f;
  // Without allocated blocks no record is written, and so the buffer is not even allocated.
  f.seg->IndexAllocatedBlocks(&f.req);
  EXPECT_EQ(f.seg->IndexData, nullptr);
  f.seg->AddIndexLog(&f.req, 0, 10, 4, 0);
  f.Block(9).SetBlockLength(700);
  f.Block(3).SetBlockLength(300);
  // Block 9 is added before block 3, and the info records below come in that order rather than
  // sorted by id. The list keeps both blocks, and block 4's run stays open.
  f.seg->AllocatedDataBlocksList.AddAllocatedBlock(9);
  f.seg->AllocatedDataBlocksList.AddAllocatedBlock(3);
  f.seg->IndexAllocatedBlocks(&f.req);
  ASSERT_EQ(f.seg->IndexDataPos, 48u);
  EXPECT_EQ(Record(*f.seg, 1).GetKind(), IndexLog::Kind::BlockInfo);
  EXPECT_EQ(Record(*f.seg, 1).BlockID(), 9u);
  EXPECT_EQ(Record(*f.seg, 1).Len(), 700u);
  EXPECT_EQ(Record(*f.seg, 2).BlockID(), 3u);
  EXPECT_EQ(Record(*f.seg, 2).Len(), 300u);
  EXPECT_EQ(f.seg->AllocatedDataBlocksList.Size(), 2u);
  EXPECT_EQ(f.seg->LastStartBlockID, 4u);
}

// Both blocks go with the old buffer in any case. What differs is what the live segment remembers:
// an incomplete block 5 stays in its set and keeps its run, a complete one loses both. If
// LastBlockID names a block, the run is kept even for a complete block, while the set is still
// emptied.
TEST(IndexRecords, HandOverKeepsTheBlockStillBeingWritten) {
  struct Case {
    const char* name;
    u32 complete;
    u32 lastBlock;
    std::vector<u32> kept;
    u32 lastStart;
  } cases[] = {
      {"open block", 0, kNone, {5}, 5},
      {"closed block", 1, kNone, {}, kNone},
      {"closed block in an index rewrite", 1, 2, {}, 5},
  };
  for (const Case& c : cases) {
    LogMapFixture f;
    f.seg->AddIndexLog(&f.req, 0, 10, 4, 0);
    f.seg->AddIndexLog(&f.req, 10, 10, 5, 0);
    f.seg->NotIndexedFreeBlockListInsert(11);
    f.Block(5).SetComplete(c.complete);
    f.seg->LastBlockID = c.lastBlock;
    u8* buffer = f.seg->IndexData;
    f.seg->FlushIndexToSecondaryBuffer();
    ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 1u) << c.name;
    const SecondaryIndexData* s = f.seg->secondaryIndexDataList.front();
    // The buffer itself changes hands, without a copy; the segment's own pointer becomes null, and
    // the next record allocates a new buffer.
    EXPECT_EQ(s->IndexData, buffer) << c.name;
    EXPECT_EQ(s->IndexDataPos, 32u) << c.name;
    EXPECT_EQ(std::vector<u32>(s->FlushNotIndexedBlocks.begin(), s->FlushNotIndexedBlocks.end()),
              (std::vector<u32>{4, 5}))
        << c.name;
    EXPECT_TRUE(s->NotIndexedFreeBlockList.Contains(11)) << c.name;
    EXPECT_TRUE(f.seg->NotIndexedFreeBlockList.Empty()) << c.name;
    EXPECT_EQ(f.seg->IndexData, nullptr) << c.name;
    EXPECT_EQ(f.seg->IndexDataPos, 0u) << c.name;
    EXPECT_EQ(
        std::vector<u32>(f.seg->FlushNotIndexedBlocks.begin(), f.seg->FlushNotIndexedBlocks.end()),
        c.kept)
        << c.name;
    EXPECT_EQ(f.seg->LastStartBlockID, c.lastStart) << c.name;
    // The next record of the open block continues its run in the new buffer.
    f.seg->AddIndexLog(&f.req, 20, 10, 5, 0);
    EXPECT_EQ(Record(*f.seg, 0).Start(), c.lastStart == 5 ? 0u : 1u) << c.name;
  }
}

TEST(IndexRecords, EmptySecondaryBufferIsDroppedAtTheFront) {
  LogMapFixture f;
  EXPECT_EQ(f.seg->getNextSecondaryIndex(), nullptr);
  // Even an empty hand-over queues an entry. The first getNextSecondaryIndex after it removes that
  // entry and returns null although a filled one is waiting behind, so a caller cannot read null
  // as an empty queue. Later calls return the filled entry and leave it queued.
  f.seg->FlushIndexToSecondaryBuffer();  // nothing recorded yet
  f.seg->AddIndexLog(&f.req, 0, 10, 4, 0);
  f.seg->FlushIndexToSecondaryBuffer();
  ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 2u);
  EXPECT_EQ(f.seg->getNextSecondaryIndex(), nullptr);
  ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 1u);
  SecondaryIndexData* next = f.seg->getNextSecondaryIndex();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->IndexDataPos, 16u);
  EXPECT_EQ(f.seg->getNextSecondaryIndex(), next);
  EXPECT_EQ(f.seg->secondaryIndexDataList.size(), 1u);
}

TEST(IndexRecords, FlushOfNothingChangesNothing) {
  // Both values of FlushIndexActive are tried, so a flush with nothing to write may neither set
  // the flag nor clear one that is already set.
  for (u32 active : {0u, 1u}) {
    LogMapFixture f;
    f.seg->FlushIndexActive = active;
    f.seg->FlushSecondaryIndexBuffer(&f.req);
    EXPECT_EQ(f.seg->FlushIndexActive, active);
    // A queue whose front buffer is empty: that buffer goes, nothing starts.
    f.seg->FlushIndexToSecondaryBuffer();
    f.seg->FlushSecondaryIndexBuffer(&f.req);
    EXPECT_EQ(f.seg->FlushIndexActive, active);
    EXPECT_TRUE(f.seg->secondaryIndexDataList.empty());
    EXPECT_EQ(f.inst.InternalIO, 0);
  }
}

TEST(IndexRecords, NotIndexedFreeBlocksMoveToTheFreeList) {
  LogMapFixture f;
  f.seg->NotIndexedFreeBlockListRelease(&f.req);
  EXPECT_TRUE(f.file->FreeBlockList.Empty());
  f.seg->NotIndexedFreeBlockListInsert(9);
  // The second insert of 9 is ignored, which the size of 2 shows. On release the blocks are merged
  // into the file's list in ascending order, around the 5 that was already there.
  f.seg->NotIndexedFreeBlockListInsert(9);
  f.seg->NotIndexedFreeBlockListInsert(2);
  EXPECT_EQ(f.seg->NotIndexedFreeBlockList.Size(), 2u);
  f.file->FreeBlockList.Insert(5);
  EXPECT_EQ(f.seg->NotIndexedFreeBlockListRelease(&f.req), f.seg);
  EXPECT_TRUE(f.seg->NotIndexedFreeBlockList.Empty());
  EXPECT_EQ(std::vector<u32>(f.file->FreeBlockList.begin(), f.file->FreeBlockList.end()),
            (std::vector<u32>{2, 5, 9}));
}

TEST(IndexRecords, MaxNotIndexBlockFlushParameter) {
  // The default can be seen only before something sets the parameter, because its value lives
  // outside the fixture.
  EXPECT_EQ(GetMaxNotIndexBlockFlush(), 100u);
  SetMaxNotIndexBlockFlush(7);
  EXPECT_EQ(GetMaxNotIndexBlockFlush(), 7u);
}

// The records that AddLog writes follow the log map's own calls: a log split
// over another block's log does not disturb the run of the new block.
TEST(IndexRecords, RecordsWrittenThroughAddLog) {
  LogMapFixture f;
  ASSERT_EQ(f.seg->AddLog(&f.req, 0, 1000, 5, 1, 0), 1);
  // This log cuts block 5's log in two, yet the call adds one record, for block 6. A record for
  // the remaining piece of block 5 would break the run, and the third record would need a Start
  // bit again.
  ASSERT_EQ(f.seg->AddLog(&f.req, 100, 100, 6, 1, 0), 1);
  ASSERT_EQ(f.seg->AddLog(&f.req, 300, 100, 6, 1, 0), 1);
  ASSERT_EQ(f.seg->AddLog(&f.req, 1000, 0, 6, 1, 0), 1);
  EXPECT_EQ(Starts(*f.seg), (std::vector<u32>{1, 1, 0, 0}));
  EXPECT_EQ(Record(*f.seg, 3).GetKind(), IndexLog::Kind::EndOfFile);
  EXPECT_EQ(
      std::vector<u32>(f.seg->FlushNotIndexedBlocks.begin(), f.seg->FlushNotIndexedBlocks.end()),
      (std::vector<u32>{5, 6}));
}

}  // namespace
