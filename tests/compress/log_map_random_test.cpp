// The log map against a naive model of the plain file: random overlapping
// logs, holes, end-of-file marks and closed blocks are applied to both; after
// every step the range lookup, the file size, the freed blocks and the block
// lengths must agree, and reads assembled with CacheLogCopy from page chains
// of the blocks' plain streams must equal the model's bytes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "Buffer/PagePool.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "tests/compress/log_map_fixture.h"

namespace {

constexpr i64 kFreeOrHole = 0x1FFFFFFFFFFFFFFF;
constexpr u32 kNone = 0xFFFFFFFF;

// Byte k of block b's plain stream.
u8 StreamByte(u32 b, u32 k) { return static_cast<u8>(b * 131 + k * 7 + (k >> 9)); }

// The plain file byte by byte: which block and stream offset holds each byte.
struct Model {
  struct Cell {
    u32 block = 0;  // 0: no data (reads as zero)
    u32 offset = 0;
  };
  std::vector<Cell> cells;
  i64 size = 0;
  std::map<u32, u32> blockLength;
  std::set<u32> complete;
  std::set<u32> freed;
  i64 markPos = -1;
  u32 markBlock = 0;

  void Grow(i64 to) {
    if (static_cast<i64>(cells.size()) < to) cells.resize(static_cast<size_t>(to));
  }
  // Blocks that hold a byte or the live end-of-file mark.
  std::set<u32> Holders() const {
    std::set<u32> out;
    for (i64 i = 0; i < size && i < static_cast<i64>(cells.size()); ++i)
      if (cells[static_cast<size_t>(i)].block != 0) out.insert(cells[static_cast<size_t>(i)].block);
    if (markPos >= 0) out.insert(markBlock);
    return out;
  }
  // A closed block that held something before a step and nothing after it
  // was given back by that step.
  void NoteFreed(const std::set<u32>& before) {
    const std::set<u32> after = Holders();
    for (u32 b : before)
      if (complete.count(b) != 0 && after.count(b) == 0) freed.insert(b);
  }
  void Log(i64 pos, u32 len, u32 b) {
    const std::set<u32> before = Holders();
    if (markPos >= 0 && pos + static_cast<i64>(len) >= markPos) markPos = -1;
    const u32 blockPos = 16 + blockLength[b];
    Grow(pos + len);
    for (u32 i = 0; i < len; ++i) cells[static_cast<size_t>(pos + i)] = {b, blockPos + i};
    blockLength[b] += len + 16;
    if (pos + static_cast<i64>(len) > size) size = pos + len;
    NoteFreed(before);
  }
  void Mark(i64 pos, u32 b) {
    const std::set<u32> before = Holders();
    Grow(pos);
    for (i64 i = pos; i < static_cast<i64>(cells.size()); ++i) cells[static_cast<size_t>(i)] = {};
    blockLength[b] += 16;
    markPos = pos;
    markBlock = b;
    size = pos;
    NoteFreed(before);
  }
  u8 Byte(i64 i) const {
    if (i >= size || i >= static_cast<i64>(cells.size())) return 0;
    const Cell& c = cells[static_cast<size_t>(i)];
    return c.block == 0 ? 0 : StreamByte(c.block, c.offset);
  }
};

// Page chains holding each block's plain stream, as the read cache would.
class Chains {
 public:
  const PagePool::Page* Get(u32 block, u32 length) {
    std::vector<PagePool::Page>& pages = m_Chains[block];
    const u32 count = static_cast<u32>(PagePool::pagesFor(length));
    if (count == 0) return nullptr;
    pages.resize(count);
    for (u32 i = 0; i < count; ++i) {
      for (u32 k = 0; k < PagePool::kPageDataBytes; ++k)
        pages[i].data()[k] = StreamByte(block, i * PagePool::kPageDataBytes + k);
      pages[i].setNext(i + 1 < count ? &pages[i + 1] : nullptr);
    }
    return &pages[0];
  }

 private:
  std::map<u32, std::vector<PagePool::Page>> m_Chains;
};

// The range lookup resolved byte by byte must be the model's map.
void CompareMap(FileSegment& seg, const Model& m, const std::string& where) {
  FindLogMapType logs;
  seg.LogList.FindLogRange(0, m.size + 1, logs);
  std::vector<Model::Cell> got(static_cast<size_t>(m.size));
  i64 lastEnd = 0;
  for (const auto& entry : logs) {
    const FindLogInfoStruct& l = entry.second;
    ASSERT_GE(l.Pos, lastEnd) << where << ": logs overlap at " << l.Pos;
    lastEnd = l.Pos + l.Len;
    ASSERT_LE(lastEnd, m.size) << where << ": a log beyond the end";
    for (u32 i = 0; i < l.Len; ++i)
      got[static_cast<size_t>(l.Pos + i)] = {l.BlockID, l.BlockPos + i};
  }
  for (i64 i = 0; i < m.size; ++i) {
    const Model::Cell want =
        i < static_cast<i64>(m.cells.size()) ? m.cells[static_cast<size_t>(i)] : Model::Cell{};
    const Model::Cell& have = got[static_cast<size_t>(i)];
    ASSERT_TRUE(want.block == have.block && (want.block == 0 || want.offset == have.offset))
        << where << ": byte " << i << " model block " << want.block << "@" << want.offset
        << " map block " << have.block << "@" << have.offset;
  }
}

// A read of [a, a + n) assembled the way the read road does: the logs of the
// range copied out of their blocks' pages, gaps left as zeros.
void CompareRead(FileSegment& seg, const Model& m, Chains& chains, i64 a, u32 n,
                 const std::string& where) {
  FindLogMapType logs;
  seg.LogList.FindLogRange(a, a + n, logs);
  std::vector<u8> out(n, 0);
  for (const auto& entry : logs) {
    const FindLogInfoStruct& l = entry.second;
    const i64 from = std::max(a, l.Pos);
    if (from >= a + n || from >= l.Pos + l.Len) continue;
    const u32 want = static_cast<u32>(std::min<i64>(a + n, l.Pos + l.Len) - from);
    const u32 length = seg.LogList.GetBlock(l.BlockID).BlockLength();
    const u32 copied =
        seg.CacheLogCopy(out.data() + (from - a), from, static_cast<u32>(a + n - from),
                         chains.Get(l.BlockID, length), l.Pos, l.Len, l.BlockPos);
    ASSERT_EQ(copied, want) << where << ": log at " << l.Pos;
  }
  for (u32 i = 0; i < n; ++i)
    ASSERT_EQ(out[i], m.Byte(a + i)) << where << ": read at " << a << " byte " << i;
}

void RunSeed(u32 seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  LogMapFixture f;
  Model m;
  Chains chains;
  std::vector<u32> open = {1, 2, 3};
  u32 nextBlock = 4;
  // Odd seeds enter the items as new to the container, the way recovery does:
  // each log and mark also becomes an index record, and a full buffer is
  // handed over before the next item.
  const int index = static_cast<int>(seed & 1);
  u32 entered = 0;
  // A small buffer so that several hand-overs happen.
  if (index == 1) f.file->IndexDataSize = 1024;
  auto add = [&](i64 pos, u32 len, u32 block) {
    const int r = f.seg->AddLog(&f.req, pos, len, block, index, 0);
    ++entered;
    if (index == 1 && f.seg->IsIndexDataFull()) f.seg->FlushIndexToSecondaryBuffer();
    return r;
  };

  for (int step = 0; step < 600; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const u32 b = open[pick(0, static_cast<u32>(open.size()) - 1)];
    const u32 kind = pick(0, 99);
    if (kind < 62) {
      i64 pos = pick(0, 40000);
      u32 len = pick(1, kind < 20 ? 40 : 3000);
      if (kind < 5 && m.markPos > 0) {
        // Ends exactly at the live end-of-file mark.
        len = pick(1, static_cast<u32>(std::min<i64>(m.markPos, 3000)));
        pos = m.markPos - len;
      } else if (kind < 12) {
        pos = m.size;  // appends, the common case
      }
      ASSERT_EQ(add(pos, len, b), 1) << where;
      m.Log(pos, len, b);
    } else if (kind < 72) {
      const i64 pos = pick(0, static_cast<u32>(m.size) + 500);
      ASSERT_EQ(add(pos, 0, b), 1) << where;
      m.Mark(pos, b);
    } else if (kind < 82) {
      // Holes change no plain byte, only where the block's next log goes.
      const bool negative = pick(0, 3) == 0;
      const u32 len = negative ? pick(0x3FFFF01, 0x3FFFFFE) : pick(0, 300);
      const i64 growth = negative ? static_cast<i64>(len) - 0x4000000 + 16 : len;
      const i64 result = static_cast<i64>(m.blockLength[b]) + growth;
      const int expect = result >= 0 ? 1 : 0;
      ASSERT_EQ(f.seg->AddLog(&f.req, kFreeOrHole, len, b, 0, 0), expect) << where;
      if (expect == 1) m.blockLength[b] = static_cast<u32>(result);
    } else if (kind < 88) {
      // Close the block; a new one takes its place.
      f.Block(b).SetComplete(1);
      m.complete.insert(b);
      for (u32& o : open)
        if (o == b) o = nextBlock++;
    } else {
      const i64 a = pick(0, static_cast<u32>(m.size) + 100);
      CompareRead(*f.seg, m, chains, a, pick(1, 9000), where);
      if (::testing::Test::HasFatalFailure()) return;
      continue;
    }

    ASSERT_EQ(f.file->m_FileSize, m.size) << where;
    CompareMap(*f.seg, m, where);
    if (::testing::Test::HasFatalFailure()) return;
    // Freed blocks travel with the index buffers handed over since.
    std::set<u32> freed(f.seg->NotIndexedFreeBlockList.begin(),
                        f.seg->NotIndexedFreeBlockList.end());
    for (const SecondaryIndexData* s : f.seg->secondaryIndexDataList)
      freed.insert(s->NotIndexedFreeBlockList.begin(), s->NotIndexedFreeBlockList.end());
    ASSERT_EQ(freed, m.freed) << where;
    for (const auto& [id, length] : m.blockLength)
      ASSERT_EQ(f.Block(id).BlockLength(), m.freed.count(id) != 0 ? 0u : length)
          << where << " block " << id;
    const u32 remembered = f.seg->LogList.OverlapEndOfFileBlockID != kNone ? 1 : 0;
    ASSERT_EQ(f.seg->LogCount, f.seg->LogList.GetLogCount() + remembered) << where;
    u32 unused = 0;
    for (auto it = f.seg->LogList.Blocks().begin(); it != f.seg->LogList.Blocks().end(); ++it)
      if (m.freed.count(it.key()) == 0) unused += it.data().UnusedLogs();
    ASSERT_EQ(f.seg->UnusedLog, unused) << where;
    // A block in the partial ranking still holds something; a freed one is
    // never in it.
    for (u32 id : m.freed) ASSERT_FALSE(f.seg->PartialFreeLogBlocks.Contains(id)) << where;
  }
  CompareRead(*f.seg, m, chains, 0, static_cast<u32>(m.size) + 1, "final read");
  u32 records = f.seg->IndexDataPos / 16;
  for (const SecondaryIndexData* s : f.seg->secondaryIndexDataList) records += s->IndexDataPos / 16;
  EXPECT_EQ(records, index == 1 ? entered : 0u);
  if (index == 1) {
    EXPECT_GE(f.seg->secondaryIndexDataList.size(), 5u);
  }
  EXPECT_EQ(f.inst.writeError, 0);
}

TEST(LogMapRandom, AgreesWithByteModel) {
  for (u32 seed = 1; seed <= 12; ++seed) {
    RunSeed(seed);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
