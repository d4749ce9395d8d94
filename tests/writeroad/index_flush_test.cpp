// The index flush on writable opens: buffered index records written into the
// chain of index blocks (a new block named by the header, appended groups, cut
// groups and their links, blocks closed by the closing rule), the blocks that
// become Indexed or free once their buffer is on storage, the failures, the
// guarded start, a flat stack over many buffers, and containers whose
// recovered records were flushed, reverted by the real Kestrune.
//
// What the engine wrote is read back twice: by a fresh open through the
// engine's index reading, and by the test builder's own chain reader, which
// shares no code with the engine.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/IndexChain.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/kestrune_run.h"

using namespace kestrune_test;
using namespace index_chain;

namespace {

constexpr u32 kFbs = 4096;
constexpr u32 kNone = 0xFFFFFFFF;
// Data blocks the tests' records name lie below this id; index blocks are
// allocated from here on.
constexpr u32 kReserved = 1000;

// A cleanly closed container of 4096-byte blocks without index; the engine
// opens such blocks once the protocol's block size is lowered to theirs.
std::vector<u8> EmptyContainer(bool padding) {
  gCfgParams.CIFSBlockSize = kFbs;
  FileHeaderStruct header = HeaderOnlyHeader();
  header.SetFileBlockSize(kFbs);
  header.SetBlockLength(padding ? 512 : 0xFFFF);
  return Sector(header);
}

// A writable open of a container of kFbs-byte blocks with its segment, the
// blocks below kReserved kept for the records' data blocks.
struct Flushing {
  // deferWrites keeps the container writes' completions for the test.
  explicit Flushing(bool padding, bool deferWrites = false) : c(EmptyContainer(padding)) {
    c.storage.Defer(TestStorage::Op::Write, deferWrites);
    c.file->FindSegment();
    seg = c.file->segment;
    c.file->BlockCount = kReserved;
    writer = c.Writer(CFS_None);
  }

  // count records of distinct blocks from `block` on, their positions and
  // lengths drawn at random: they compress to about half their size.
  void RandomRecords(u32 count) {
    for (u32 i = 0; i < count; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const i64 pos = static_cast<i64>((x >> 20) & ((u64{1} << 39) - 1));
      const u32 len = 1 + static_cast<u32>((x >> 8) % 60000);
      seg->AddIndexLog(writer, pos, len, nextBlock++, 0);
    }
  }
  // count records whose every field is drawn at random: they hardly compress.
  void NoiseRecords(u32 count) {
    for (u32 i = 0; i < count; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const u64 y = x * 2862933555777941757ull + 3037000493ull;
      seg->AddIndexLog(writer, static_cast<i64>(x >> 4), static_cast<u32>(y >> 38),
                       static_cast<u32>(y) & 0x7FFFFFFF, 0);
    }
  }
  // count logs of 1000 plain bytes, 40 to a block, from plain position `from`
  // on: real logs of the log map. Every block but the one still being filled
  // is Complete.
  void Logs(i64 from, u32 count) {
    for (u32 i = 0; i < count; ++i) {
      const u32 block = logBlock + (logsInBlock == 40 ? 1 : 0);
      if (block != logBlock) {
        seg->LogList.GetBlock(logBlock).SetComplete(1);
        logBlock = block;
        logsInBlock = 0;
      }
      ASSERT_EQ(seg->AddLog(writer, from + 1000 * i, 1000, logBlock, 1, 0), 1);
      ++logsInBlock;
    }
  }
  // The records a flush is about to write: the primary buffer's.
  std::vector<Record> Buffered() const { return Decode(seg->IndexData, seg->IndexDataPos); }
  Chain Read(bool crc = true) {
    TestDir::WriteFile(dir.file("c.cmp"),
                       std::string(c.storage.bytes.begin(), c.storage.bytes.end()));
    return ReadChain(dir.file("c.cmp"), crc);
  }
  // Writes of the flush: (block offset or -1 for the header, length).
  std::vector<std::pair<i64, u32>> Writes(size_t from = 0) const {
    std::vector<std::pair<i64, u32>> out;
    for (size_t i = from; i < c.storage.blocks.size(); ++i) {
      const TestStorage::BlockRequest& b = c.storage.blocks[i];
      if (!b.write) continue;
      out.emplace_back(b.pos == 0 ? -1 : b.pos - 512, b.len);
    }
    return out;
  }

  TestDir dir;
  // The protocol's block size is lowered for the fixture's container and
  // given back after it, so later tests open containers of other sizes.
  struct BlockSizeKept {
    u32 saved = gCfgParams.CIFSBlockSize;
    ~BlockSizeKept() { gCfgParams.CIFSBlockSize = saved; }
  } blockSizeKept;
  OpenContainer c;
  FileSegment* seg = nullptr;
  TestRequest* writer = nullptr;
  u64 x = 88172645463325252ull;
  u32 nextBlock = 0;
  u32 logBlock = 0;
  u32 logsInBlock = 0;
};

// Closes the flushing open and opens its bytes again, marked clean with
// `plainSize`: a new compressed file, whose open reads the index the flush
// wrote (the closed file is not kept for a second open).
std::unique_ptr<OpenContainer> Reopen(Flushing& f, i64 plainSize) {
  f.c.Close();
  CompressFileInstance::m_FileIDLRUList.clear();
  CompressFileInstance::FileIDMap2.clear();
  auto again = std::make_unique<OpenContainer>(MarkedClean(f.c.storage.bytes, plainSize));
  // The first read loads the index.
  auto* read = new TestRequest(&again->storage, &again->server, "");
  read->finst = again->finst;
  again->server.ReadFile(read, 0, 0, 1);
  again->storage.RunAll();
  return again;
}

i64 At(u32 block, u32 offset = 0) { return static_cast<i64>(block) * kFbs + offset; }

class IndexFlush : public ::testing::TestWithParam<bool> {
 protected:
  bool Padding() const { return GetParam(); }
  u32 LinkLength() const { return Padding() ? 512 : 4; }
  u32 LinkOffset() const { return kFbs - LinkLength(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, IndexFlush, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Padding" : "Normal");
});

// First a container without index: one new block written whole and named by
// the header (state 16); then a second flush appends exactly its group. A
// fresh open reads back the same log map.
TEST_P(IndexFlush, FirstFlushNamesANewBlockAndASecondOneAppendsItsGroup) {
  TestLog log;
  Flushing f(Padding());
  f.Logs(0, 100);
  f.seg->NotIndexedFreeBlockListInsert(7);
  std::vector<Record> expected = f.Buffered();
  const u64 writesBefore = gCounters.IndexWrites;

  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->FlushIndexActive, 0u);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 0u);
  const auto first = f.Writes();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], std::make_pair(At(kReserved), kFbs));
  EXPECT_EQ(first[1], std::make_pair(i64{-1}, 512u));
  EXPECT_EQ(gCounters.IndexWrites - writesBefore, 2u);
  ASSERT_EQ(f.c.finst->done.size(), 2u);
  EXPECT_EQ(f.c.finst->done[1].state, CFS_FlushIndexUpdateHeader);
  EXPECT_EQ(StoredHeader(f.c.storage.bytes).FirstIndexBlockID(), kReserved);
  EXPECT_EQ(f.seg->IndexBlocks, std::set<u32>{kReserved});
  EXPECT_EQ(f.seg->IndexWriteBlockID, kReserved);
  EXPECT_EQ(f.seg->LastIndexBlockID, kReserved);
  const u32 open = f.seg->IndexWriteBlockPos;
  EXPECT_GT(open, 1u);
  if (Padding()) {
    EXPECT_EQ(open % 512, 0u);
  }
  // Blocks 0 and 1 were closed when the flush wrote their records; block 2 is
  // still being written. The block freed before the records is free now.
  EXPECT_EQ(f.seg->LogList.GetBlock(0).Indexed(), 1u);
  EXPECT_EQ(f.seg->LogList.GetBlock(1).Indexed(), 1u);
  EXPECT_EQ(f.seg->LogList.GetBlock(2).Indexed(), 0u);
  EXPECT_TRUE(f.c.file->FreeBlockList.Contains(7));
  EXPECT_TRUE(f.seg->secondaryIndexDataList.empty());
  EXPECT_EQ(f.seg->FlushNotIndexedBlocks, std::set<u32>{2});
  Chain chain = f.Read();
  EXPECT_EQ(chain.blocks, std::vector<std::string>{Block(kReserved, "check", 1, 0)});
  EXPECT_EQ(chain.records, expected);

  f.Logs(100000, 10);
  const std::vector<Record> more = f.Buffered();
  expected.insert(expected.end(), more.begin(), more.end());
  const size_t mark = f.c.storage.blocks.size();
  f.seg->FlushIndex(f.writer);
  const auto second = f.Writes(mark);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first, At(kReserved, open));
  EXPECT_EQ(second[0].second, f.seg->IndexWriteBlockPos - open);
  chain = f.Read();
  EXPECT_EQ(chain.blocks, std::vector<std::string>{Block(kReserved, "check", 2, 0)});
  EXPECT_EQ(chain.records, expected);
  EXPECT_TRUE(log.Messages().empty());

  const auto logs = AllLogs(f.seg->LogList);
  const i64 size = f.c.file->m_FileSize;
  const u32 writeBlock = f.seg->IndexWriteBlockID, writePos = f.seg->IndexWriteBlockPos;
  const auto again = Reopen(f, size);
  ASSERT_NE(again->file->segment, nullptr);
  EXPECT_EQ(again->file->segment->IndexLoaded, 1u);
  EXPECT_EQ(AllLogs(again->file->segment->LogList), logs);
  EXPECT_EQ(again->file->m_FileSize, size);
  EXPECT_EQ(again->file->segment->IndexBlocks, std::set<u32>{kReserved});
  EXPECT_EQ(again->file->segment->IndexWriteBlockID, writeBlock);
  EXPECT_EQ(again->file->segment->IndexWriteBlockPos, writePos);
}

// A group that does not fit into the rest of the open block is cut there and
// written whole into a new block, whose id then goes into the old block's
// link (4 bytes, or the 512-byte link sector).
TEST_P(IndexFlush, ACutGroupGoesWholeIntoANewBlockLinkedFromTheOldOne) {
  TestLog log;
  Flushing f(Padding());
  // About two thirds of a block, so that the next group is cut.
  f.RandomRecords(Padding() ? 200 : 300);
  std::vector<Record> expected = f.Buffered();
  f.seg->FlushIndex(f.writer);
  ASSERT_EQ(f.seg->IndexWriteBlockID, kReserved);
  const u32 open = f.seg->IndexWriteBlockPos;

  f.RandomRecords(Padding() ? 250 : 320);
  const std::vector<Record> more = f.Buffered();
  expected.insert(expected.end(), more.begin(), more.end());
  const size_t mark = f.c.storage.blocks.size();
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 0u);
  const auto writes = f.Writes(mark);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], std::make_pair(At(kReserved, open), kFbs - open));
  EXPECT_EQ(writes[1], std::make_pair(At(kReserved + 1), kFbs));
  EXPECT_EQ(writes[2], std::make_pair(At(kReserved, LinkOffset()), LinkLength()));
  EXPECT_EQ(f.seg->IndexWriteBlockID, kReserved + 1);
  EXPECT_EQ(f.seg->LastIndexBlockID, kReserved + 1);
  EXPECT_EQ(StoredHeader(f.c.storage.bytes).FirstIndexBlockID(), kReserved);

  const Chain chain = f.Read();
  EXPECT_EQ(chain.blocks, (std::vector<std::string>{Block(kReserved, "cut", 2, kReserved + 1),
                                                    Block(kReserved + 1, "check", 1, 0)}));
  EXPECT_EQ(chain.records, expected);
  EXPECT_TRUE(log.Messages().empty());

  const u32 writePos = f.seg->IndexWriteBlockPos;
  const auto again = Reopen(f, 0);
  ASSERT_NE(again->file->segment, nullptr);
  EXPECT_EQ(again->file->segment->IndexLoaded, 1u);
  EXPECT_EQ(again->file->segment->IndexBlocks, (std::set<u32>{kReserved, kReserved + 1}));
  EXPECT_EQ(again->file->segment->IndexWriteBlockID, kReserved + 1);
  EXPECT_EQ(again->file->segment->IndexWriteBlockPos, writePos);
}

// Records whose group closes a new block at its first write: the block is
// named by the header (or linked) and nothing else is allocated or written;
// the next flush takes a new block and links it. Padding mode closes a block
// in a whole sector's range; in normal mode the group is grown record by
// record until it closes the block.
TEST_P(IndexFlush, AGroupThatClosesANewBlockIsFollowedByNoUnwrittenBlock) {
  TestLog log;
  Flushing f(Padding());
  // Probe the group's end with the task itself, record by record.
  auto closesAtFirstWrite = [&f]() {
    TestRequest probe(&f.c.storage, &f.c.server, "");
    probe.finst = f.c.finst;
    std::vector<u8> copy(f.seg->IndexData, f.seg->IndexData + f.seg->IndexDataPos);
    auto* out = new TaskOutputBufferSimple(0x20000, 0, 0, 0);
    std::memset(out->buffer, 0, 0x20000);
    probe.SetTaskOutput(out);
    probe.TaskInputBuffer = copy.data();
    probe.TaskInputBufferLen = static_cast<u32>(copy.size());
    probe.TaskCommand = 1;
    const u32 saved = f.seg->IndexWriteBlockPos;
    f.seg->IndexWriteBlockPos = 0;
    CCompressBufferThread::CallTask(&probe, nullptr);
    const bool cut = probe.TaskResult != copy.size();
    const u32 end = f.seg->IndexWriteBlockPos;
    f.seg->IndexWriteBlockPos = saved;
    probe.TaskInputBuffer = nullptr;
    return std::make_pair(cut, end);
  };
  f.NoiseRecords(200);
  for (;;) {
    const auto [cut, end] = closesAtFirstWrite();
    ASSERT_FALSE(cut) << "no record count closes the block";
    if (end == 0) break;
    if (end + 60 < kFbs) {
      f.NoiseRecords(1);
    } else {
      // A record like the one before adds a few compressed bytes only.
      const IndexLog last = IndexLog::FromBytes(f.seg->IndexData + f.seg->IndexDataPos - 16);
      f.seg->AddIndexLog(f.writer, last.Pos(), last.Len(), last.BlockID(), 0);
    }
  }
  std::vector<Record> expected = f.Buffered();
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(f.Writes(), (std::vector<std::pair<i64, u32>>{{At(kReserved), kFbs}, {-1, 512}}));
  EXPECT_EQ(f.seg->IndexWriteBlockID, kNone);
  EXPECT_EQ(f.c.file->BlockCount, kReserved + 1);
  EXPECT_EQ(f.Read().blocks, std::vector<std::string>{Block(kReserved, "full", 1, kNone)});

  f.NoiseRecords(10);
  const std::vector<Record> more = f.Buffered();
  expected.insert(expected.end(), more.begin(), more.end());
  const size_t mark = f.c.storage.blocks.size();
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.Writes(mark),
            (std::vector<std::pair<i64, u32>>{{At(kReserved + 1), kFbs},
                                              {At(kReserved, LinkOffset()), LinkLength()}}));
  const Chain chain = f.Read();
  EXPECT_EQ(chain.blocks, (std::vector<std::string>{Block(kReserved, "full", 1, kReserved + 1),
                                                    Block(kReserved + 1, "check", 1, 0)}));
  EXPECT_EQ(chain.records, expected);
  EXPECT_TRUE(log.Messages().empty());
}

// Three queued buffers go out in queue order through one flush request; each
// one's complete blocks become Indexed and its freed blocks free only once
// its own group is on storage.
TEST(IndexFlushQueue, ThreeBuffersAreWrittenInOrderEachSettlingItsBlocks) {
  TestLog log;
  Flushing f(false, true);
  for (u32 n = 0; n < 3; ++n) {
    f.Logs(100000 * n, 40);  // one block each: closed by the next buffer's
    f.seg->NotIndexedFreeBlockListInsert(500 + n);
    if (n > 0) f.seg->LogList.GetBlock(n - 1).SetComplete(1);
    f.seg->FlushIndexToSecondaryBuffer();
  }
  f.seg->LogList.GetBlock(2).SetComplete(1);
  ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 3u);
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->FlushIndexActive, 1u);
  // Completions one by one: the first buffer needs its block and the header,
  // each later one its appended group.
  std::vector<size_t> left;
  std::vector<std::vector<u32>> indexed;
  std::vector<std::vector<bool>> freed;
  while (f.c.storage.RunOne()) {
    left.push_back(f.seg->secondaryIndexDataList.size());
    indexed.push_back({f.seg->LogList.GetBlock(0).Indexed(), f.seg->LogList.GetBlock(1).Indexed(),
                       f.seg->LogList.GetBlock(2).Indexed()});
    freed.push_back({f.c.file->FreeBlockList.Contains(500), f.c.file->FreeBlockList.Contains(501),
                     f.c.file->FreeBlockList.Contains(502)});
  }
  EXPECT_EQ(left, (std::vector<size_t>{3, 2, 1, 0}));
  EXPECT_EQ(indexed, (std::vector<std::vector<u32>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}));
  EXPECT_EQ(
      freed,
      (std::vector<std::vector<bool>>{
          {false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}}));
  EXPECT_EQ(f.seg->FlushIndexActive, 0u);
  EXPECT_EQ(f.Read().blocks, std::vector<std::string>{Block(kReserved, "check", 3, 0)});
  EXPECT_TRUE(log.Messages().empty());
}

// A failed block, header or link write, and a closed connection: the segment
// stops on the error, the buffer stays queued with its block sets, nothing
// freed becomes reusable, the parked request goes on, and every count is back.
TEST(IndexFlushFailure, AFailedWriteStopsTheSegmentAndKeepsTheBuffers) {
  struct Row {
    const char* what;
    int failWrite;    // counted over the container writes from the open on; -1: none
    bool afterFirst;  // the failing flush is the second (a cut group, a link)
    bool closed;      // the connection is closed before the failing flush
    std::vector<std::string> messages;
    // How the write fails: as a failure, or storing shortBytes and reporting
    // a success of them.
    TestStorage::Fault fault = TestStorage::Fault::Fail;
    u32 shortBytes = 0;
  };
  const std::string m1120 =
      "QVR-1120 (LOGFS) Error: ProceedFlushIndex - write failed - restore "
      "FlushNotIndexedBlockList (error=0x0)";
  const auto m1124 = [](u32 stored, u32 asked) {
    return "QVR-1124 (LOGFS) Error: ProceedFlushIndex - write stored " + std::to_string(stored) +
           " of " + std::to_string(asked) + " bytes";
  };
  const std::string m1126 =
      "QVR-1126 (LOGFS) Error: Header write stored 20 of 512 bytes (state=CFS_FlushIndexUpdateHeader)";
  const std::string m1121 = "QVR-1121 (LOGFS) Error: ProceedFlushIndex - Server-Connection-Closed";
  const std::vector<Row> rows = {
      {"new block", 0, false, false, {m1120}},
      {"header", 1, false, false, {m1120}},
      {"cut group", 2, true, false, {m1120}},
      {"new block after a cut", 3, true, false, {m1120}},
      {"link", 4, true, false, {m1120}},
      {"closed connection", -1, true, true, {m1120, m1121}},
      {"new block stored short",
       0,
       false,
       false,
       {m1124(100, kFbs), m1120},
       TestStorage::Fault::ShortSuccess,
       100},
      {"header stored short",
       1,
       false,
       false,
       {m1126, m1120},
       TestStorage::Fault::ShortSuccess,
       20},
      {"link stored short",
       4,
       true,
       false,
       {m1124(2, 4), m1120},
       TestStorage::Fault::ShortSuccess,
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestLog log;
    {
      Flushing f(false);
      if (row.afterFirst) {
        f.RandomRecords(300);
        f.seg->FlushIndex(f.writer);
        ASSERT_EQ(f.seg->IndexWriteBlockID, kReserved);
      }
      const u32 count = row.afterFirst ? 320 : 300;
      f.RandomRecords(count);
      f.seg->LogList.GetBlock(f.nextBlock - 1).SetComplete(1);
      f.seg->NotIndexedFreeBlockListInsert(900);
      const int requestsBefore = TestRequest::alive;
      TestRequest* parked = f.c.Writer(CFS_None);
      f.seg->PendingFlushList.push_front_addref(parked);
      const u32 refs = parked->RefCount;
      const u32 io = f.c.finst->InternalIO;
      const u32 active = f.seg->ActiveAccessCount;
      if (row.failWrite >= 0)
        f.c.storage.FaultNth(TestStorage::Op::Write, row.failWrite, row.fault, row.shortBytes);
      f.writer->SetClosed(row.closed);

      // The writer's own I/O keeps the segment that stopped on the error
      // until the checks are done (its end releases such a segment).
      f.c.finst->StartInternalIO(true);
      f.seg->FlushIndex(f.writer);
      EXPECT_EQ(f.seg->bStopOptimizeOnError, 1u);
      EXPECT_EQ(f.seg->FlushIndexActive, 0u);
      ASSERT_EQ(f.seg->secondaryIndexDataList.size(), 1u);
      const SecondaryIndexData* kept = f.seg->secondaryIndexDataList.front();
      EXPECT_EQ(kept->IndexDataPos, count * 16);
      EXPECT_EQ(kept->FlushNotIndexedBlocks.count(f.nextBlock - 1), 1u);
      EXPECT_TRUE(kept->NotIndexedFreeBlockList.Contains(900));
      EXPECT_FALSE(f.c.file->FreeBlockList.Contains(900));
      EXPECT_EQ(f.seg->LogList.GetBlock(f.nextBlock - 1).Indexed(), 0u);
      // The parked request went on and its reference was given back.
      EXPECT_TRUE(f.seg->PendingFlushList.empty());
      EXPECT_EQ(parked->RefCount, refs - 1);
      EXPECT_EQ(f.c.finst->InternalIO, io + 1);
      EXPECT_EQ(f.seg->ActiveAccessCount, active);
      EXPECT_EQ(TestRequest::alive, requestsBefore + 1);  // the parked writer, held by the test
      std::vector<std::string> numbered;
      for (const std::string& line : log.Messages())
        if (line.rfind("QVR-", 0) == 0) numbered.push_back(line);
      EXPECT_EQ(numbered, row.messages);
      f.writer->SetClosed(false);
      f.c.finst->StopInternalIO(true);
      EXPECT_EQ(f.c.file->segment, nullptr);
      EXPECT_EQ(f.c.file->ClosedOnError, 1);
    }
  }
}

// A group that does not fit even into an empty block would be cut again in
// every new block: the flush fails at once (1122, then 1120) and leaves the
// header and the chain as they were.
TEST(IndexFlushFailure, AGroupLargerThanAnEmptyBlockFailsTheFlush) {
  TestLog log;
  Flushing f(false);
  f.RandomRecords(512);
  const std::vector<u8> header = f.c.StoredSector();
  f.c.finst->StartInternalIO(true);
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 1u);
  EXPECT_EQ(f.seg->FlushIndexActive, 0u);
  EXPECT_EQ(f.Writes(), (std::vector<std::pair<i64, u32>>{{At(kReserved), kFbs}}));
  EXPECT_EQ(f.c.StoredSector(), header);
  EXPECT_EQ(f.seg->secondaryIndexDataList.size(), 1u);
  const std::vector<std::string> messages = log.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "QVR-1122 (LOGFS) Error: ProceedFlushIndex - index group does not fit into an empty "
            "index block (BlockID=1000 IndexLen=8192 FileBlockSize=4096)");
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "QVR-1120 (LOGFS) Error: ProceedFlushIndex - write failed - restore "
                      "FlushNotIndexedBlockList (error=0x0)"),
            messages.end());
  f.c.finst->StopInternalIO(true);
}

// A header whose block size no index block layout fits (the open refuses
// such containers; the flush does not rely on it).
TEST(IndexFlushFailure, ABlockSizeWithoutLayoutFailsTheFlush) {
  TestLog log;
  Flushing f(false);
  f.RandomRecords(10);
  f.c.file->header.SetFileBlockSize(0x20001);
  f.c.finst->StartInternalIO(true);
  f.seg->FlushIndex(f.writer);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 1u);
  EXPECT_EQ(f.seg->FlushIndexActive, 0u);
  EXPECT_TRUE(f.Writes().empty());
  const std::vector<std::string> messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0],
            "QVR-1123 (LOGFS) Error: ProceedFlushIndex - no index block fits "
            "FileBlockSize=131073 BlockLength=65535");
  f.c.file->header.SetFileBlockSize(kFbs);
  f.c.finst->StopInternalIO(true);
}

// The guarded start: only for a recorded close (or an optimize run), never
// while a write context's current block has other users, with nothing
// buffered, while a flush runs or right after an index rewrite truncated.
TEST(IndexFlushStart, StartFlushIndexRefusesUnlessAFlushCanRun) {
  struct Row {
    const char* what;
    bool closeRecorded;
    bool busyContext;
    bool records;
    bool flushRunning;
    bool justTruncated;
    int answer;
  };
  const std::vector<Row> rows = {
      {"no close recorded", false, false, true, false, false, 0},
      {"a busy write block", true, true, true, false, false, 0},
      {"nothing buffered", true, false, false, false, false, 0},
      {"a flush running", true, false, true, true, false, 0},
      {"just truncated", true, false, true, false, true, 0},
      {"started", true, false, true, false, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Flushing f(false);
    if (row.records) f.Logs(0, 10);
    TestRequest* close = f.c.Writer(CFS_None);
    if (row.closeRecorded) f.seg->CloseRequest = close;
    if (row.busyContext) {
      f.seg->AllocWriteContext();
      f.seg->LogWriteContext->WriteBlockID = 0;
      f.seg->LogWriteContext->ActiveAccessCount = 2;
    }
    f.seg->FlushIndexActive = row.flushRunning ? 1 : 0;
    f.seg->indexJustTruncated = row.justTruncated ? 1 : 0;
    const u32 refs = close->RefCount;
    EXPECT_EQ(f.seg->StartFlushIndex(close), row.answer);
    // Parked with a reference, resumed by the flush's end, which gives it back.
    EXPECT_TRUE(f.seg->PendingFlushList.empty());
    EXPECT_EQ(close->RefCount, refs);
    EXPECT_EQ(close->OriginalOperation, row.answer == 1 ? 8 : 0);
    EXPECT_EQ(f.seg->IndexBlocks.size(), row.answer == 1 ? 1u : 0u);
    f.seg->CloseRequest = nullptr;
    f.seg->FlushIndexActive = 0;
    if (f.seg->LogWriteContext != nullptr) f.seg->LogWriteContext->ActiveAccessCount = 1;
  }
}

// Many queued buffers with completions inside their calls: the flush keeps a
// flat stack (a 1 MiB stack holds it, sanitizers included).
struct StackRun {
  Flushing* f;
};

void* RunFlush(void* arg) {
  auto* run = static_cast<StackRun*>(arg);
  run->f->seg->FlushIndex(run->f->writer);
  return nullptr;
}

TEST(IndexFlushQueue, ManyBuffersKeepAFlatStack) {
  TestLog log;
  Flushing f(false);
  for (u32 n = 0; n < 400; ++n) {
    f.RandomRecords(20);
    f.seg->FlushIndexToSecondaryBuffer();
  }
  StackRun run{&f};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, RunFlush, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(f.seg->bStopOptimizeOnError, 0u);
  EXPECT_TRUE(f.seg->secondaryIndexDataList.empty());
  const Chain chain = f.Read();
  EXPECT_EQ(chain.records.size(), 400u * 20);
  EXPECT_GT(chain.blocks.size(), 20u);
  EXPECT_EQ(chain.blocks.size(), f.seg->IndexBlocks.size());
  EXPECT_TRUE(log.Messages().empty());
}

// Unclean builder containers opened writable are recovered in memory; their
// recovered records, flushed, revert to the same plain bytes, through
// recovery as the header still says, and through the index alone once the
// header is marked clean.
class RecoveredFlushRevert : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Builder, RecoveredFlushRevert,
                         ::testing::Values("--unclean", "--no-index", "--unclean --padding",
                                           "--no-index --padding"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::string out;
                           for (char ch : name)
                             if (std::isalpha(static_cast<unsigned char>(ch))) out += ch;
                           return out;
                         });

TEST_P(RecoveredFlushRevert, FlushedRecordsRevertToThePlainFile) {
  TestDir dir;
  const std::string plain = MixedPlain(400000, 9);
  const std::string container = BuildWithBuilder(dir, "c.cmp", plain, GetParam());
  ASSERT_FALSE(container.empty());
  i64 recovered = 0;
  {
    TestLog log;
    OpenContainer c(container, TestStorage::Mode::Immediate);
    ASSERT_NE(c.file, nullptr);
    FileSegment* seg = c.file->segment;
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(seg->bStopOptimizeOnError, 0u);
    ASSERT_TRUE(seg->IndexDataPos != 0 || !seg->secondaryIndexDataList.empty());
    recovered = c.file->m_FileSize;
    TestRequest* writer = c.Writer(CFS_None);
    seg->FlushIndex(writer);
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_EQ(seg->IndexDataPos, 0u);
    EXPECT_TRUE(seg->secondaryIndexDataList.empty());
    for (const std::string& line : log.Messages())
      EXPECT_EQ(line.rfind("QVR-", 0), std::string::npos) << line;
  }
  ASSERT_EQ(recovered, static_cast<i64>(plain.size()));
  EXPECT_EQ(ReadChain(container, true).exitCode, 0);
  EXPECT_FALSE(ReadChain(container, true).records.empty());
  // The reader's command-line form prints the same as one JSON object.
  const std::string json = dir.file("chain.json");
  const std::string cli = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --read-index '" + container + "' > '" + json +
                          "'";
  EXPECT_EQ(std::system(cli.c_str()), 0);
  EXPECT_EQ(TestDir::ReadFile(json).rfind("{\"header\": {", 0), 0u);

  const std::string target = Put(dir, "target", "");
  RunResult r = RevertThroughTransferFile(dir, container, target);
  EXPECT_EQ(r.exitCode, 123) << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(target), plain);

  const std::string bytes = TestDir::ReadFile(container);
  const std::vector<u8> clean = MarkedClean(std::vector<u8>(bytes.begin(), bytes.end()), recovered);
  const std::string cleanPath = Put(dir, "clean.cmp", std::string(clean.begin(), clean.end()));
  const std::string target2 = Put(dir, "target2", "");
  r = RevertThroughTransferFile(dir, cleanPath, target2, "clean");
  EXPECT_EQ(r.exitCode, 123) << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(target2), plain);
}

}  // namespace
