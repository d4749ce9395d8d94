// Block bookkeeping: the interval set behind the free lists, allocation and
// trimming, reset and free of block records, the allocated-block list, block
// reads and writes through a recording port, and the partial-block ranking.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "Compress/Segment/AllocatedBlockList.h"
#include "Compress/Segment/BlockAllocation.h"
#include "Compress/Segment/BlockIO.h"
#include "Compress/Segment/BlockIntervalSet.h"
#include "Compress/Segment/PartialBlockMaps.h"
#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "tests/support/TestDir.h"
#include "tests/support/LogLine.h"

namespace {

// Exercises how blocks are tracked, handed out, reset, freed, ranked, and read or written. SetOf
// and Ids turn short id lists into interval sets and back, so results can be compared as plain
// vectors. Tests that expect log messages use the BlockLogTest fixture, which sends the log to a
// directory of its own, and read it back with Messages. Block reads and writes run against
// RecordingPort, which moves no data and notes the calls, so offsets, lengths and call order can
// be compared.
BlockIntervalSet SetOf(std::initializer_list<u32> ids) {
  BlockIntervalSet s;
  for (u32 id : ids) s.Insert(id);
  return s;
}

std::vector<u32> Ids(const BlockIntervalSet& s) { return std::vector<u32>(s.begin(), s.end()); }

// The log's message lines after their time stamps ("Mon dd hh:mm:ss yyyy: ").
std::vector<std::string> Messages(const TestDir& dir) {
  return NumberedMessages(TestDir::ReadFile(dir.file("Revert.log")));
}

TEST(BlockIntervalSetTest, MergesSplitsAndWalksInOrder) {
  BlockIntervalSet s;
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.Insert(7));
  EXPECT_TRUE(s.Insert(3));
  EXPECT_TRUE(s.Insert(9));
  EXPECT_FALSE(s.Insert(7));
  EXPECT_EQ(s.RunCount(), 3u);
  EXPECT_TRUE(s.Insert(8));  // joins 7 and 9
  EXPECT_EQ(s.RunCount(), 2u);
  EXPECT_EQ(Ids(s), (std::vector<u32>{3, 7, 8, 9}));
  EXPECT_EQ(s.Smallest(), 3u);
  EXPECT_EQ(s.Largest(), 9u);
  EXPECT_TRUE(s.Contains(8));
  EXPECT_FALSE(s.Contains(4));
  EXPECT_TRUE(s.Erase(8));  // splits the run again
  EXPECT_FALSE(s.Erase(8));
  EXPECT_EQ(Ids(s), (std::vector<u32>{3, 7, 9}));
  EXPECT_EQ(s.InsertRange(2, 10), 6u);  // 2, 4, 5, 6, 8, 10 are new
  EXPECT_EQ(s.RunCount(), 1u);
  EXPECT_EQ(s.Size(), 9u);
  EXPECT_EQ(s.EraseRange(4, 6), 3u);
  EXPECT_EQ(Ids(s), (std::vector<u32>{2, 3, 7, 8, 9, 10}));
  EXPECT_EQ(s.EraseFrom(8), 3u);
  EXPECT_EQ(Ids(s), (std::vector<u32>{2, 3, 7}));
}

TEST(BlockIntervalSetTest, LargeRangesAndTheTopId) {
  BlockIntervalSet s;
  // A container of hundreds of millions of free blocks is one run.
  EXPECT_EQ(s.InsertRange(0, 499999999), 500000000u);
  EXPECT_EQ(s.RunCount(), 1u);
  EXPECT_TRUE(s.Erase(250000000));
  EXPECT_EQ(s.RunCount(), 2u);
  EXPECT_EQ(s.Size(), 499999999u);
  EXPECT_TRUE(s.Insert(0xFFFFFFFF));
  // Joins a run that starts at the largest 32-bit id, where an end plus one computed in 32 bits
  // would wrap to 0.
  EXPECT_TRUE(s.Insert(0xFFFFFFFE));
  EXPECT_EQ(s.Largest(), 0xFFFFFFFFu);
  EXPECT_EQ(s.EraseFrom(0xFFFFFFFF), 1u);
  EXPECT_EQ(s.Largest(), 0xFFFFFFFEu);
  BlockIntervalSet all;
  // The full range holds 2^32 ids, one more than a u32 can count, so sizes and return values must
  // be 64-bit.
  EXPECT_EQ(all.InsertRange(0, 0xFFFFFFFF), 0x100000000ull);
  EXPECT_EQ(all.Size(), 0x100000000ull);
  EXPECT_EQ(all.InsertRange(5, 4), 0u);

  BlockIntervalSet other = SetOf({1, 2, 250000000, 600000000});
  s.InsertAll(other);
  // Adding 250000000 heals the split, 1 and 2 are present already, and 600000000 forms its own
  // run; with the run at 0xFFFFFFFE that makes three.
  EXPECT_EQ(s.RunCount(), 3u);
  EXPECT_TRUE(s.Contains(250000000));
  EXPECT_TRUE(s.Contains(600000000));
}

TEST(BlockIntervalSetTest, AgreesWithAnOrderedSetOnRandomWork) {
  // The fixed seed repeats the same steps in each run, and the small id range, 0 to 306, makes
  // merges, splits and repeated ids likely.
  std::mt19937 rng(12345);
  BlockIntervalSet s;
  std::set<u32> ref;
  for (int step = 0; step < 20000; ++step) {
    const u32 a = rng() % 300;
    const u32 b = a + rng() % 8;
    switch (rng() % 4) {
      case 0:
        EXPECT_EQ(s.Insert(a), ref.insert(a).second);
        break;
      case 1:
        EXPECT_EQ(s.Erase(a), ref.erase(a) == 1);
        break;
      case 2: {
        u64 added = 0;
        for (u32 i = a; i <= b; ++i) added += ref.insert(i).second;
        EXPECT_EQ(s.InsertRange(a, b), added);
        break;
      }
      default: {
        u64 removed = 0;
        for (u32 i = a; i <= b; ++i) removed += ref.erase(i);
        EXPECT_EQ(s.EraseRange(a, b), removed);
      }
    }
    ASSERT_EQ(s.Size(), ref.size());
  }
  EXPECT_EQ(Ids(s), std::vector<u32>(ref.begin(), ref.end()));
  // Runs never touch.
  u64 prevEnd = 0;
  bool first = true;
  for (const auto& [lo, hi] : s.Runs()) {
    EXPECT_LE(lo, hi);
    if (!first) {
      // Two neighbouring runs need at least one missing id between them: after 3-5, a run from 6
      // should have been merged, and 7 is the first valid start. prevEnd is 64-bit so that adding
      // 1 cannot wrap.
      EXPECT_GT(lo, prevEnd + 1);
    }
    prevEnd = hi;
    first = false;
  }
}

TEST(BlockAllocationTest, AllocationOrderAndTrimming) {
  BlockIntervalSet freeList = SetOf({7, 3, 9});
  u32 count = 10, maxId = 0;
  std::vector<u32> got;
  // The first three come from the free list, smallest first. The list is then empty, so the fourth
  // is the block count itself, 10, and the container grows to 11.
  for (int i = 0; i < 4; ++i) got.push_back(BlockAllocation::TakeBlock(freeList, count, maxId));
  EXPECT_EQ(got, (std::vector<u32>{3, 7, 9, 10}));
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(maxId, 11u);

  // Free blocks are cut only from the tail of the container: with count 10, ids 9 and 8 go and the
  // count falls to 8, but 2 stays because 7 is in use. If 9 is in use nothing is cut, and a
  // container that is all free shrinks to 0.
  struct Trim {
    std::initializer_list<u32> before;
    u32 count;
    std::vector<u32> after;
    u32 countAfter;
  } trims[] = {
      {{2, 8, 9}, 10, {2}, 8}, {{2, 8}, 10, {2, 8}, 10}, {{}, 10, {}, 10}, {{0, 1, 2}, 3, {}, 0}};
  for (const Trim& t : trims) {
    BlockIntervalSet s = SetOf(t.before);
    u32 c = t.count;
    BlockAllocation::DropLastFreeBlocks(s, c);
    EXPECT_EQ(Ids(s), t.after);
    EXPECT_EQ(c, t.countAfter);
  }
  BlockIntervalSet s = SetOf({1, 5, 6});
  // The count is an exclusive bound: id 5 is already outside a container of 5 blocks, whose ids
  // are 0-4.
  BlockAllocation::DropOutOfFileFreeBlocks(s, 5);
  EXPECT_EQ(Ids(s), (std::vector<u32>{1}));
}

class BlockLogTest : public ::testing::Test {
 protected:
  // The directory is set before InitLog opens the log by its bare name, so that Messages finds the
  // file there.
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

TEST_F(BlockLogTest, ResetAndFreeOfBlockRecords) {
  u32 trace = 3;
  BlockInfoStruct fresh;
  fresh.SetVersion(1);
  EXPECT_EQ(BlockAllocation::ResetBlockRecord(4, fresh, true, 0, trace), 1);
  EXPECT_EQ(fresh.Version(), 1u);  // never closed: keeps its version
  EXPECT_EQ(trace, 0u);

  BlockInfoStruct closed;
  closed.SetVersion(1);
  closed.SetComplete(1);
  closed.SetIndexed(1);
  closed.SetUnusedLogs(5);
  closed.SetBlockLength(4000);
  closed.SetEndPosArraySize(2);
  closed.SetTransparent(1);
  // A closed record flips its version, here from 1 to 0, and loses its flags and counters, but
  // keeps its end position array size of 2.
  EXPECT_EQ(BlockAllocation::ResetBlockRecord(5, closed, true, 0, trace), 1);
  EXPECT_EQ(closed.Version(), 0u);
  EXPECT_EQ(closed.Complete() + closed.Indexed() + closed.UnusedLogs() + closed.BlockLength() +
                closed.LogCount() + closed.Transparent(),
            0u);
  EXPECT_EQ(closed.EndPosArraySize(), 2u);

  BlockInfoStruct busy;
  busy.SetComplete(1);
  busy.SetIndexed(1);
  busy.SetBlockLength(300);
  busy.SetUnusedLogs(2);
  trace = 2;
  // Passing false with a log count of 3 makes the reset return 0 and write a message. The message
  // quotes the record and the trace as they were before the reset, hence trace=2 and
  // BlockComplete=1.
  EXPECT_EQ(BlockAllocation::ResetBlockRecord(6, busy, false, 3, trace), 0);
  EXPECT_EQ(busy.Version(), 1u);  // reset all the same
  EXPECT_EQ(trace, 0u);
  const auto msgs = Messages(dir);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], MsgHead(1401, "LOGFS", "Error") +
                         "ResetBlock BlockID (6) not empty, trace=2 BlockComplete=1 "
                         "BlockIndexed=1 BlockLength=300 UnusedLog=2 BlockLogCount=3");

  // A freed block waits outside the free list, and its next reset flips the
  // version.
  BlockIntervalSet freeList, notIndexed;
  u32 count = 3, maxId = 3, unusedLog = 10;
  BlockInfoStruct used;
  used.SetComplete(1);
  used.SetUnusedLogs(4);
  used.SetBlockLength(900);
  used.SetLogCount(2);
  // Freeing takes the block's 4 unused logs off the running total, 10 to 6, and clears length and
  // log count. Complete stays set, so the later reset still sees a closed record and flips its
  // version.
  BlockAllocation::FreeBlockRecord(1, used, notIndexed, unusedLog);
  EXPECT_EQ(unusedLog, 6u);
  EXPECT_EQ(used.BlockLength() + used.LogCount(), 0u);
  EXPECT_EQ(used.Complete(), 1u);
  EXPECT_EQ(used.UnusedLogs(), 4u);
  EXPECT_EQ(Ids(notIndexed), (std::vector<u32>{1}));
  EXPECT_EQ(BlockAllocation::TakeBlock(freeList, count, maxId), 3u);
  freeList.InsertAll(notIndexed);
  notIndexed.Clear();
  EXPECT_EQ(BlockAllocation::TakeBlock(freeList, count, maxId), 1u);
  EXPECT_EQ(BlockAllocation::ResetBlockRecord(1, used, true, 0, trace), 1);
  EXPECT_EQ(used.Version(), 1u);
}

TEST_F(BlockLogTest, AllocatedBlockListReportsOutOfOrderFrees) {
  AllocatedBlockList list;
  EXPECT_TRUE(list.AddAllocatedBlock(4));
  EXPECT_TRUE(list.AddAllocatedBlock(9));
  EXPECT_FALSE(list.AddAllocatedBlock(4));
  EXPECT_TRUE(list.AddAllocatedBlock(2));
  list.FreeAllocatedBlock(7);
  EXPECT_EQ(list.Size(), 3u);
  EXPECT_TRUE(Messages(dir).empty());
  // The list keeps the order of adding, so its head is 4, not the smaller 2. Freeing 9 out of turn
  // still removes it, but writes a message with the size before the removal, 3; freeing 4
  // afterwards is in turn and writes none.
  list.FreeAllocatedBlock(9);
  EXPECT_EQ(list.IsAllocatedBlock(9), 0);
  list.FreeAllocatedBlock(4);
  EXPECT_EQ(std::vector<u32>(list.Entries().begin(), list.Entries().end()), (std::vector<u32>{2}));
  const auto msgs = Messages(dir);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], MsgHead(1403, "LOGFS", "Error") +
                         "FreeAllocatedBlock - BlockID=9 HeadBlockID=4 size=3");
}

// Records what ReadBlock and WriteBlock ask of the request and the storage.
class RecordingPort : public BlockIOPort {
 public:
  // closed and startResult are the test's inputs: the first plays a lost connection, the second is
  // returned by each Start call, with 0 meaning that the operation did not start.
  bool closed = false;
  int startResult = 1;
  std::vector<std::string> calls;
  bool IsServerConnectionClosed() override { return closed; }
  int StartRead(i64 offset, u32 length, u8*) override {
    calls.push_back("read " + std::to_string(offset) + " " + std::to_string(length));
    return startResult;
  }
  int StartWrite(i64 offset, u32 length, const u8*) override {
    calls.push_back("write " + std::to_string(offset) + " " + std::to_string(length));
    return startResult;
  }
  int StartSetEndOfFile(i64 size) override {
    calls.push_back("setend " + std::to_string(size));
    return startResult;
  }
  int SetEndOfFileDone(int success) override {
    calls.push_back("setenddone " + std::to_string(success));
    // The Done calls return 79, 77 and 78, values no Start call gives in these tests, so a result
    // shows which completion it came from.
    return 79;
  }
  int ReadDone(int success, u32 length) override {
    calls.push_back("readdone " + std::to_string(success) + " " + std::to_string(length));
    return 77;
  }
  int WriteDone(int success, u32 length) override {
    calls.push_back("writedone " + std::to_string(success) + " " + std::to_string(length));
    return 78;
  }
  void PrintRequestInfo() override { calls.push_back("info"); }
};

TEST_F(BlockLogTest, ReadBlockTable) {
  const u32 fbs = 4096;
  // A block starts at 512 + id * block size, and disk is the container's whole size: id 2 with
  // 4096-byte blocks and 100 bytes left reads 100 from 8704. A block outside the container is
  // finished as a success of length 0 over a zeroed buffer, while a closed connection or a read
  // that did not start is finished as a failure.
  struct Case {
    const char* name;
    u32 id;
    u32 blockSize;
    i64 disk;
    bool closed;
    int startResult;
    int result;
    std::vector<std::string> calls;
    u32 zeroFrom;  // buffer bytes from here to the block's end become 0
    bool message;
  } cases[] = {
      {"whole block", 1, fbs, 512 + 3 * fbs, false, 1, 1, {"read 4608 4096"}, fbs, false},
      {"short last block", 2, fbs, 512 + 2 * fbs + 100, false, 1, 1, {"read 8704 100"}, 100, false},
      {"past the last block",
       3,
       fbs,
       512 + 3 * fbs,
       false,
       1,
       77,
       {"info", "readdone 1 0"},
       0,
       true},
      {"empty container", 0, fbs, 512, false, 1, 77, {"info", "readdone 1 0"}, 0, true},
      {"block size too large",
       0,
       0x20001,
       1 << 20,
       false,
       1,
       77,
       {"info", "readdone 1 0"},
       0,
       true},
      {"damaged header: largest id and block size",
       0xFFFFFFFF,
       0xFFFFFFFF,
       1 << 20,
       false,
       1,
       77,
       {"info", "readdone 1 0"},
       0,
       true},
      {"closed connection", 0, fbs, 512 + fbs, true, 1, 77, {"readdone 0 0"}, fbs, false},
      {"read not started",
       0,
       fbs,
       512 + fbs,
       false,
       0,
       77,
       {"read 512 4096", "readdone 0 0"},
       fbs,
       false},
      {"started read passes its result on",
       0,
       fbs,
       512 + fbs,
       false,
       5,
       5,
       {"read 512 4096"},
       fbs,
       false},
  };
  int messages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> buffer(BlockIO::kBufferSize, 0xAB);
    RecordingPort port;
    port.closed = c.closed;
    port.startResult = c.startResult;
    EXPECT_EQ(BlockIO::ReadBlock(port, c.id, c.blockSize, c.disk, buffer.data()), c.result);
    EXPECT_EQ(port.calls, c.calls);
    // A rejected read clears the whole buffer, since a damaged block size such as 0xFFFFFFFF
    // cannot bound the clearing. Otherwise clearing stops at the block's end, and with zeroFrom
    // equal to the block size no byte is expected to change.
    const u32 zeroTo = c.message ? BlockIO::kBufferSize : c.blockSize;
    for (u32 i = 0; i < BlockIO::kBufferSize; ++i) {
      const bool zero = i >= c.zeroFrom && i < zeroTo;
      if (buffer[i] != (zero ? 0 : 0xAB)) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
    messages += c.message;
  }
  const auto msgs = Messages(dir);
  ASSERT_EQ(msgs.size(), static_cast<size_t>(messages));
  // Four cases write a message; the count covers them all, and the text is compared for the first
  // two, which are rejected for their position and not for the block size.
  EXPECT_EQ(msgs[0], MsgHead(1402, "LOGFS", "Error") +
                         "ReadBlock: Read Out-Of-File BlockID=3 DiskBlockCount=3 "
                         "FileBlockSize=4096");
  EXPECT_EQ(msgs[1], MsgHead(1402, "LOGFS", "Error") +
                         "ReadBlock: Read Out-Of-File BlockID=0 DiskBlockCount=0 "
                         "FileBlockSize=4096");
}

TEST(BlockIOTest, WriteBlockLengths) {
  const u32 fbs = 4096;
  // Unlike a read, a write past the container's end goes ahead with a full block: id 2 with one
  // block on disk writes 4096 bytes at 8704. A partial last block shortens the write, as with the
  // 10 bytes of id 1.
  struct Case {
    u32 id;
    i64 disk;
    bool closed;
    int startResult;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 512 + 2 * fbs, false, 1, 1, {"write 512 4096"}},
      {1, 512 + fbs + 10, false, 1, 1, {"write 4608 10"}},
      {2, 512 + fbs, false, 1, 1, {"write 8704 4096"}},  // extends the container
      {0, 512 + fbs, true, 1, 78, {"writedone 0 0"}},
      {0, 512 + fbs, false, 0, 78, {"write 512 4096", "writedone 0 0"}},
  };
  const std::vector<u8> data(fbs, 1);
  for (const Case& c : cases) {
    RecordingPort port;
    port.closed = c.closed;
    port.startResult = c.startResult;
    EXPECT_EQ(BlockIO::WriteBlock(port, c.id, fbs, c.disk, data.data()), c.result);
    EXPECT_EQ(port.calls, c.calls);
  }
}

// Block offsets beyond 31, 32 and 40 bits reach the storage whole, for reads
// and writes, and the last block's length near them is cut from the 64-bit
// container size.
TEST(BlockIOTest, OffsetsBeyond32Bits) {
  const u32 fbs = 65536;
  // With 65536-byte blocks, id 32768 starts at 2^31 + 512 and id 65536 at 2^32 + 512. The id must
  // be widened before it is multiplied: a 32-bit product for id 65536 would be 0 and point at
  // block 0.
  struct Case {
    u32 id;
    i64 offset;
    i64 disk;
    u32 length;
  } cases[] = {
      {32767, (i64{1} << 31) - fbs + 512, (i64{1} << 31) + 512, fbs},
      {32768, (i64{1} << 31) + 512, (i64{1} << 31) + 512 + fbs, fbs},
      {65535, (i64{1} << 32) - fbs + 512, (i64{1} << 32) + 512, fbs},
      {65536, (i64{1} << 32) + 512, (i64{1} << 32) + 512 + 100, 100},
      {1u << 24, (i64{1} << 40) + 512, (i64{1} << 40) + 512 + fbs, fbs},
  };
  std::vector<u8> buffer(BlockIO::kBufferSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingPort reads;
    EXPECT_EQ(BlockIO::ReadBlock(reads, c.id, fbs, c.disk, buffer.data()), 1);
    EXPECT_EQ(reads.calls, (std::vector<std::string>{"read " + std::to_string(c.offset) + " " +
                                                     std::to_string(c.length)}));
    RecordingPort writes;
    EXPECT_EQ(BlockIO::WriteBlock(writes, c.id, fbs, c.disk, buffer.data()), 1);
    EXPECT_EQ(writes.calls, (std::vector<std::string>{"write " + std::to_string(c.offset) + " " +
                                                      std::to_string(c.length)}));
  }
}

BlockInfoStruct WithLogs(u32 logCount) {
  BlockInfoStruct info;
  info.SetLogCount(logCount);
  return info;
}

// Returns the blocks in ranking order and checks on the way that the two maps agree: a ranking
// entry must point to its block's entry, that one must point back, and both maps must have the
// same size.
std::vector<std::pair<u32, i32>> Order(const PartialBlockMaps& maps) {
  std::vector<std::pair<u32, i32>> out;
  for (const auto& [key, value] : maps.PartialFreeLogBlockInfoMap()) {
    EXPECT_EQ(value.block->first, key.BlockID);
    EXPECT_EQ(value.block->second.info->first.BlockID, key.BlockID);
    out.emplace_back(key.BlockID, key.weight);
  }
  EXPECT_EQ(out.size(), maps.PartialFreeLogBlockMap().size());
  return out;
}

// The ranking's weights, with the parameters' own defaults and with the
// engine's (its parameter record), which are the same: the position bonus
// counts only above 10000 blocks and rises by 1 in each fifth of the file.
TEST(PartialBlockMapsTest, WeightTable) {
  // The weight is the log count less the position bonus. In 20000 blocks a fifth is 4000, so block
  // 19999 has bonus 4 and weight 10 - 4 = 6, while 3999 has bonus 0 and keeps 10. Few logs late in
  // the file give 3 - 4 = -1, so the weight is signed.
  struct Case {
    u32 block;
    u32 logs;
    u32 blockCount;
    i32 weight;
  } cases[] = {{19999, 10, 20000, 6},    {0, 10, 20000, 10},
               {19999, 10, 10000, 10},   {0, 10, 10000, 10},
               {3999, 10, 20000, 10},    {4000, 10, 20000, 9},
               {16000, 3, 20000, 4 - 5}, {5, 0x7FFFFFFF, 10, 0x7FFFFFFF}};
  for (const PartialBlockParams& p : {PartialBlockParams{}, PartialBlockParams::FromConfig()}) {
    for (const Case& c : cases) {
      EXPECT_EQ(PartialBlockMaps::Weight(c.block, c.logs, c.blockCount, p), c.weight)
          << c.block << " " << c.blockCount;
    }
  }
  PartialBlockParams doubled;
  doubled.PositionFactor = 2;
  EXPECT_EQ(PartialBlockMaps::Weight(19999, 10, 20000, doubled), 2);
}

TEST(PartialBlockMapsTest, OrderUpdateAndErase) {
  PartialBlockParams p;
  PartialBlockMaps maps;
  maps.InsertPartialBlock(3, WithLogs(5), 100, p);
  maps.InsertPartialBlock(8, WithLogs(5), 100, p);
  maps.InsertPartialBlock(1, WithLogs(2), 100, p);
  // Lighter blocks come first, and at equal weight the higher id comes first, so 8 precedes 3.
  EXPECT_EQ(Order(maps), (std::vector<std::pair<u32, i32>>{{1, 2}, {8, 5}, {3, 5}}));
  maps.InsertPartialBlock(1, WithLogs(9), 100, p);  // re-weighed, moves to the end
  EXPECT_EQ(Order(maps), (std::vector<std::pair<u32, i32>>{{8, 5}, {3, 5}, {1, 9}}));
  EXPECT_EQ(maps.Size(), 3u);
  maps.ErasePartialBlock(42);
  EXPECT_EQ(maps.Size(), 3u);
  maps.ErasePartialBlock(8);
  EXPECT_FALSE(maps.Contains(8));
  EXPECT_EQ(Order(maps), (std::vector<std::pair<u32, i32>>{{3, 5}, {1, 9}}));
}

TEST(PartialBlockMapsTest, FullMapAdmitsOnlyBetterBlocks) {
  PartialBlockParams p;
  p.MaxPartialBlockMapSize = 3;
  // Block 50 with weight 7 ranks last in a map limited to three. 70 is heavier and is turned away;
  // 60 ties, but its higher id ranks ahead, so it replaces 50; 40 ties with a lower id and stays
  // out; 45 is lighter and enters.
  struct Case {
    u32 block;
    u32 logs;
    bool entered;
  } cases[] = {{70, 8, false}, {60, 7, true}, {40, 7, false}, {45, 6, true}};
  for (const Case& c : cases) {
    PartialBlockMaps maps;
    maps.InsertPartialBlock(10, WithLogs(1), 3, p);
    maps.InsertPartialBlock(20, WithLogs(4), 3, p);
    maps.InsertPartialBlock(50, WithLogs(7), 3, p);  // the worst entry
    maps.InsertPartialBlock(c.block, WithLogs(c.logs), 3, p);
    SCOPED_TRACE(c.block);
    EXPECT_EQ(maps.Size(), 3u);
    EXPECT_EQ(maps.Contains(c.block), c.entered);
    EXPECT_EQ(maps.Contains(50), !c.entered);
    // Called for its own checks: after an eviction the two maps must still point at each other.
    Order(maps);
  }
  PartialBlockParams none;
  none.MaxPartialBlockMapSize = 0;
  PartialBlockMaps empty;
  // With a limit of 0 there is no last entry to compare against, and the block must simply be left
  // out.
  empty.InsertPartialBlock(1, WithLogs(1), 5, none);
  EXPECT_EQ(empty.Size(), 0u);
}

}  // namespace
