// The reload of a container's last write block: containers from the test
// builder (one log per block, deflated by the installed zlib in one call) or
// re-encoded log by log with the engine's codec are loaded as an unclean
// container (recovery leaves the last write block), then the segment is asked
// to reload that block, as a writer that lost its write context would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Request/WriteContext.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

using Bytes = std::vector<u8>;
constexpr u32 kNone = 0xFFFFFFFF;
constexpr i64 kHeaderSector = 512;

// The logs of a block's plain stream: each 16-byte header with its data.
std::vector<Bytes> LogsOfStream(const Bytes& plain) {
  std::vector<Bytes> logs;
  for (size_t at = 0; at + 16 <= plain.size();) {
    const u32 len = plain[at + 8] | (plain[at + 9] << 8) | (plain[at + 10] << 16) |
                    (static_cast<u32>(plain[at + 11]) << 24);
    logs.emplace_back(plain.begin() + at, plain.begin() + at + 16 + len);
    at += 16 + len;
  }
  return logs;
}

// Inflates a block's stream (zlib header, sync-flushed, no trailer) as far as it goes.
Bytes InflateStream(const u8* data, size_t len) {
  z_stream z{};
  inflateInit2(&z, 15);
  Bytes out(1 << 20);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(len);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The logs deflated one per call with a sync flush, as the engine's writer
// fills a block (memory level of the write context, detection off).
Bytes EngineStream(const std::vector<Bytes>& logs) {
  vb_z_stream s;
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, 8, 15, ZlibWrapper::memLevel_, 0), Z_OK);
  Bytes out(1 << 18);
  s.zstrm()->next_out = out.data();
  s.zstrm()->avail_out = static_cast<uInt>(out.size());
  for (const Bytes& log : logs) {
    s.zstrm()->next_in = const_cast<Bytef*>(log.data());
    s.zstrm()->avail_in = static_cast<uInt>(log.size());
    EXPECT_EQ(ZlibWrapper::vb_deflate(&s, Z_SYNC_FLUSH, 0), Z_OK);
  }
  out.resize(s.zstrm()->total_out);
  ZlibWrapper::vb_deflateEnd(&s);
  return out;
}

// Several logs in the last write block.
const char* kManyLogBlocks = R"(
import random
random.seed(5)
words = [b'the ', b'block ', b'log ', b'cache ', b'page ', b'data ']
logs, pos = [], 0
for n in (300, 1200, 40, 2500, 700, 9):
    d = b''.join(random.choice(words) for _ in range(n // 4))[:n]
    logs.append((pos, d))
    pos += len(d)
c = Container(4096)
c.data(0, logs)
img = c.image(pos, NO_BLOCK, 0)
)";

class LoadLastBlockTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    gSysLog.ActivateLogGroup(LOGFS, LOG_INFO);
  }
  void TearDown() override {
    env.reset();
    if (cacheUp) FileReadCache.destroy();
    gCfgParams.DetectionEnabled = 0;
    gCfgParams.ScanIntoCachePages = 0;
    ZlibWrapper::memLevel_ = 6;
  }

  // Builds the container of `body` (which sets img) and loads it.
  FileSegment* Load(const std::string& body, int blockSize = 4096) {
    BuildContainer(dir, body, &img);
    fbs = static_cast<u32>(blockSize);
    return LoadImage();
  }
  FileSegment* LoadImage() {
    if (gCfgParams.ScanIntoCachePages != 0 && !cacheUp) {
      EXPECT_TRUE(FileReadCache.init(16u << 20, false));
      cacheUp = true;
    }
    env = std::make_unique<IndexLoadEnv>(dir, img);
    seg = env->Load();
    EXPECT_NE(seg, nullptr);
    if (seg != nullptr) {
      EXPECT_EQ(seg->bStopOptimizeOnError, 0u) << Messages();
    }
    return seg;
  }
  // Replaces the stream of data block `id` by the engine codec's encoding of
  // the same logs.
  void ReencodeBlock(u32 id) {
    const size_t at = static_cast<size_t>(kHeaderSector + static_cast<i64>(id) * fbs);
    const Bytes plain = InflateStream(img.data() + at + 1, fbs - 1);
    const Bytes stream = EngineStream(LogsOfStream(plain));
    ASSERT_LE(stream.size(), fbs - 5u);
    std::fill(img.begin() + at + 1, img.begin() + at + fbs, 0);
    std::copy(stream.begin(), stream.end(), img.begin() + at + 1);
  }
  // The builder's single-log blocks are the installed zlib's level 1 with
  // memory level 8: the engine's encoder gives those bytes with full matching
  // (detection on) and type 0.
  void LikeTheBuilder() {
    ZlibWrapper::memLevel_ = 8;
    gCfgParams.DetectionEnabled = 1;
    ASSERT_NE(CCompressBufferThread::pThrAllocHelper, nullptr);
    CCompressBufferThread::pThrAllocHelper->m_CompressType = 0;
  }

  // The many-log block re-encoded by the engine's codec, loaded with the
  // recovery scan into cache pages.
  FileSegment* LoadManyLogBlockIntoTheCache() {
    gCfgParams.ScanIntoCachePages = 1;
    BuildContainer(dir, kManyLogBlocks, &img);
    ReencodeBlock(0);
    return LoadImage();
  }

  int Reload() { return seg->LoadLastWriteBlock(env->Extra(OP_None)); }
  u8* Stored(u32 id, u32 offset) {
    return &env->storage
                .bytes[static_cast<size_t>(kHeaderSector + static_cast<i64>(id) * fbs + offset)];
  }
  WriteContext* Context() { return seg->LogWriteContext; }

  // Deflates one more log through the reloaded stream, stores it at the
  // write position and inflates the whole block: the logs that were there
  // and the new one, in order, when the stream really continues.
  void ExpectTheStreamContinues(u32 id) {
    WriteContext* wc = Context();
    ASSERT_NE(wc, nullptr);
    const Bytes before = InflateStream(Stored(id, 1), wc->WriteBlockPos - 1);
    Bytes log(16, 0);
    const Bytes data(300, 'z');
    log[8] = 44;
    log[9] = 1;
    log.insert(log.end(), data.begin(), data.end());
    Bytes out(4096);
    z_stream* zs = wc->strm.zstrm();
    zs->next_in = log.data();
    zs->avail_in = static_cast<uInt>(log.size());
    zs->next_out = out.data();
    zs->avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(ZlibWrapper::vb_deflate(&wc->strm, Z_SYNC_FLUSH, 0), Z_OK);
    out.resize(out.size() - zs->avail_out);
    Bytes block(Stored(id, 0), Stored(id, 0) + wc->WriteBlockPos);
    block.insert(block.end(), out.begin(), out.end());
    Bytes expect = before;
    expect.insert(expect.end(), log.begin(), log.end());
    EXPECT_EQ(InflateStream(block.data() + 1, block.size() - 1), expect);
  }
  void ExpectFailedAndForgotten(u32 id) {
    EXPECT_EQ(seg->LogList.GetBlock(id).Complete(), 1u);
    EXPECT_EQ(seg->LastWriteBlockID, kNone);
    ASSERT_NE(Context(), nullptr);
    EXPECT_EQ(Context()->WriteBlockID, kNone);
    EXPECT_EQ(Context()->WriteBlockPos, 0u);
    EXPECT_EQ(seg->LastWriteBlockLoaded, 1u);
    EXPECT_EQ(seg->LoadLastWriteBlockActive, 0u);
  }
  void ExpectStorageUnchanged() { EXPECT_EQ(env->storage.bytes, img); }

  // Numbered messages and the unnumbered lines of higher levels alike.
  bool Has(const std::string& part) const { return Messages().find(part) != std::string::npos; }
  std::string Messages() const { return TestDir::ReadFile(dir.file("Revert.log")); }

  TestDir dir;
  Bytes img;
  u32 fbs = 4096;
  std::unique_ptr<IndexLoadEnv> env;
  FileSegment* seg = nullptr;
  bool cacheUp = false;
};

// One log in block 0 and block 1 (the last write block), no index.
const char* kOneLogBlocks = R"(
import random
random.seed(3)
words = [b'the ', b'block ', b'log ', b'cache ', b'page ']
text = b''.join(random.choice(words) for _ in range(400))
c = Container(4096)
c.data(0, [(0, b'a' * 100)])
c.data(1, [(100, text)])
img = c.image(100 + len(text), NO_BLOCK, 0)
)";

TEST_F(LoadLastBlockTest, NothingToLoadAnswersAtOnce) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  seg->LastWriteBlockLoaded = 0;
  seg->LastWriteBlockID = kNone;
  EXPECT_EQ(Reload(), 0);
  EXPECT_EQ(seg->LastWriteBlockLoaded, 1u);
  // A free block holds nothing to continue: forgotten.
  seg->LastWriteBlockLoaded = 0;
  seg->LastWriteBlockID = 1;
  seg->NotIndexedFreeBlockListInsert(1);
  EXPECT_EQ(Reload(), 0);
  EXPECT_EQ(seg->LastWriteBlockLoaded, 1u);
  EXPECT_EQ(seg->LastWriteBlockID, kNone);
  EXPECT_EQ(seg->LogWriteContext, nullptr);
  EXPECT_EQ(gCounters.LastWriteBlockReloads, 0u);
}

TEST_F(LoadLastBlockTest, ABuilderBlockIsReproducedAndItsStreamContinues) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  ASSERT_EQ(seg->LastWriteBlockID, 1u);
  LikeTheBuilder();
  EXPECT_EQ(Reload(), 1);
  EXPECT_EQ(seg->LastWriteBlockLoaded, 1u);
  EXPECT_EQ(seg->LoadLastWriteBlockActive, 0u);
  EXPECT_EQ(gCounters.LastWriteBlockReloads, 1u);
  ASSERT_NE(Context(), nullptr);
  EXPECT_EQ(Context()->WriteBlockID, 1u);
  // The builder's stream: the installed zlib's level 1 over the one log.
  const Bytes plain = InflateStream(Stored(1, 1), fbs - 1);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes ref(8192);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = ref.data();
  z.avail_out = static_cast<uInt>(ref.size());
  ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  EXPECT_EQ(Context()->WriteBlockPos, 1 + z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(seg->LogList.GetBlock(1).Complete(), 0u);
  EXPECT_EQ(seg->LogList.GetBlock(1).Indexed(), 0u);
  EXPECT_EQ(seg->LastWriteBlockID, 1u);
  EXPECT_FALSE(Has("LLB")) << Messages();
  ExpectStorageUnchanged();
  ExpectTheStreamContinues(1);
}

TEST_F(LoadLastBlockTest, AManyLogBlockOfTheEngineIsReproducedAndItsStreamContinues) {
  BuildContainer(dir, kManyLogBlocks, &img);
  ReencodeBlock(0);
  ASSERT_NE(LoadImage(), nullptr);
  ASSERT_EQ(seg->LastWriteBlockID, 0u);
  ASSERT_EQ(LogsOf(*seg).size(), 6u);
  EXPECT_EQ(Reload(), 1);
  ASSERT_NE(Context(), nullptr);
  EXPECT_EQ(Context()->WriteBlockID, 0u);
  const size_t at = kHeaderSector;
  const Bytes stream = EngineStream(LogsOfStream(InflateStream(img.data() + at + 1, fbs - 1)));
  EXPECT_EQ(Context()->WriteBlockPos, 1 + stream.size());
  ExpectStorageUnchanged();
  ExpectTheStreamContinues(0);
}

TEST_F(LoadLastBlockTest, OneChangedStoredByteFailsTheReload) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  LikeTheBuilder();
  // Changed after the load, so that recovery still took the block whole.
  const size_t at = static_cast<size_t>(kHeaderSector + fbs + 40);
  env->storage.bytes[at] ^= 0x01;
  img[at] ^= 0x01;
  EXPECT_EQ(Reload(), 1);
  ExpectFailedAndForgotten(1);
  ExpectStorageUnchanged();
}

TEST_F(LoadLastBlockTest, ABlockLength0IsReusedAtOnce) {
  for (bool padding : {false, true}) {
    SCOPED_TRACE(padding);
    ASSERT_NE(Load(std::string(padding ? "c = Container(4096, padding=True)\n"
                                       : "c = Container(4096)\n") +
                   "c.data(0, [(0, b'a' * 100)])\nimg = c.image(100, NO_BLOCK, 0)\n"),
              nullptr);
    seg->LogList.GetBlock(0).SetBlockLength(0);
    EXPECT_EQ(Reload(), 1);
    ASSERT_NE(Context(), nullptr);
    EXPECT_EQ(Context()->WriteBlockID, 0u);
    EXPECT_EQ(Context()->WriteBlockPos, 1u);
    EXPECT_EQ(seg->LastWriteBlockID, 0u);
  }
}

TEST_F(LoadLastBlockTest, AFullBlockIsReproducedButNotReused) {
  // Without padding: a block size chosen so that the log's stream ends 4
  // bytes before the block's end. With padding: the last piece ends in the
  // block's last sector, so the next header position is the block's end.
  const struct {
    const char* name;
    const char* body;
  } rows[] = {
      {"no padding", R"(
import random
random.seed(9)
d = bytes(random.getrandbits(8) for _ in range(1500))
head = log_header(0, len(d), 0, d)
z = zlib.compressobj(1, zlib.DEFLATED, 15)
piece = z.compress(head + d) + z.flush(zlib.Z_SYNC_FLUSH)
c = Container(len(piece) + 5)
c.data(0, [(0, d)])
img = c.image(len(d), NO_BLOCK, 0)
print(len(piece) + 5)
)"},
      {"padding", R"(
import random
random.seed(9)
a = bytes(random.getrandbits(8) for _ in range(900))
b = bytes(random.getrandbits(8) for _ in range(2900))
c = Container(4096, padding=True)
c.data(0, [(0, a), (900, b)])
img = c.image(3800, NO_BLOCK, 0)
print(4096)
)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string printed = BuildContainer(dir, std::string("import zlib\n") + row.body, &img);
    fbs = static_cast<u32>(std::stoul(printed));
    ASSERT_NE(LoadImage(), nullptr);
    ASSERT_EQ(seg->LastWriteBlockID, 0u);
    LikeTheBuilder();
    EXPECT_EQ(Reload(), 1);
    EXPECT_FALSE(Has("LLB")) << Messages();
    EXPECT_FALSE(Has("not equal")) << Messages();
    ASSERT_NE(Context(), nullptr);
    EXPECT_EQ(Context()->WriteBlockID, kNone);
    EXPECT_EQ(seg->LastWriteBlockID, kNone);
    ExpectStorageUnchanged();
  }
}

TEST_F(LoadLastBlockTest, BlockTypesOtherThanDataFail) {
  for (u8 type : {3, 2}) {
    SCOPED_TRACE(type);
    TestDir::WriteFile(dir.file("Revert.log"), "");
    ASSERT_NE(Load(kOneLogBlocks), nullptr);
    *Stored(1, 0) = type;
    EXPECT_EQ(Reload(), 1);
    EXPECT_EQ(Has("BlockType != BlockType_Data (BlockType=2)."), type == 2) << Messages();
    EXPECT_EQ(Has("BlockType"), type == 2) << Messages();
    EXPECT_EQ(seg->LastWriteBlockID, kNone);
    EXPECT_EQ(Context()->WriteBlockID, kNone);
  }
}

TEST_F(LoadLastBlockTest, BlocksOutsideTheFile) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  const int reads = env->storage.Calls(TestStorage::Op::Read);
  seg->LastWriteBlockID = env->file->BlockCount;
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(
      Has(MsgHead(1314, "LOGFS", "Error") + "Out of file. LastWriteBlockID=2 m_BlockCount=2"))
      << Messages();
  EXPECT_EQ(env->storage.Calls(TestStorage::Op::Read), reads);
  // Below the block count but past the blocks on storage: read as zeros.
  env->file->BlockCount = 4;
  seg->LastWriteBlockID = 3;
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(Has("Load Last Block Stop - Read Failed(3) (LLWBlockID=3 BlockCount=4 "))
      << Messages();
  EXPECT_EQ(seg->LastWriteBlockID, kNone);
}

TEST_F(LoadLastBlockTest, AKnownCheckValueOfAnEvictedBlockFallsBackToTheStoredBlock) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  LikeTheBuilder();
  seg->m_LastWriteBlockCRC = 0x12345678;
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(Has("There is no data in read cache for [Segment(")) << Messages();
  EXPECT_EQ(seg->m_LastWriteBlockCRC, kNone);
  EXPECT_EQ(Context()->WriteBlockID, 1u);
  ExpectTheStreamContinues(1);
}

TEST_F(LoadLastBlockTest, APaddingPieceOfAnotherLengthFails) {
  ASSERT_NE(Load("c = Container(4096, padding=True)\nc.data(0, [(0, b'q' * 700)])\n"
                 "img = c.image(700, NO_BLOCK, 0)\n"),
            nullptr);
  LikeTheBuilder();
  u8* len = Stored(0, 1);
  ++len[0];
  img[kHeaderSector + 1] = len[0];
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(Has("Compressed size did not fit the one specified in the padding header"))
      << Messages();
  ExpectFailedAndForgotten(0);
  ExpectStorageUnchanged();
}

// A padding header whose length reaches past the bytes read fails the reload
// instead of letting inflate read beyond the buffer.
TEST_F(LoadLastBlockTest, APaddingLengthPastTheBlockFails) {
  ASSERT_NE(Load("c = Container(4096, padding=True)\nc.data(0, [(0, b'q' * 700)])\n"
                 "img = c.image(700, NO_BLOCK, 0)\n"),
            nullptr);
  u8* len = Stored(0, 1);
  len[0] = len[1] = 0xFF;
  len[2] |= 0x0F;
  EXPECT_EQ(Reload(), 1);
  ExpectFailedAndForgotten(0);
}

TEST_F(LoadLastBlockTest, RequestsArrivingDuringAReloadFollowTheStarterInOrder) {
  ASSERT_NE(Load(kOneLogBlocks), nullptr);
  LikeTheBuilder();
  env->storage.Defer(TestStorage::Op::Read);
  TestRequest* starter = env->Extra(OP_Open);
  TestRequest* second = env->Extra(OP_Open);
  TestRequest* third = env->Extra(OP_Open);
  const size_t before = env->server.order.size();
  EXPECT_EQ(seg->LoadLastWriteBlock(starter), 1);
  EXPECT_EQ(seg->LoadLastWriteBlock(second), 1);
  EXPECT_EQ(seg->LoadLastWriteBlock(third), 1);
  EXPECT_EQ(seg->LoadLastWriteBlockPendingList.size(), 3u);
  EXPECT_EQ(env->server.order.size(), before);
  env->storage.Defer(TestStorage::Op::Read, false);
  EXPECT_TRUE(env->storage.RunOne());
  ASSERT_EQ(env->server.order.size(), before + 3);
  EXPECT_EQ(env->server.order[before], starter);
  EXPECT_EQ(env->server.order[before + 1], second);
  EXPECT_EQ(env->server.order[before + 2], third);
  EXPECT_EQ(Context()->WriteBlockID, 1u);
}

// From the read cache: the recovery scan into cache pages leaves the block's
// pages and the check value of its stored bytes.
TEST_F(LoadLastBlockTest, FromTheReadCacheWithTheScansCheckValue) {
  ASSERT_NE(LoadManyLogBlockIntoTheCache(), nullptr);
  ASSERT_NE(seg->m_LastWriteBlockCRC, kNone);
  const int reads = env->storage.Calls(TestStorage::Op::Read);
  EXPECT_EQ(Reload(), 1);
  EXPECT_EQ(env->storage.Calls(TestStorage::Op::Read), reads);  // no read
  ASSERT_NE(Context(), nullptr);
  EXPECT_EQ(Context()->WriteBlockID, 0u) << Messages();
  const Bytes stream =
      EngineStream(LogsOfStream(InflateStream(img.data() + kHeaderSector + 1, fbs - 1)));
  EXPECT_EQ(Context()->WriteBlockPos, 1 + stream.size());
  ExpectStorageUnchanged();
  ExpectTheStreamContinues(0);
}

TEST_F(LoadLastBlockTest, FromTheReadCacheAWrongCheckValueFails) {
  ASSERT_NE(LoadManyLogBlockIntoTheCache(), nullptr);
  seg->m_LastWriteBlockCRC ^= 1;
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(Has("Compress output for LastWriteBlock not equal to the source \n")) << Messages();
  ExpectFailedAndForgotten(0);
  ExpectStorageUnchanged();
}

// A BlockLength beyond the cached chain fails instead of following a link
// that is not there.
TEST_F(LoadLastBlockTest, FromTheReadCacheABlockLengthPastTheChainFails) {
  ASSERT_NE(LoadManyLogBlockIntoTheCache(), nullptr);
  ASSERT_NE(seg->m_LastWriteBlockCRC, kNone);
  seg->LogList.GetBlock(0).SetBlockLength(17 * 4096);
  EXPECT_EQ(Reload(), 1);
  ExpectFailedAndForgotten(0);
  ExpectStorageUnchanged();
}

// A log whose data spans more cache pages than the buffer list's eight
// pieces hold is not reloaded.
TEST_F(LoadLastBlockTest, FromTheReadCacheALogOfMoreThanEightPiecesFails) {
  gCfgParams.ScanIntoCachePages = 1;
  ASSERT_NE(Load("c = Container(8192)\nc.data(0, [(0, b'0123456789' * 12000)])\n"
                 "img = c.image(120000, NO_BLOCK, 0)\n",
                 8192),
            nullptr);
  ASSERT_NE(seg->m_LastWriteBlockCRC, kNone);
  EXPECT_EQ(Reload(), 1);
  EXPECT_TRUE(Has("TaskLoadLastBlockFromCache: log needs more than 8 pieces")) << Messages();
  ExpectFailedAndForgotten(0);
  ExpectStorageUnchanged();
}

}  // namespace
