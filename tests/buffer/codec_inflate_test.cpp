// The engine's inflate through the codec wrapper: the check-less zlib mode,
// the window-bit table, inflate into page chains, and streams of the installed
// zlib read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Buffer/PagePool.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/buffer/codec_test_util.h"

using namespace codec_test;

namespace {

Bytes Hexed(std::initializer_list<int> v) {
  Bytes b;
  for (int c : v) b.push_back(static_cast<u8>(c));
  return b;
}

// The engine's check-less stream of `data`, made with the codec deflate.
Bytes ChecklessStream(const Bytes& data, int flush = Z_FINISH) {
  vb_z_stream s;
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, 8, 0), Z_OK);
  Bytes out(data.size() + data.size() / 100 + 64);
  s.zstrm()->next_in = const_cast<Bytef*>(data.data());
  s.zstrm()->avail_in = static_cast<uInt>(data.size());
  s.zstrm()->next_out = out.data();
  s.zstrm()->avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(ZlibWrapper::vb_deflate(&s, flush, 0), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(s.zstrm()->total_out);
  ZlibWrapper::vb_deflateEnd(&s);
  return out;
}

// Inflates `in` with an engine stream in one call; returns the output.
Bytes EngineInflate(vb_z_stream& s, const Bytes& in, int flush, int* rc, size_t room = 1 << 20) {
  Bytes out(room);
  s.zstrm()->next_in = const_cast<Bytef*>(in.data());
  s.zstrm()->avail_in = static_cast<uInt>(in.size());
  s.zstrm()->next_out = out.data();
  s.zstrm()->avail_out = static_cast<uInt>(out.size());
  *rc = ZlibWrapper::vb_inflate(&s, flush);
  out.resize(room - s.zstrm()->avail_out);
  return out;
}

const Bytes kAbcChecklessStream =
    Hexed({0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00});
const Bytes kAbcZlibStream =
    Hexed({0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27});

TEST(CodecInflateTest, ChecklessModeAcceptsAnyTrailer) {
  Bytes odd = kAbcZlibStream;
  std::memcpy(odd.data() + 7, "\xDE\xAD\xBE\xEF", 4);
  for (const Bytes& stream : {kAbcChecklessStream, kAbcZlibStream, odd}) {
    vb_z_stream s;
    ASSERT_EQ(ZlibWrapper::vb_inflateInit2(&s, 15), Z_OK);
    EXPECT_EQ(s.inflater().wrap(), ZlibInflater::kCheckless);
    int rc = 0;
    EXPECT_EQ(EngineInflate(s, stream, Z_SYNC_FLUSH, &rc), FromText("abc"));
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(s.zstrm()->adler, 0u);  // no check value is kept
    EXPECT_EQ(ZlibWrapper::vb_inflateEnd(&s), Z_OK);
  }
}

TEST(CodecInflateTest, StreamEndsOnlyOnceAllFourTrailerBytesAreIn) {
  vb_z_stream s;
  ASSERT_EQ(ZlibWrapper::vb_inflateInit2(&s, 15), Z_OK);
  u8 out[16];
  s.zstrm()->next_out = out;
  s.zstrm()->avail_out = sizeof(out);
  for (size_t i = 0; i < kAbcZlibStream.size(); ++i) {
    s.zstrm()->next_in = const_cast<Bytef*>(&kAbcZlibStream[i]);
    s.zstrm()->avail_in = 1;
    const int rc = ZlibWrapper::vb_inflate(&s, Z_SYNC_FLUSH);
    EXPECT_EQ(rc, i + 1 == kAbcZlibStream.size() ? Z_STREAM_END : Z_OK) << i;
    EXPECT_EQ(s.zstrm()->avail_in, 0u) << i;
  }
  EXPECT_EQ(s.zstrm()->total_out, 3u);
  ZlibWrapper::vb_inflateEnd(&s);
}

TEST(CodecInflateTest, HeaderFaultsKeepZlibsMessages) {
  struct Case {
    Bytes stream;
    int windowBits;
    const char* msg;
  } cases[] = {
      {Hexed({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}), 15,
       "incorrect header check"},
      {Hexed({0x78, 0x02, 0x4B}), 15, "incorrect header check"},
      {Hexed({0x77, 0x09, 0x4B}), 15, "unknown compression method"},
      {Hexed({0x78, 0x01, 0x4B}), 9, "invalid window size"},
  };
  for (const Case& c : cases) {
    vb_z_stream s;
    ASSERT_EQ(ZlibWrapper::vb_inflateInit2(&s, c.windowBits), Z_OK);
    int rc = 0;
    EngineInflate(s, c.stream, Z_SYNC_FLUSH, &rc);
    EXPECT_EQ(rc, Z_DATA_ERROR) << c.msg;
    ASSERT_NE(s.zstrm()->msg, nullptr);
    EXPECT_STREQ(s.zstrm()->msg, c.msg);
    ZlibWrapper::vb_inflateEnd(&s);
  }
}

TEST(CodecInflateTest, WindowBitsTable) {
  ZlibWrapper::calculateAdler_ = true;  // window bits pass through unchanged
  struct Case {
    int windowBits;
    int rc;
  } cases[] = {{8, Z_OK},
               {15, Z_OK},
               {24, Z_OK},
               {31, Z_OK},
               {40, Z_OK},
               {47, Z_OK},
               {-8, Z_OK},
               {-15, Z_OK},
               {0, Z_STREAM_ERROR},
               {7, Z_STREAM_ERROR},
               {16, Z_STREAM_ERROR},
               {23, Z_STREAM_ERROR},
               {32, Z_STREAM_ERROR},
               {39, Z_STREAM_ERROR},
               {48, Z_STREAM_ERROR},
               {-7, Z_STREAM_ERROR},
               {-16, Z_STREAM_ERROR}};
  for (const Case& c : cases) {
    vb_z_stream s;
    EXPECT_EQ(ZlibWrapper::vb_inflateInit2(&s, c.windowBits), c.rc) << c.windowBits;
    EXPECT_EQ(ZlibWrapper::vb_inflateEnd(&s), c.rc == Z_OK ? Z_OK : Z_STREAM_ERROR);
  }
  ZlibWrapper::calculateAdler_ = false;
}

TEST(CodecInflateTest, ReadsTheInstalledZlibsStreams) {
  const std::vector<Bytes> inputs = {Bytes{7}, Prose(5000, 1), RandomBytes(70000, 2),
                                     Runs(200000, 3), Prose(400000, 4)};
  for (const Bytes& data : inputs) {
    for (int level : {1, 6, 9}) {
      Bytes z(compressBound(data.size()));
      uLongf zLen = z.size();
      ASSERT_EQ(compress2(z.data(), &zLen, data.data(), data.size(), level), Z_OK);
      z.resize(zLen);
      vb_z_stream s;
      ASSERT_EQ(ZlibWrapper::vb_inflateInit2(&s, 15), Z_OK);
      int rc = 0;
      EXPECT_EQ(EngineInflate(s, z, Z_SYNC_FLUSH, &rc, data.size() + 1), data) << level;
      EXPECT_EQ(rc, Z_STREAM_END);
      // Reset and again, as the read task does for every block.
      ASSERT_EQ(ZlibWrapper::vb_inflateReset(&s), Z_OK);
      EXPECT_EQ(EngineInflate(s, z, Z_FINISH, &rc, data.size() + 1), data);
      EXPECT_EQ(rc, Z_STREAM_END);
      ZlibWrapper::vb_inflateEnd(&s);
    }
    // Raw and gzip streams, with the window bits passed through.
    ZlibWrapper::calculateAdler_ = true;
    const Bytes raw = RefRawDeflate(data, 6, Z_DEFAULT_STRATEGY);
    vb_z_stream r;
    ASSERT_EQ(ZlibWrapper::vb_inflateInit2(&r, -15), Z_OK);
    int rc = 0;
    EXPECT_EQ(EngineInflate(r, raw, Z_FINISH, &rc, data.size() + 1), data);
    EXPECT_EQ(rc, Z_STREAM_END);
    ZlibWrapper::vb_inflateEnd(&r);
    ZlibWrapper::calculateAdler_ = false;
  }
}

TEST(CodecInflateTest, PlainZlibModeChecksTheTrailer) {
  vb_z_stream s;
  ASSERT_EQ(ZlibWrapper::vb_inflateInit(&s), Z_OK);
  int rc = 0;
  EXPECT_EQ(EngineInflate(s, kAbcZlibStream, Z_FINISH, &rc), FromText("abc"));
  EXPECT_EQ(rc, Z_STREAM_END);
  ZlibWrapper::vb_inflateEnd(&s);
  Bytes wrong = kAbcZlibStream;
  wrong.back() ^= 1;
  ASSERT_EQ(ZlibWrapper::vb_inflateInit(&s), Z_OK);
  EngineInflate(s, wrong, Z_FINISH, &rc);
  EXPECT_EQ(rc, Z_DATA_ERROR);
  EXPECT_STREQ(s.zstrm()->msg, "incorrect data check");
  ZlibWrapper::vb_inflateEnd(&s);
}

// A writer that keeps no check value leaves four zero bytes where a zlib or
// gzip stream's check value goes: they are taken without comparison, any
// other wrong value is refused, and a gzip stream's length is compared either
// way. Fed whole and byte by byte (the trailer then spans calls).
TEST(CodecInflateTest, ZlibAndGzipTakeAZeroCheckValue) {
  const Bytes data = Prose(3000, 4);
  // The installed zlib's streams: zlib (window bits 15) and gzip (31).
  auto made = [&](int windowBits) { return RefDeflate(data, 6, 0, windowBits); };
  const struct {
    int windowBits;
    size_t checkFromEnd;  // where the check value starts, counted from the end
    u32 check;            // 0xFFFFFFFF: left as made
    int lengthDelta;      // added to the gzip length's first byte
    int rc;
    const char* msg;
  } rows[] = {
      {15, 4, 0xFFFFFFFF, 0, Z_STREAM_END, nullptr},
      {15, 4, 0, 0, Z_STREAM_END, nullptr},
      {15, 4, 1, 0, Z_DATA_ERROR, "incorrect data check"},
      {31, 8, 0xFFFFFFFF, 0, Z_STREAM_END, nullptr},
      {31, 8, 0, 0, Z_STREAM_END, nullptr},
      {31, 8, 0, 1, Z_DATA_ERROR, "incorrect length check"},
      {31, 8, 0x01000000, 0, Z_DATA_ERROR, "incorrect data check"},
  };
  for (const auto& row : rows) {
    Bytes stream = made(row.windowBits);
    const size_t at = stream.size() - row.checkFromEnd;
    if (row.check != 0xFFFFFFFF)
      for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<u8>(row.check >> (8 * i));
    if (row.windowBits == 31) stream[stream.size() - 4] += static_cast<u8>(row.lengthDelta);
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.windowBits << " check " << row.check << " length "
                                        << row.lengthDelta << " bytewise " << bytewise);
      vb_z_stream s;
      ASSERT_EQ(s.inflater().Init(s.zstrm(), row.windowBits), Z_OK);
      Bytes out(data.size() + 16);
      z_stream* zs = s.zstrm();
      zs->next_in = stream.data();
      zs->next_out = out.data();
      zs->avail_out = static_cast<uInt>(out.size());
      int rc = Z_OK;
      if (bytewise) {
        for (size_t i = 0; i < stream.size() && rc == Z_OK; ++i) {
          zs->avail_in = 1;
          rc = ZlibWrapper::vb_inflate(&s, Z_NO_FLUSH);
        }
      } else {
        zs->avail_in = static_cast<uInt>(stream.size());
        rc = ZlibWrapper::vb_inflate(&s, Z_FINISH);
      }
      EXPECT_EQ(rc, row.rc);
      if (row.msg != nullptr) {
        EXPECT_STREQ(zs->msg, row.msg);
      } else {
        EXPECT_EQ(zs->msg, nullptr);
        EXPECT_EQ(zs->total_in, stream.size());
        out.resize(zs->total_out);
        EXPECT_EQ(out, data);
        EXPECT_EQ(ZlibWrapper::vb_inflate(&s, Z_FINISH), Z_STREAM_END);  // ended stays ended
      }
      s.inflater().End(zs);
    }
  }
  // So the plain one-shot call reads the engine's check-less stream too.
  Bytes back(8);
  uLongf backLen = back.size();
  EXPECT_EQ(ZlibWrapper::vb_uncompress(back.data(), &backLen, kAbcChecklessStream.data(),
                                       kAbcChecklessStream.size()),
            Z_OK);
  back.resize(backLen);
  EXPECT_EQ(back, FromText("abc"));
}

// An allocator that refuses the window (the only request of exactly 2^15
// bytes) and serves everything else.
voidpf NoWindowAlloc(voidpf, uInt items, uInt size) {
  if (static_cast<u64>(items) * size == 32768) return Z_NULL;
  return vb_z_stream::vb_z_calloc(nullptr, items, size);
}

TEST(CodecInflateTest, WindowThatCannotBeHadFailsTheInitialisation) {
  vb_z_stream s;
  s.zalloc(&NoWindowAlloc);
  EXPECT_EQ(ZlibWrapper::vb_inflateInit2(&s, 15), Z_MEM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_inflateEnd(&s), Z_OK);  // frees the state that was made
}

// A pool of pages whose chains are handed out out of address order, as a pool
// in use does.
class PageChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pool.init(12 * PagePool::kPageBytes));
    PagePool::Page* a = pool.allocate(1);
    PagePool::Page* b = pool.allocate(1);
    PagePool::Page* c = pool.allocate(1);
    PagePool::Page* d = pool.allocate(1);
    pool.free(b);
    pool.free(d);
    (void)a;
    (void)c;
  }

  // Inflates `stream` page by page into a chain of `pages` pages.
  int Run(const Bytes& stream, u32 pages, u32 wanted, PagePool::Page** chain) {
    *chain = pool.allocate(static_cast<u64>(pages) * PagePool::kPageDataBytes);
    EXPECT_NE(*chain, nullptr);
    EXPECT_EQ(ZlibWrapper::vb_inflateReset(&strm), Z_OK);
    strm.zstrm()->next_in = const_cast<Bytef*>(stream.data());
    strm.zstrm()->avail_in = static_cast<uInt>(stream.size());
    strm.zstrm()->next_out = reinterpret_cast<Bytef*>(*chain);
    return ZlibWrapper::vb_inflate_page(&strm, Z_SYNC_FLUSH, wanted);
  }

  // The first n bytes held by the chain.
  static Bytes ChainBytes(PagePool::Page* page, size_t n) {
    Bytes out;
    while (page != nullptr && out.size() < n) {
      const size_t take = std::min<size_t>(PagePool::kPageDataBytes, n - out.size());
      out.insert(out.end(), page->data(), page->data() + take);
      page = page->next();
    }
    return out;
  }

  void TearDown() override { ZlibWrapper::vb_inflateEnd(&strm); }

  PagePool pool;
  vb_z_stream strm;
  int initRc = ZlibWrapper::vb_inflateInit2(&strm, 15);
};

TEST_F(PageChainTest, BlockSpreadOverPagesEndsWithStreamEnd) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = RandomBytes(40000, 11);
  PagePool::Page* chain = nullptr;
  // More wanted than the block holds: stream end and the shorter length.
  EXPECT_EQ(Run(ChecklessStream(data), 4, 50000, &chain), Z_STREAM_END);
  EXPECT_EQ(strm.zstrm()->total_out, data.size());
  EXPECT_EQ(ChainBytes(chain, data.size()), data);
  // The pages are filled in chain order: 16380, 16380, then the rest.
  EXPECT_EQ(Bytes(chain->data(), chain->data() + 16380), Bytes(data.begin(), data.begin() + 16380));
  EXPECT_EQ(Bytes(chain->next()->data(), chain->next()->data() + 16380),
            Bytes(data.begin() + 16380, data.begin() + 32760));
}

TEST_F(PageChainTest, SyncFlushedBlockStopsAtTheWantedLength) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = Prose(40000, 12);
  PagePool::Page* chain = nullptr;
  EXPECT_EQ(Run(ChecklessStream(data, Z_SYNC_FLUSH), 3, 40000, &chain), Z_OK);
  EXPECT_EQ(strm.zstrm()->total_out, 40000u);
  EXPECT_EQ(ChainBytes(chain, 40000), data);
}

TEST_F(PageChainTest, ChainTooShortEndsWhenTheLastPageIsFull) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = Prose(40000, 13);
  PagePool::Page* chain = nullptr;
  EXPECT_EQ(Run(ChecklessStream(data), 2, 40000, &chain), Z_OK);
  EXPECT_EQ(strm.zstrm()->total_out, 2u * 16380);
  EXPECT_EQ(strm.zstrm()->avail_out, 0u);
  EXPECT_EQ(ChainBytes(chain, 32760), Bytes(data.begin(), data.begin() + 32760));
}

TEST_F(PageChainTest, SmallWantedReturnsAfterTheFirstPass) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = Prose(40000, 14);
  PagePool::Page* chain = nullptr;
  EXPECT_EQ(Run(ChecklessStream(data), 3, 100, &chain), Z_OK);
  EXPECT_EQ(strm.zstrm()->total_out, 16380u);  // one inflate call fills the first page
  EXPECT_EQ(Run(ChecklessStream(data), 3, 0, &chain), Z_OK);
  EXPECT_EQ(strm.zstrm()->total_out, 16380u);
}

TEST_F(PageChainTest, NullFirstPageInflatesNothing) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes stream = ChecklessStream(Prose(1000, 1));
  strm.zstrm()->next_in = const_cast<Bytef*>(stream.data());
  strm.zstrm()->avail_in = static_cast<uInt>(stream.size());
  strm.zstrm()->next_out = nullptr;
  EXPECT_EQ(ZlibWrapper::vb_inflate_page(&strm, Z_SYNC_FLUSH, 1000), Z_DATA_ERROR);
  EXPECT_EQ(strm.zstrm()->total_in, 0u);
  EXPECT_EQ(ZlibWrapper::z_inflate_page(&strm, Z_SYNC_FLUSH, nullptr, 1000), Z_DATA_ERROR);
}

TEST_F(PageChainTest, PageChainPassedAsArgument) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = Prose(20000, 15);
  const Bytes stream = ChecklessStream(data);
  PagePool::Page* chain = pool.allocate(20000);
  strm.zstrm()->next_in = const_cast<Bytef*>(stream.data());
  strm.zstrm()->avail_in = static_cast<uInt>(stream.size());
  EXPECT_EQ(ZlibWrapper::z_inflate_page(&strm, Z_SYNC_FLUSH, chain, 20000), Z_STREAM_END);
  EXPECT_EQ(ChainBytes(chain, 20000), data);
}

TEST_F(PageChainTest, DamagedBlockReportsInflatesError) {
  ASSERT_EQ(initRc, Z_OK);
  Bytes stream = ChecklessStream(RandomBytes(30000, 3));
  stream[0] = 0x1F;
  stream[1] = 0x8B;
  PagePool::Page* chain = nullptr;
  EXPECT_EQ(Run(stream, 2, 30000, &chain), Z_DATA_ERROR);
  EXPECT_STREQ(strm.zstrm()->msg, "incorrect header check");
}

// Known divergence: for input cut short the reference ends with 0 after the
// pass that made no progress; the installed zlib reports that pass as a
// buffer error (-5). The produced length and the pages are the same.
TEST_F(PageChainTest, CutShortInputEndsWithZlibsBufferError) {
  ASSERT_EQ(initRc, Z_OK);
  const Bytes data = Prose(40000, 16);
  const Bytes stream = ChecklessStream(data);
  const Bytes cut(stream.begin(), stream.begin() + stream.size() / 2);
  PagePool::Page* chain = nullptr;
  EXPECT_EQ(Run(cut, 3, 40000, &chain), Z_BUF_ERROR);
  const u64 produced = strm.zstrm()->total_out;
  EXPECT_GT(produced, 16380u);
  EXPECT_LT(produced, 40000u);
  EXPECT_EQ(strm.zstrm()->total_in, cut.size());
  EXPECT_EQ(ChainBytes(chain, produced), Bytes(data.begin(), data.begin() + produced));
}

}  // namespace
