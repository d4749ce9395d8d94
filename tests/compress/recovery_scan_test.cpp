// The block log scan on single blocks built by the test builder's module:
// which logs of a block are taken, and the verdict left for the block, for the
// flat scan and for the scan into read-cache pages alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Format/RedundancyCheck.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/compress/index_read_fixture.h"

namespace {

// Python helpers for the rows: blk() lays raw plain pieces into one data
// block's stream, each piece sync-flushed (one chunk per piece in padding
// mode); lg() is one log with its check value.
const char* kHelpers = R"(
import zlib
def lg(pos, data, ver=0, crc=True, bad_crc=False, claim=None):
    h = log_header(pos, len(data), ver, data, crc)
    if claim is not None:
        h = h[:8] + claim.to_bytes(4, 'little') + h[12:]
    if bad_crc:
        h = h[:12] + bytes([h[12] ^ 1]) + h[13:]
    return h + data
def blk(pieces, bs=4096, padding=False, chunk_len=None, finish=False, junk_at=None):
    b = bytearray(bs)
    b[0] = 1
    comp = zlib.compressobj(1, zlib.DEFLATED, 15)
    at = 1
    for i, e in enumerate(pieces):
        pc = comp.compress(e) + comp.flush(zlib.Z_SYNC_FLUSH)
        if finish and i == len(pieces) - 1:
            pc += comp.flush()
        if padding:
            if i:
                at = ((at + 511) // 512) * 512
            n = len(pc) if chunk_len is None or i not in chunk_len else chunk_len[i]
            b[at:at + 4] = n.to_bytes(4, 'little')
            at += 4
        b[at:at + len(pc)] = pc
        at += len(pc)
    if junk_at is not None:
        b[junk_at] = 0x5A
    return bytes(b)
D = bytes(range(256)) * 4
import random
import mkcontainer
def wide(logs):
    # A block filled up to its room, past the builder's 17-block stop.
    keep = mkcontainer.max_plain_length
    mkcontainer.max_plain_length = lambda block_size: 1 << 40
    try:
        return data_block(4096, logs)[0]
    finally:
        mkcontainer.max_plain_length = keep
R = random.Random(3).randbytes(6000)
def at_limit(first, full, junk_at=None):
    # A writer that stopped the block's stream where it reached the largest
    # plain size (17 blocks), inside its last log, and never wrote further:
    # zeros behind the stream, the end-of-block check over what is present.
    head = log_header(len(first), len(full), 0, full)
    present = full[:17 * 4096 - 16 - len(first) - 16]
    b = bytearray(blk([lg(0, first), head + present], junk_at=junk_at))
    b[4092:4096] = cut_log_check(head, present).to_bytes(4, 'little')
    return bytes(b)
)";

struct Row {
  const char* name;
  const char* block;  // python expression: the block's bytes
  bool padding;
  u32 prev;  // the block's previous length (already indexed)
  int crcNotAdler;
  // 0 no valid log; 1 valid logs, then something else (also the unwritten
  // rest of a block with room); kFull valid logs up to the block's end.
  u32 verdict;
  std::vector<LogIndexStruct> logs;
  // What the scan reports behind the valid logs (null: a clean end).
  const char* damage = nullptr;
};
constexpr u32 kFull = 4096;

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"two good logs",
       "blk([lg(0, D[:100]), lg(100, D[:60])])",
       false,
       0,
       1,
       1,
       {{0, 100}, {100, 60}}},
      {"empty block", "bytes([1]) + bytes(4095)", false, 0, 1, 0, {}},
      {"wrong version after a good log",
       "blk([lg(0, D[:100]), lg(100, D[:60], ver=1)])",
       false,
       0,
       1,
       1,
       {{0, 100}}},
      {"wrong version first", "blk([lg(0, D[:100], ver=1)])", false, 0, 1, 0, {}},
      {"bad check value",
       "blk([lg(0, D[:100]), lg(100, D[:60], bad_crc=True), lg(160, D[:9])])",
       false,
       0,
       1,
       1,
       {{0, 100}},
       "check value mismatch"},
      {"length too long",
       "blk([lg(0, D[:100]), lg(100, D[:60], claim=0x20011)])",
       false,
       0,
       1,
       1,
       {{0, 100}},
       "log length that cannot be one"},
      {"length longer than the data",
       "blk([lg(0, D[:100]), lg(100, D[:60], claim=61)])",
       false,
       0,
       1,
       1,
       {{0, 100}},
       "inflate error in log data"},
      {"zero-length log", "blk([lg(0, b''), lg(5, D[:7])])", false, 0, 1, 1, {{0, 0}, {5, 7}}},
      {"old logs under the previous length",
       "blk([lg(0, D[:40]), lg(40, D[:60])])",
       false,
       100,
       1,
       1,
       {{40, 60}}},
      {"Adler mode takes Adler-32", "blk([lg(0, D[:100], crc=False)])", false, 0, 0, 1, {{0, 100}}},
      {"Adler mode takes CRC-32C",
       "blk([lg(0, D[:100], crc=True), lg(100, D[:50], crc=False)])",
       false,
       0,
       0,
       1,
       {{0, 100}, {100, 50}}},
      {"CRC mode refuses Adler-32",
       "blk([lg(0, D[:100], crc=False)])",
       false,
       0,
       1,
       0,
       {},
       "check value mismatch"},
      {"cut last log",
       "data_block(4096, [(0, bytes(range(256)) * 40)], level=0)[0]",
       false,
       0,
       1,
       kFull,
       {}},  // the cut length is checked against the builder below
      {"padding: logs in chunks",
       "blk([lg(0, D[:100]), lg(100, D[:300]), lg(400, D)], padding=True)",
       true,
       0,
       1,
       kFull,
       {{0, 100}, {100, 300}, {400, 1024}}},
      {"padding: chunk overrunning the block",
       "blk([lg(0, D[:100]), lg(100, D[:300])], padding=True, chunk_len={1: 5000})",
       true,
       0,
       1,
       kFull,
       {{0, 100}},
       "padding header that cannot be one"},
      {"padding: invalid chunk length",
       "blk([lg(0, D[:100]), lg(100, D[:300])], padding=True, chunk_len={1: 0x20001})",
       true,
       0,
       1,
       kFull,
       {{0, 100}},
       "padding header that cannot be one"},
      {"padding: a byte after the last chunk",
       "blk([lg(0, D[:100]), lg(100, D[:300])], padding=True, junk_at=3000)",
       true,
       0,
       1,
       kFull,
       {{0, 100}, {100, 300}},
       "data after the end of the block's stream"},
      // What follows the valid logs: zeros of a block never written further,
      // a finished stream, or bytes that are no stream.
      {"a byte behind the zeros after the logs",
       "blk([lg(0, D[:100]), lg(100, D[:60])], junk_at=4000)",
       false,
       0,
       1,
       1,
       {{0, 100}, {100, 60}},
       "inflate error in a log header"},
      {"finished stream, then zeros",
       "blk([lg(0, D[:100]), lg(100, D[:60])], finish=True)",
       false,
       0,
       1,
       1,
       {{0, 100}, {100, 60}}},
      {"finished stream, then a byte",
       "blk([lg(0, D[:100]), lg(100, D[:60])], finish=True, junk_at=4000)",
       false,
       0,
       1,
       1,
       {{0, 100}, {100, 60}},
       "data after the end of the block's stream"},
      {"damaged first byte of the stream",
       "bytes([1, 0x5A]) + blk([lg(0, D[:100])])[2:]",
       false,
       0,
       1,
       0,
       {},
       "inflate error in a log header"},
  };
  return rows;
}

class RecoveryScanTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    ASSERT_TRUE(helper.init());
    if (GetParam()) {
      ASSERT_TRUE(FileReadCache.init(8u << 20, true));
    }
  }
  void TearDown() override {
    gCfgParams.EndOfBlockCrcNotAdler = 1;
    if (GetParam()) FileReadCache.destroy();
  }

  struct Outcome {
    u32 verdict;
    std::vector<LogIndexStruct> logs;
    std::vector<u8> pages;  // the stream the page scan left (task 6)
    u32 scanOutputLen = 0;
    const char* damage = nullptr;
  };

  // Builds a one-block container around the block and scans block 0.
  Outcome Scan(const Row& row, std::string* printed = nullptr) {
    std::vector<u8> img;
    const std::string body =
        std::string(kHelpers) + "b = " + row.block + "\nimg = header_sector(0, 4096, NO_BLOCK, 0" +
        (row.padding ? ", block_length=512" : "") + ") + b\n" + "print(len(b))\n" +
        (printed ? "print(data_block(4096, [(0, bytes(range(256)) * 40)], level=0)[1])\n" : "");
    const std::string out = BuildContainer(dir, body, &img);
    if (printed) *printed = out;
    IndexLoadEnv env(dir, img);
    env.file->IncOpenCount(env.finst);
    env.file->DiskFileSize = static_cast<i64>(img.size());
    env.file->FindSegment();
    FileSegment* seg = env.file->segment;
    EXPECT_NE(seg, nullptr);
    gCfgParams.EndOfBlockCrcNotAdler = row.crcNotAdler;
    FileRequest* req = env.req;
    req->AllocTaskInputBuffer(0x20000);
    std::memcpy(req->TaskInputBuffer, img.data() + 512, 4096);
    req->TaskInputBufferLen = 4096;
    req->TaskInputBlockID = 0;
    req->TaskInputUsedLen = row.prev;
    Cache::BufferHandler handler;
    if (GetParam()) {
      EXPECT_TRUE(FileReadCache.allocBlock(&handler, 17 * 4096, 1));
      req->CacheHandle.FirstPage = handler.FirstPage;
      req->CacheHandle.PageCount = handler.PageCount;
      seg->TaskUncompressLogScanPages(req, &helper);
    } else {
      seg->TaskUncompressLogScan(req, &helper);
    }
    Outcome o{req->TaskInputUsedLen, {}, {}, req->ScanOutputLen, seg->ScanDamage.What};
    o.logs.assign(seg->RecoveryLogIndexList.begin(), seg->RecoveryLogIndexList.end());
    if (GetParam()) {
      for (PagePool::Page* p = handler.FirstPage; p != nullptr && o.pages.size() < o.scanOutputLen;
           p = p->next())
        o.pages.insert(o.pages.end(), p->data(), p->data() + PagePool::Page::kDataBytes);
      o.pages.resize(o.scanOutputLen);
      FileReadCache.freeUnusedPages(&handler, 0);
      req->CacheHandle.Clear();
    }
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_FALSE(env.file->FreeBlockList.Contains(0));
    return o;
  }

  TestDir dir;
  CompressThrAllocHelper helper;
};

TEST_P(RecoveryScanTest, Table) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    std::string printed;
    const bool cut = std::string(row.name) == "cut last log";
    const Outcome o = Scan(row, cut ? &printed : nullptr);
    EXPECT_EQ(o.verdict, row.verdict);
    EXPECT_STREQ(o.damage, row.damage);
    std::vector<LogIndexStruct> want = row.logs;
    if (cut) {
      // The builder's placement: [(pos, present, cut)], one cut log.
      const size_t at = printed.find("[(0, ");
      ASSERT_NE(at, std::string::npos) << printed;
      const u32 present = static_cast<u32>(std::stoul(printed.substr(at + 5)));
      EXPECT_NE(printed.find("True"), std::string::npos) << printed;
      EXPECT_LT(present, 10240u);
      want = {{0, present}};
    }
    ASSERT_EQ(o.logs.size(), want.size());
    u64 plain = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(o.logs[i].Pos, want[i].Pos) << i;
      EXPECT_EQ(o.logs[i].Len, want[i].Len) << i;
    }
    for (const LogIndexStruct& l : want) plain += 16 + l.Len;
    if (GetParam() && row.prev == 0) {
      // The pages hold the valid logs' stream, headers included, and a cut
      // log's header carries its shortened length.
      EXPECT_EQ(o.scanOutputLen, plain);
      u64 at = 0;
      for (const LogIndexStruct& l : want) {
        ASSERT_LE(at + 16, o.pages.size());
        u32 len = 0;
        std::memcpy(&len, o.pages.data() + at + 8, 4);
        EXPECT_EQ(len, l.Len);
        for (u32 k = 0; k < l.Len; ++k)
          if (o.pages[at + 16 + k] != static_cast<u8>(k % 256)) {
            ADD_FAILURE() << "data byte " << k << " of log at " << l.Pos;
            break;
          }
        at += 16 + l.Len;
      }
    }
  }
}

// A block the index says was finished (Complete) and that is found again with
// no previous length was reused: its live logs carry the other version bit.
TEST_P(RecoveryScanTest, ReusedBlockTakesTheOtherVersion) {
  const char* blocks[] = {"blk([lg(0, D[:100], ver=1)])", "blk([lg(0, D[:100], ver=0)])"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::vector<u8> img;
    BuildContainer(dir,
                   std::string(kHelpers) + "img = header_sector(0, 4096, NO_BLOCK, 0) + " +
                       blocks[i] + "\n",
                   &img);
    IndexLoadEnv env(dir, img);
    env.file->IncOpenCount(env.finst);
    env.file->DiskFileSize = static_cast<i64>(img.size());
    env.file->FindSegment();
    FileSegment* seg = env.file->segment;
    seg->LogList.GetBlock(0).SetComplete(1);  // version 0, complete
    FileRequest* req = env.req;
    req->AllocTaskInputBuffer(0x20000);
    std::memcpy(req->TaskInputBuffer, img.data() + 512, 4096);
    req->TaskInputBufferLen = 4096;
    req->TaskInputBlockID = 0;
    req->TaskInputUsedLen = 0;
    Cache::BufferHandler handler;
    if (GetParam()) {
      ASSERT_TRUE(FileReadCache.allocBlock(&handler, 17 * 4096, 1));
      req->CacheHandle.FirstPage = handler.FirstPage;
      req->CacheHandle.PageCount = handler.PageCount;
      seg->TaskUncompressLogScanPages(req, &helper);
      FileReadCache.freeUnusedPages(&handler, 0);
      req->CacheHandle.Clear();
    } else {
      seg->TaskUncompressLogScan(req, &helper);
    }
    EXPECT_EQ(req->TaskInputVersion, 1);
    if (i == 0) {
      EXPECT_EQ(req->TaskInputUsedLen, 1u);
      EXPECT_EQ(seg->RecoveryLogIndexList.size(), 1u);
      // The block was reset for its new use and carries the new version.
      EXPECT_EQ(seg->LogList.GetBlock(0).Version(), 1u);
      EXPECT_EQ(seg->LogList.GetBlock(0).Complete(), 0u);
    } else {
      EXPECT_EQ(req->TaskInputUsedLen, 0u);
      EXPECT_TRUE(seg->RecoveryLogIndexList.empty());
    }
  }
}

// The largest plain stream of a block (17 blocks, 69632 bytes here) counts
// what the stream yields: a last log that the block's end cuts is taken when
// its bytes stay within it, however long its full length, also when the
// stream stops at that size with nothing but zeros behind; a stream that
// yields more is damage at that log, and so is a byte behind a stream stopped
// there.
TEST_P(RecoveryScanTest, LastLogAgainstTheLargestPlainStream) {
  struct Limit {
    const char* name;
    const char* block;
    u32 verdict;
    u32 logs;     // valid logs taken
    u32 lastLen;  // length of the last one (0: cut, checked below)
    const char* damage;
  } const rows[] = {
      {"cut past the limit by its length", "wide([(0, bytes(65000)), (65000, R)])", kFull, 2, 0,
       nullptr},
      {"whole, ending at the limit", "wide([(0, bytes(65000)), (65000, bytes(4600))])", 1, 2, 4600,
       nullptr},
      {"whole, one byte past the limit", "wide([(0, bytes(65000)), (65000, bytes(4601))])", 1, 1,
       65000, "log length that cannot be one"},
      {"whole, far past the limit", "wide([(0, bytes(65000)), (65000, bytes(30000))])", 1, 1, 65000,
       "log length that cannot be one"},
      {"stopped at the limit inside its last log", "at_limit(bytes(65000), bytes(30000))", 1, 2,
       4600, nullptr},
      {"stopped at the limit, a byte behind", "at_limit(bytes(65000), bytes(30000), 3000)", 1, 1,
       65000, "inflate error in log data"},
  };
  for (const Limit& l : rows) {
    SCOPED_TRACE(l.name);
    const Row row{l.name, l.block, false, 0, 1, 0, {}};
    const Outcome o = Scan(row);
    EXPECT_EQ(o.verdict, l.verdict);
    EXPECT_STREQ(o.damage, l.damage);
    ASSERT_EQ(o.logs.size(), l.logs);
    EXPECT_EQ(o.logs[0].Pos, 0);
    const LogIndexStruct& last = o.logs.back();
    if (l.lastLen != 0) {
      EXPECT_EQ(last.Len, l.lastLen);
    } else {
      EXPECT_EQ(last.Pos, 65000);
      EXPECT_GT(last.Len, 0u);
      EXPECT_LT(last.Len, 6000u);
      EXPECT_LE(65000u + 32 + last.Len, 17u * 4096);
    }
    if (GetParam()) {
      u64 plain = 0;
      for (const LogIndexStruct& e : o.logs) plain += 16 + e.Len;
      EXPECT_EQ(o.scanOutputLen, plain);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FlatAndPages, RecoveryScanTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Pages") : std::string("Flat");
                         });

// The check value's five modes over pieces.
TEST(RedundancyCheckTest, Modes) {
  const u8 a[] = {1, 2, 3, 4, 5};
  const u8 b[] = {9, 8, 7};
  u8 ab[8];
  std::memcpy(ab, a, 5);
  std::memcpy(ab + 5, b, 3);
  const u32 crc = ZlibWrapper::vb_oct_crc32(0xFFFFFFFF, ab, 8);
  const u32 adler = ZlibWrapper::vb_adler32(0xFFFFFFFF, ab, 8);
  ASSERT_NE(crc, adler);
  struct M {
    int mode;
    bool takesCrc, takesAdler;
  } const modes[] = {
      {0, true, false}, {1, false, true}, {2, true, true}, {3, true, true}, {4, true, true}};
  for (const M& m : modes) {
    SCOPED_TRACE(m.mode);
    RedundancyCheck c(m.mode);
    c.addData(a, 5).addData(b, 3);
    EXPECT_EQ(c.Matches(crc), m.takesCrc);
    EXPECT_EQ(c.Matches(adler), m.takesAdler);
    EXPECT_FALSE(c.Matches(crc ^ 1));
  }
  // Mode 3 keeps any number of pieces; mode 2 only four, and then refuses the
  // CRC-32C it can no longer compute.
  RedundancyCheck three(3), two(2);
  for (int i = 0; i < 8; ++i) {
    three.addData(ab + i, 1);
    two.addData(ab + i, 1);
  }
  EXPECT_TRUE(three.Matches(crc));
  EXPECT_FALSE(two.Matches(crc));
  EXPECT_TRUE(two.Matches(adler));
  EXPECT_EQ(RedundancyCheck::ReadMode(1, 2), 0);
  EXPECT_EQ(RedundancyCheck::ReadMode(0, 3), 3);
  EXPECT_EQ(RedundancyCheck::WriteMode(0), 1);
}

}  // namespace
