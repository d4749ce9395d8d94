// The engine's deflate through the codec wrapper: framing, types, window bits,
// matching modes, the detection flag, buffer lists, and the installed zlib as
// the reference wherever the bytes must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/buffer/codec_test_util.h"

using namespace codec_test;

namespace {

// A deflate stream of the codec, initialised as the engine does (window bits
// 15 given, so the check-less zlib mode) unless told otherwise.
class CodecDeflate {
 public:
  explicit CodecDeflate(int level = 1, int windowBits = 15, int memLevel = 8) {
    rc = ZlibWrapper::vb_deflateInit2(&strm, level, Z_DEFLATED, windowBits, memLevel, 0);
  }
  ~CodecDeflate() { ZlibWrapper::vb_deflateEnd(&strm); }

  // One call of the typed deflate with the whole input and room for all.
  int Call(const Bytes& in, int flush, u32 type, bool full, size_t room = 1 << 20) {
    const size_t at = out.size();
    out.resize(at + room);
    z_stream* zs = strm.zstrm();
    zs->next_in = const_cast<Bytef*>(in.data());
    zs->avail_in = static_cast<uInt>(in.size());
    zs->next_out = out.data() + at;
    zs->avail_out = static_cast<uInt>(room);
    const int r = strm.deflater().Deflate(zs, flush, type, full);
    out.resize(at + (room - zs->avail_out));
    return r;
  }

  vb_z_stream strm;
  int rc;
  Bytes out;
};

Bytes Deflated(const Bytes& in, u32 type, bool full, int flush = Z_FINISH, int level = 1,
               int windowBits = 15, int memLevel = 8) {
  CodecDeflate d(level, windowBits, memLevel);
  EXPECT_EQ(d.rc, Z_OK);
  EXPECT_EQ(d.Call(in, flush, type, full), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  return d.out;
}

// The raw deflate between a two-byte header and a four-byte trailer.
Bytes Body(const Bytes& stream) { return Bytes(stream.begin() + 2, stream.end() - 4); }

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (u8 c : b) {
    std::snprintf(buf, sizeof(buf), "%02X ", c);
    s += buf;
  }
  return s;
}

TEST(CodecDeflateTest, ChecklessVectors) {
  EXPECT_EQ(Hex(Deflated({}, 0, false)), "78 01 03 00 00 00 00 01 ");
  EXPECT_EQ(Hex(Deflated(FromText("abc"), 0, false)), "78 01 4B 4C 4A 06 00 00 00 00 00 ");
  // The plain zlib mode ends in the Adler-32 of the data instead.
  vb_z_stream s;
  ASSERT_EQ(ZlibWrapper::vb_deflateInit(&s, 1), Z_OK);
  Bytes in = FromText("abc"), out(64);
  s.zstrm()->next_in = in.data();
  s.zstrm()->avail_in = 3;
  s.zstrm()->next_out = out.data();
  s.zstrm()->avail_out = 64;
  ASSERT_EQ(ZlibWrapper::vb_deflate(&s, Z_FINISH, 0), Z_STREAM_END);
  out.resize(s.zstrm()->total_out);
  EXPECT_EQ(Hex(out), "78 01 4B 4C 4A 06 00 02 4D 01 27 ");
  EXPECT_EQ(s.zstrm()->adler, 0x024D0127u);
  EXPECT_EQ(ZlibWrapper::vb_deflateEnd(&s), Z_OK);
}

TEST(CodecDeflateTest, TypeSetsTheHeaderLevelAndTheMatcher) {
  const Bytes text = Prose(3000, 1);
  struct Case {
    u32 type;
    const char* header;
  } cases[] = {{0, "78 01 "}, {1, "78 01 "}, {2, "78 01 "},
               {3, "78 5E "}, {4, "78 5E "}, {77, "78 5E "}};
  for (const Case& c : cases) {
    const Bytes out = Deflated(text, c.type, true);
    EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 2)), c.header) << c.type;
    const auto tokens = TokenReader(Body(out)).Read();
    bool anyMatch = false;
    for (const Token& t : tokens) anyMatch |= t.length != 0;
    EXPECT_EQ(anyMatch, c.type != 1 && c.type != 2) << c.type;
  }
}

TEST(CodecDeflateTest, WindowBitsTable) {
  struct Case {
    int windowBits;  // as given to the installed-zlib level: 32 is not added
    int rc;
  } cases[] = {{8, Z_OK},
               {15, Z_OK},
               {24, Z_OK},
               {31, Z_OK},
               {40, Z_OK},
               {47, Z_OK},
               {-8, Z_OK},
               {-9, Z_OK},
               {-15, Z_OK},
               {0, Z_STREAM_ERROR},
               {7, Z_STREAM_ERROR},
               {16, Z_STREAM_ERROR},
               {23, Z_STREAM_ERROR},
               {32, Z_STREAM_ERROR},
               {39, Z_STREAM_ERROR},
               {48, Z_STREAM_ERROR},
               {-7, Z_STREAM_ERROR},
               {-16, Z_STREAM_ERROR},
               {-2147483647 - 1, Z_STREAM_ERROR}};
  ZlibWrapper::calculateAdler_ = true;  // pass the window bits through unchanged
  for (const Case& c : cases) {
    vb_z_stream s;
    EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, c.windowBits, 8, 0), c.rc)
        << c.windowBits;
    ZlibWrapper::vb_deflateEnd(&s);
  }
  ZlibWrapper::calculateAdler_ = false;
  // The engine's own calls: 32 is added, so 8 and 15 are fine and 7 is not.
  for (int w : {8, 15}) {
    vb_z_stream s;
    EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, w, 6, 0), Z_OK);
    EXPECT_EQ(s.deflater().wrap(), ZlibDeflater::kCheckless);
    ZlibWrapper::vb_deflateEnd(&s);
  }
  vb_z_stream s;
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 7, 6, 0), Z_STREAM_ERROR);
  // The other parameters are checked as zlib checks them.
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 10, Z_DEFLATED, 15, 6, 0), Z_STREAM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, 7, 15, 6, 0), Z_STREAM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, 0, 0), Z_STREAM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, 6, 5), Z_STREAM_ERROR);
}

TEST(CodecDeflateTest, WindowBits40GiveA512ByteWindow) {
  ZlibWrapper::calculateAdler_ = true;
  const Bytes data = Prose(20000, 5);
  const Bytes out = Deflated(data, 0, false, Z_FINISH, 1, 40);
  ZlibWrapper::calculateAdler_ = false;
  EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 2)), "18 19 ");
  int rc = 0;
  EXPECT_EQ(RefInflate(out, 9, &rc, 1 << 16, false), data);
  EXPECT_EQ(rc, Z_STREAM_END);
  RefInflate(out, 8, &rc, 1 << 16, false);
  EXPECT_EQ(rc, Z_DATA_ERROR);  // "invalid window size": the header claims 512 bytes
  // No match reaches back further than the window allows.
  for (const Token& t : TokenReader(Body(out)).Read()) ASSERT_LE(t.distance, 512 - 262);
  // A raw stream asked for with an 8-bit window gets 9 bits, as zlib-framed ones do.
  vb_z_stream raw;
  ZlibWrapper::calculateAdler_ = true;
  EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&raw, 1, Z_DEFLATED, -8, 8, 0), Z_OK);
  ZlibWrapper::calculateAdler_ = false;
  EXPECT_EQ(raw.deflater().windowBits(), 9);
  ZlibWrapper::vb_deflateEnd(&raw);
}

// The fast matcher's model: one candidate per hash (the newest position),
// nothing inserted inside a match, the hash restarted after a match.
std::vector<Token> FastModel(const Bytes& w, int memLevel = 8) {
  const int hashBits = memLevel + 7;
  const u32 mask = (1u << hashBits) - 1;
  const int shift = (hashBits + 2) / 3;
  std::vector<u32> head(1u << hashBits, 0);
  std::vector<Token> tokens;
  const size_t n = w.size();
  u32 h = n >= 3 ? ((static_cast<u32>(w[0]) << shift) ^ w[1]) & mask : 0;
  size_t pos = 0;
  while (pos < n) {
    const size_t lookahead = n - pos;
    u32 cand = 0;
    if (lookahead >= 3) {
      h = ((h << shift) ^ w[pos + 2]) & mask;
      cand = head[h];
      head[h] = static_cast<u32>(pos);
    }
    size_t len = 0;
    if (cand != 0 && pos - cand <= 32768 - 262 && w[cand] == w[pos] && w[cand + 1] == w[pos + 1]) {
      const size_t limit = lookahead < 258 ? lookahead : 258;
      while (len < limit && w[cand + len] == w[pos + len]) ++len;
    }
    if (len >= 3) {
      tokens.push_back({-1, static_cast<int>(len), static_cast<int>(pos - cand)});
      pos += len;
      if (pos + 1 < n) h = ((static_cast<u32>(w[pos]) << shift) ^ w[pos + 1]) & mask;
    } else {
      tokens.push_back({w[pos], 0, 0});
      ++pos;
    }
  }
  return tokens;
}

TEST(CodecDeflateTest, FastMatchingTakesTheNewestCandidateOnly) {
  // "abc" occurs with a long continuation, then with a short one, then again
  // with the long one: the newest occurrence gives only 3 bytes.
  const Bytes data = FromText("xabcdefghij-abcX+abcdefghij");
  const auto fast = TokenReader(Body(Deflated(data, 0, false))).Read();
  const auto full = TokenReader(Body(Deflated(data, 0, true))).Read();
  const Token shortMatch{-1, 3, 5};
  const Token longMatch{-1, 10, 16};
  EXPECT_NE(std::find(fast.begin(), fast.end(), shortMatch), fast.end());
  EXPECT_EQ(std::find(fast.begin(), fast.end(), longMatch), fast.end());
  EXPECT_NE(std::find(full.begin(), full.end(), longMatch), full.end());
  EXPECT_EQ(fast, FastModel(data));
}

TEST(CodecDeflateTest, FastMatchingAgreesWithItsModel) {
  for (const Bytes& data : {Prose(9000, 2), Runs(9000, 3), RandomBytes(3000, 4), Prose(30000, 9)}) {
    for (int memLevel : {6, 8}) {
      const auto tokens =
          TokenReader(Body(Deflated(data, 0, false, Z_FINISH, 1, 15, memLevel))).Read();
      ASSERT_EQ(tokens, FastModel(data, memLevel)) << data.size() << " " << memLevel;
    }
  }
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> Samples() {
  return {{"one byte", Bytes{0x41}},
          {"two bytes", FromText("zz")},
          {"three bytes", FromText("zzz")},
          {"short text", Prose(100, 1)},
          {"text", Prose(4095, 2)},
          {"random", RandomBytes(16384, 3)},
          {"runs", Runs(70000, 4)},
          {"text, several blocks", Prose(300000, 5)},
          {"random, several blocks", RandomBytes(200000, 6)},
          {"zeros", Bytes(100000, 0)}};
}

TEST(CodecDeflateTest, DifferentialAgainstTheInstalledZlib) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    // Every type and matching mode inflates back, also with the installed zlib.
    for (u32 type : {0u, 2u, 4u}) {
      for (bool full : {false, true}) {
        const Bytes out = Deflated(s.data, type, full);
        int rc = 0;
        ASSERT_EQ(RefInflate(out, 15, &rc, s.data.size() + 16, false), s.data) << type << full;
        ASSERT_EQ(rc, Z_STREAM_END);
        ASSERT_EQ(Hex(Bytes(out.end() - 4, out.end())), "00 00 00 00 ");
      }
    }
    // Where the installed zlib's own matching is the engine's, the bytes agree.
    EXPECT_EQ(Body(Deflated(s.data, 0, true)), RefRawDeflate(s.data, 1, Z_DEFAULT_STRATEGY));
    EXPECT_EQ(Body(Deflated(s.data, 2, false)), RefRawDeflate(s.data, 1, Z_HUFFMAN_ONLY));
    EXPECT_EQ(Body(Deflated(s.data, 1, true)), RefRawDeflate(s.data, 1, Z_HUFFMAN_ONLY));
    // A level-4 stream keeps level 4's tuning; either matching mode chains.
    EXPECT_EQ(Body(Deflated(s.data, 4, false, Z_FINISH, 4)), RefRawDeflate(s.data, 4, 0));
    EXPECT_EQ(Body(Deflated(s.data, 3, true, Z_FINISH, 4)), RefRawDeflate(s.data, 4, 0));
    // A sync-flushed stream: the same body, the sync marker, no trailer.
    const Bytes synced = Deflated(s.data, 0, true, Z_SYNC_FLUSH);
    EXPECT_EQ(Bytes(synced.begin() + 2, synced.end()),
              RefRawDeflate(s.data, 1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH));
  }
}

TEST(CodecDeflateTest, Level4TypeOnALevel1StreamUsesLevel1Tuning) {
  const Bytes data = Prose(50000, 8);
  z_stream ref{};
  ASSERT_EQ(deflateInit2(&ref, 4, Z_DEFLATED, -15, 8, 0), Z_OK);
  ASSERT_EQ(deflateTune(&ref, 4, 4, 8, 4), Z_OK);
  Bytes expect(100000);
  ref.next_in = const_cast<Bytef*>(data.data());
  ref.avail_in = static_cast<uInt>(data.size());
  ref.next_out = expect.data();
  ref.avail_out = static_cast<uInt>(expect.size());
  ASSERT_EQ(deflate(&ref, Z_FINISH), Z_STREAM_END);
  expect.resize(ref.total_out);
  deflateEnd(&ref);
  EXPECT_EQ(Body(Deflated(data, 4, true)), expect);
}

TEST(CodecDeflateTest, ZlibModeMatchesTheInstalledCompress) {
  for (const Sample& s : Samples()) {
    Bytes ref(compressBound(s.data.size()));
    uLongf refLen = ref.size();
    ASSERT_EQ(compress2(ref.data(), &refLen, s.data.data(), s.data.size(), 1), Z_OK);
    ref.resize(refLen);
    z_setDetectionMode(1);  // the installed zlib's level 1 is full matching
    Bytes out(compressBound(s.data.size()) + 16);
    uLongf outLen = out.size();
    ASSERT_EQ(ZlibWrapper::vb_compress2(out.data(), &outLen, s.data.data(), s.data.size(), 1),
              Z_OK);
    out.resize(outLen);
    EXPECT_EQ(out, ref) << s.name;
    z_setDetectionMode(0);
    Bytes back(s.data.size() + 1);
    uLongf backLen = back.size();
    ASSERT_EQ(ZlibWrapper::vb_uncompress(back.data(), &backLen, out.data(), out.size()), Z_OK);
    back.resize(backLen);
    EXPECT_EQ(back, s.data) << s.name;
  }
  Bytes small(4);
  uLongf smallLen = small.size();
  const Bytes text = Prose(1000, 1);
  EXPECT_EQ(ZlibWrapper::vb_compress2(small.data(), &smallLen, text.data(), text.size(), 1),
            Z_BUF_ERROR);
}

// Output space of a few bytes per call: header, data and trailer come out in
// pieces, each call's bytes counted in total_out, with the same result.
TEST(CodecDeflateTest, FramingRespectsTheOutputSpaceOfEveryCall) {
  for (const Bytes& data : {Bytes{}, FromText("abc"), Prose(20000, 3), RandomBytes(5000, 1)}) {
    const Bytes whole = Deflated(data, 0, false);
    for (size_t room : {1u, 2u, 3u, 7u}) {
      CodecDeflate d;
      z_stream* zs = d.strm.zstrm();
      zs->next_in = const_cast<Bytef*>(data.data());
      zs->avail_in = static_cast<uInt>(data.size());
      Bytes out;
      int rc = Z_OK;
      int calls = 0;
      while (rc == Z_OK && calls < 1000000) {
        u8 buf[8];
        zs->next_out = buf;
        zs->avail_out = static_cast<uInt>(room);
        rc = d.strm.deflater().Deflate(zs, Z_FINISH, 0, false);
        out.insert(out.end(), buf, buf + (room - zs->avail_out));
        ++calls;
      }
      EXPECT_EQ(rc, Z_STREAM_END) << room;
      EXPECT_EQ(out, whole) << data.size() << " room " << room;
      EXPECT_EQ(zs->total_out, whole.size());
      EXPECT_EQ(zs->total_in, data.size());
      // Finished: another finish call says so again; anything else is refused.
      u8 buf[4];
      zs->next_out = buf;
      zs->avail_out = 4;
      EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_FINISH, 0, false), Z_STREAM_END);
      EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_SYNC_FLUSH, 0, false), Z_STREAM_ERROR);
    }
  }
}

TEST(CodecDeflateTest, InputInPiecesWithoutFlushGivesTheOneCallBytes) {
  for (bool full : {false, true}) {
    for (const Bytes& data : {Prose(100000, 4), Runs(50000, 2)}) {
      const Bytes whole = Deflated(data, 0, full);
      CodecDeflate d;
      for (size_t at = 0; at < data.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, data.size() - at);
        ASSERT_EQ(d.Call(Bytes(data.begin() + at, data.begin() + at + n), Z_NO_FLUSH, 0, full),
                  Z_OK);
      }
      EXPECT_EQ(d.Call({}, Z_FINISH, 0, full), Z_STREAM_END);
      EXPECT_EQ(d.out, whole) << full;
    }
  }
}

TEST(CodecDeflateTest, StatusCodesOfMisuse) {
  CodecDeflate d;
  z_stream* zs = d.strm.zstrm();
  u8 out[64];
  zs->next_in = nullptr;
  zs->avail_in = 0;
  zs->next_out = out;
  zs->avail_out = 0;
  EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_FINISH, 0, false), Z_BUF_ERROR);
  EXPECT_STREQ(zs->msg, "buffer error");
  zs->avail_out = sizeof(out);
  EXPECT_EQ(d.strm.deflater().Deflate(zs, 5, 0, false), Z_STREAM_ERROR);
  EXPECT_EQ(d.strm.deflater().Deflate(zs, -1, 0, false), Z_STREAM_ERROR);
  zs->avail_in = 3;  // input length without input
  EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_FINISH, 0, false), Z_STREAM_ERROR);
  EXPECT_STREQ(zs->msg, "stream error");
  zs->avail_in = 0;
  // The header is pending on the first call: no buffer error, the header is out.
  EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_NO_FLUSH, 0, false), Z_OK);
  EXPECT_EQ(zs->total_out, 2u);
  // Nothing new and no stronger flush: buffer error.
  EXPECT_EQ(d.strm.deflater().Deflate(zs, Z_NO_FLUSH, 0, false), Z_BUF_ERROR);
  // An uninitialised stream.
  vb_z_stream fresh;
  EXPECT_EQ(ZlibWrapper::vb_deflate(&fresh, Z_FINISH, 0), Z_STREAM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_deflateEnd(&fresh), Z_STREAM_ERROR);
  EXPECT_EQ(ZlibWrapper::vb_deflate(nullptr, Z_FINISH, 0), Z_STREAM_ERROR);
}

TEST(CodecDeflateTest, ResetStartsANewStreamWithTheTuningOfTheLastLevel) {
  const Bytes data = Prose(40000, 6);
  CodecDeflate d;
  ASSERT_EQ(d.Call(data, Z_FINISH, 4, true), Z_STREAM_END);
  ASSERT_EQ(ZlibWrapper::vb_deflateReset(&d.strm), Z_OK);
  EXPECT_EQ(d.strm.zstrm()->total_out, 0u);
  EXPECT_EQ(d.strm.zstrm()->adler, 0u);  // check-less: the check starts at 0
  d.out.clear();
  // The last call ran at level 4, so the reset loaded level 4's tuning.
  ASSERT_EQ(d.Call(data, Z_FINISH, 4, true), Z_STREAM_END);
  EXPECT_EQ(Body(d.out), RefRawDeflate(data, 4, 0));
  EXPECT_EQ(Hex(Bytes(d.out.begin(), d.out.begin() + 2)), "78 5E ");
}

TEST(CodecDeflateTest, DetectionFlagDecidesTypeMatchingAndCounter) {
  const Bytes data = Prose(2000, 7);
  auto run = [&](u32 type) {
    vb_z_stream s;
    EXPECT_EQ(ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, ZlibWrapper::memLevel_, 0), Z_OK);
    Bytes out(8000);
    s.zstrm()->next_in = const_cast<Bytef*>(data.data());
    s.zstrm()->avail_in = static_cast<uInt>(data.size());
    s.zstrm()->next_out = out.data();
    s.zstrm()->avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(ZlibWrapper::vb_deflate(&s, Z_FINISH, type), Z_STREAM_END);
    out.resize(s.zstrm()->total_out);
    ZlibWrapper::vb_deflateEnd(&s);
    return out;
  };
  const Counters_ST before = gCounters;
  auto other = [&] { return gCounters.DeflateOtherCalls - before.DeflateOtherCalls; };
  // Flag off: every type deflates as type 0 with fast matching, counted as "other".
  ZlibDeflater::dMode = 5;
  const Bytes off4 = run(4);
  EXPECT_EQ(ZlibDeflater::dMode, 0);
  EXPECT_EQ(off4, Deflated(data, 0, false, Z_FINISH, 1, 15, 6));
  EXPECT_EQ(run(2), off4);
  EXPECT_EQ(other(), 2u);
  EXPECT_EQ(gCounters.DeflateType4Calls, before.DeflateType4Calls);
  // Flag on: the type counts, and matching is full.
  gCfgParams.DetectionEnabled = 1;
  const Bytes on4 = run(4);
  EXPECT_EQ(ZlibDeflater::dMode, 1);
  EXPECT_EQ(Hex(Bytes(on4.begin(), on4.begin() + 2)), "78 5E ");
  run(2);
  run(0);
  run(3);
  EXPECT_EQ(gCounters.DeflateType4Calls - before.DeflateType4Calls, 1u);
  EXPECT_EQ(gCounters.DeflateType2Calls - before.DeflateType2Calls, 1u);
  EXPECT_EQ(other(), 4u);
  gCfgParams.DetectionEnabled = 0;
  EXPECT_EQ(z_setDetectionMode(0), 1);
  EXPECT_EQ(ZlibDeflater::dMode, 0);
}

TEST(CodecDeflateTest, BufferListDeflatesEachBufferInTurn) {
  const Bytes a = Prose(5000, 1), b = RandomBytes(300, 2), c = Prose(7000, 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  ZLibBufferStruct list{};
  list.count = 3;
  list.data[0] = a.data();
  list.length[0] = static_cast<u32>(a.size());
  list.data[1] = b.data();
  list.length[1] = static_cast<u32>(b.size());
  list.data[2] = c.data();
  list.length[2] = static_cast<u32>(c.size());
  for (int flush : {Z_FINISH, Z_SYNC_FLUSH}) {
    CodecDeflate d;
    Bytes out(40000);
    z_stream* zs = d.strm.zstrm();
    zs->next_in = reinterpret_cast<Bytef*>(&list);
    zs->next_out = out.data();
    zs->avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(ZlibWrapper::vb_deflate_in_as_buffers(&d.strm, flush),
              flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(zs->total_out);
    // Fed without flushes in between, the list gives the bytes of one call.
    EXPECT_EQ(out, Deflated(all, 0, false, flush)) << flush;
  }
  // One buffer: that buffer with the given flush.
  list.count = 1;
  CodecDeflate one;
  Bytes out(20000);
  one.strm.zstrm()->next_in = reinterpret_cast<Bytef*>(&list);
  one.strm.zstrm()->next_out = out.data();
  one.strm.zstrm()->avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(ZlibWrapper::vb_deflate_in_as_buffers(&one.strm, Z_FINISH), Z_STREAM_END);
  out.resize(one.strm.zstrm()->total_out);
  EXPECT_EQ(out, Deflated(a, 0, false));
  // Empty, oversized or missing lists deflate nothing.
  CodecDeflate d;
  for (u32 count : {0u, 9u, 1000u}) {
    list.count = count;
    d.strm.zstrm()->next_in = reinterpret_cast<Bytef*>(&list);
    EXPECT_EQ(ZlibWrapper::vb_deflate_in_as_buffers(&d.strm, Z_FINISH), Z_DATA_ERROR) << count;
  }
  d.strm.zstrm()->next_in = nullptr;
  EXPECT_EQ(ZlibWrapper::vb_deflate_in_as_buffers(&d.strm, Z_FINISH), Z_DATA_ERROR);
  EXPECT_EQ(d.strm.zstrm()->total_out, 0u);
}

TEST(CodecDeflateTest, SyncFlushWithNothingPendingClosesAnEmptyFixedBlock) {
  // A fresh stream flushed without input: header, an empty fixed block, the
  // sync marker.
  CodecDeflate d;
  ASSERT_EQ(d.Call({}, Z_SYNC_FLUSH, 0, false), Z_OK);
  EXPECT_EQ(Hex(d.out), "78 01 02 00 00 00 FF FF ");
  // Flushed again with nothing new: refused, nothing written.
  EXPECT_EQ(d.Call({}, Z_SYNC_FLUSH, 0, false), Z_BUF_ERROR);
  EXPECT_EQ(d.out.size(), 8u);
  // Finish then writes the last empty block and the check-less trailer.
  EXPECT_EQ(d.Call({}, Z_FINISH, 0, false), Z_STREAM_END);
  EXPECT_EQ(Hex(d.out), "78 01 02 00 00 00 FF FF 03 00 00 00 00 01 ");
  int rc = 0;
  EXPECT_TRUE(RefInflate(d.out, 15, &rc, 16, false).empty());
  EXPECT_EQ(rc, Z_STREAM_END);
}

// Continued streams: the bytes the reference deflate gives when a stream goes
// on after a flush, derived by hand from its rules (the reload of a write
// block compares such streams byte for byte with those stored).

// The bits of a fixed-code block that holds only literals (each below 144).
void FixedLiterals(BitWriter* w, const std::string& text, bool last) {
  w->Put(last ? 1 : 0, 1);
  w->Put(1, 2);
  for (unsigned char c : text) w->Code(0x30 + c, 8);
  w->Code(0, 7);  // end of block
}

// A sync marker: an empty stored block, padded to the byte, LEN 0, NLEN FFFF.
void SyncMarker(BitWriter* w) {
  w->Put(0, 3);
  w->Flush();
  for (u8 c : {0x00, 0x00, 0xFF, 0xFF}) w->Put(c, 8);
}

TEST(CodecDeflateContinuedTest, TheLastPositionsBeforeAFlushAreNeverHashed) {
  // After "abc" and a sync flush only position 0 is hashed: positions 1 and 2
  // had fewer than three bytes ahead. "bcb" starts at position 3, whose string
  // was never seen, and positions 4 and 5 have too little lookahead to try a
  // match: three literals in a fixed block (3 + 3 x 8 + 7 bits), then the
  // marker. "bcb" at distance 2 would only be found if position 1 were hashed.
  for (bool full : {false, true}) {
    CodecDeflate d;
    ASSERT_EQ(d.Call(FromText("abc"), Z_SYNC_FLUSH, 0, full), Z_OK);
    const size_t first = d.out.size();
    ASSERT_EQ(d.Call(FromText("bcb"), Z_SYNC_FLUSH, 0, full), Z_OK);
    BitWriter w;
    FixedLiterals(&w, "bcb", false);
    SyncMarker(&w);
    EXPECT_EQ(Hex(Bytes(d.out.begin() + first, d.out.end())), Hex(w.b)) << full;
    ASSERT_EQ(d.Call({}, Z_FINISH, 0, full), Z_STREAM_END);
    int rc = 0;
    EXPECT_EQ(RefInflate(d.out, 15, &rc, 64, false), FromText("abcbcb"));
    EXPECT_EQ(rc, Z_STREAM_END);
  }
}

TEST(CodecDeflateContinuedTest, ATypeChangeBetweenCallsAddsNoBlockBoundary) {
  // Both calls tally into the same block: 6000 bytes give far fewer symbols
  // than the 16383 a block holds, so the finished stream is one last block.
  // Also from the lazy level back to the greedy one, whose call must take the
  // literal the lazy call left undecided.
  const Bytes a = Prose(3000, 1), b = Prose(3000, 2);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  for (auto types : {std::pair<u32, u32>{0, 4}, std::pair<u32, u32>{4, 0}}) {
    CodecDeflate d;
    ASSERT_EQ(d.Call(a, Z_NO_FLUSH, types.first, true), Z_OK);
    ASSERT_EQ(d.Call(b, Z_FINISH, types.second, true), Z_STREAM_END);
    std::vector<BlockInfo> blocks;
    TokenReader(Body(d.out)).Read(&blocks);
    ASSERT_EQ(blocks.size(), 1u) << types.first;
    EXPECT_TRUE(blocks[0].last);
    int rc = 0;
    EXPECT_EQ(RefInflate(d.out, 15, &rc, 8000, false), ab) << types.first;
    EXPECT_EQ(rc, Z_STREAM_END);
  }
}

TEST(CodecDeflateContinuedTest, ARepeatedSyncFlushAfterRunningOutOfSpaceClosesAnEmptyFixedBlock) {
  // The first call's block fits but its marker does not; the second call hands
  // out the rest of the marker, then runs the block function again with
  // nothing pending: it closes an empty fixed block (0 01 and seven zero bits)
  // and the flush writes another marker. From a byte boundary: 02 00, then
  // 00 00 FF FF.
  const Bytes data = Prose(2000, 4);
  const Bytes whole = Deflated(data, 0, false, Z_SYNC_FLUSH);
  CodecDeflate d;
  ASSERT_EQ(d.Call(data, Z_SYNC_FLUSH, 0, false, whole.size() - 2), Z_OK);
  ASSERT_EQ(d.Call({}, Z_SYNC_FLUSH, 0, false, 64), Z_OK);
  BitWriter w;
  w.Put(0, 1);
  w.Put(1, 2);
  w.Code(0, 7);
  SyncMarker(&w);
  Bytes expect = whole;
  expect.insert(expect.end(), w.b.begin(), w.b.end());
  EXPECT_EQ(Hex(w.b), "02 00 00 00 FF FF ");
  EXPECT_EQ(Hex(d.out), Hex(expect));
}

TEST(CodecDeflateContinuedTest, ABlockFilledByTheLastSymbolIsFollowedByAnEmptyFixedBlock) {
  // With memory level 1 a block holds 127 symbols. The last of 127 random
  // bytes fills it, so the block ends inside the loop (stored: 127 + 4 bytes
  // are cheaper than the codes); the flush then ends the block function with
  // one more block although nothing is pending, an empty fixed block, and the
  // marker follows. The installed zlib has the same full block, then only the
  // marker.
  const Bytes data = RandomBytes(127, 9);
  const Bytes out = Deflated(data, 2, false, Z_SYNC_FLUSH, 1, 15, 1);
  const Bytes body(out.begin() + 2, out.end());
  std::vector<BlockInfo> blocks;
  EXPECT_EQ(TokenReader(body).Read(&blocks).size(), 127u);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].type, 0);
  EXPECT_EQ(blocks[1].type, 1);
  EXPECT_EQ(blocks[2].type, 0);
  Bytes expect = RefRawDeflate(data, 1, Z_HUFFMAN_ONLY, Z_SYNC_FLUSH, 15, 1);
  ASSERT_EQ(Hex(Bytes(expect.end() - 5, expect.end())), "00 00 00 FF FF ");
  expect.resize(expect.size() - 5);
  for (u8 c : {0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}) expect.push_back(c);
  EXPECT_EQ(Hex(body), Hex(expect));
}

TEST(CodecDeflateContinuedTest, ParamsFlushesPartiallyWithType0) {
  // Level 1 in force, level 4 asked for: the block function changes and input
  // has been seen, so a partial flush with type 0 runs first. The greedy
  // function ends its block (the three literals) and the partial flush adds an
  // empty fixed block; the end-of-block code before it is a fixed one (7
  // bits), so one is enough. Finishing adds an empty last fixed block.
  CodecDeflate d;
  ASSERT_EQ(d.Call(FromText("abc"), Z_NO_FLUSH, 0, false), Z_OK);
  EXPECT_EQ(Hex(d.out), "78 01 ");
  Bytes room(64);
  z_stream* zs = d.strm.zstrm();
  zs->next_out = room.data();
  zs->avail_out = 64;
  EXPECT_EQ(d.strm.deflater().Params(zs, 4, 0), Z_OK);
  d.out.insert(d.out.end(), room.begin(), room.begin() + (64 - zs->avail_out));
  EXPECT_EQ(d.out.size(), 2u + 5u);  // 44 bits: five bytes out, four bits wait
  ASSERT_EQ(d.Call({}, Z_FINISH, 0, false), Z_STREAM_END);
  BitWriter w;
  FixedLiterals(&w, "abc", false);
  w.Put(0, 1);
  w.Put(1, 2);
  w.Code(0, 7);
  FixedLiterals(&w, "", true);
  w.Flush();
  Bytes expect = {0x78, 0x01};
  expect.insert(expect.end(), w.b.begin(), w.b.end());
  for (int i = 0; i < 4; ++i) expect.push_back(0);
  EXPECT_EQ(Hex(d.out), Hex(expect));
  // Bad parameters change nothing.
  EXPECT_EQ(d.strm.deflater().Params(zs, 10, 0), Z_STREAM_ERROR);
  EXPECT_EQ(d.strm.deflater().Params(zs, 1, 5), Z_STREAM_ERROR);
}

// A stream initialised at level 4, a level-4 call with a sync flush, then
// optionally a parameter change, then a type-0 call: the whole stream.
Bytes AfterParams(int paramsLevel, const Bytes& a, const Bytes& b, int* paramsRc) {
  CodecDeflate d(4);
  EXPECT_EQ(d.Call(a, Z_SYNC_FLUSH, 3, true), Z_OK);
  if (paramsLevel >= 0) {
    Bytes room(64);
    z_stream* zs = d.strm.zstrm();
    zs->next_out = room.data();
    zs->avail_out = 64;
    *paramsRc = d.strm.deflater().Params(zs, paramsLevel, 0);
    EXPECT_EQ(zs->avail_out, 64u);
  }
  EXPECT_EQ(d.Call(b, Z_FINISH, 0, true), Z_STREAM_END);
  return d.out;
}

TEST(CodecDeflateContinuedTest, ParamsComparesTheNewLevelWithLevel1AfterItsFlush) {
  // After a sync flush the partial flush finds neither input nor a stronger
  // flush and is refused (buffer error, nothing written), but its type 0 has
  // set level 1. Asking for level 1 then loads no row: the type-0 call after
  // it keeps the row of level 4 from the initialisation, as if nothing had
  // been asked. Asking for level 2 loads level 2's row, which matches
  // differently.
  const Bytes a = Prose(20000, 3), b = Prose(20000, 4);
  int rc = 0;
  const Bytes plain = AfterParams(-1, a, b, &rc);
  EXPECT_EQ(AfterParams(1, a, b, &rc), plain);
  EXPECT_EQ(rc, Z_BUF_ERROR);
  EXPECT_NE(AfterParams(2, a, b, &rc), plain);
  EXPECT_EQ(rc, Z_BUF_ERROR);
}

// One step of a writer: input, flush, type, matching, output room.
struct Step {
  Bytes input;
  int flush;
  u32 type;
  bool full;
  size_t room;
  int paramsLevel;  // -1: no parameter change before the step
};

// Drives the steps as a caller of zlib does: each step's call is repeated
// while its input is not used up or its flush did not complete.
Bytes RunSteps(CodecDeflate* d, const std::vector<Step>& steps) {
  Bytes out;
  z_stream* zs = d->strm.zstrm();
  std::vector<u8> room;
  auto call = [&](const Step& s, int flush) {
    room.assign(s.room, 0);
    zs->next_out = room.data();
    zs->avail_out = static_cast<uInt>(s.room);
    const int rc = d->strm.deflater().Deflate(zs, flush, s.type, s.full);
    out.insert(out.end(), room.begin(), room.begin() + (s.room - zs->avail_out));
    return rc;
  };
  for (const Step& s : steps) {
    if (s.paramsLevel >= 0) {
      room.assign(1 << 17, 0);
      zs->next_out = room.data();
      zs->avail_out = static_cast<uInt>(room.size());
      const int rc = d->strm.deflater().Params(zs, s.paramsLevel, 0);
      EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
      out.insert(out.end(), room.begin(), room.begin() + (room.size() - zs->avail_out));
    }
    zs->next_in = const_cast<Bytef*>(s.input.data());
    zs->avail_in = static_cast<uInt>(s.input.size());
    int calls = 0;
    for (; calls < 100000; ++calls) {
      const int rc = call(s, s.flush);
      if (rc == Z_BUF_ERROR && zs->avail_in == 0) break;  // nothing to do
      EXPECT_EQ(rc, Z_OK);
      if (zs->avail_in == 0 && (s.flush == Z_NO_FLUSH || zs->avail_out != 0)) break;
    }
    EXPECT_LT(calls, 100000);
  }
  const Step finish{{}, Z_FINISH, 0, false, 7, -1};
  int rc = Z_OK;
  for (int calls = 0; rc == Z_OK && calls < 1000000; ++calls) rc = call(finish, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

TEST(CodecDeflateContinuedTest, AnySequenceOfCallsAndFlushesInflatesBackTheSameWayTwice) {
  u32 x = 12345;
  auto next = [&](u32 n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int round = 0; round < 24; ++round) {
    const int memLevel = round % 2 ? 6 : 8;
    const int windowBits = round % 4 < 2 ? 15 : 9;
    std::vector<Step> steps(1 + next(12));
    Bytes all;
    for (Step& s : steps) {
      const size_t sizes[] = {0, 1, 2, 3, 100, 4000, 20000, 70000};
      const size_t n = sizes[next(8)];
      const u32 kind = next(3);
      s.input = kind == 0 ? Prose(n, x) : kind == 1 ? RandomBytes(n, x) : Runs(n, x);
      all.insert(all.end(), s.input.begin(), s.input.end());
      s.flush = static_cast<int>(next(4));  // none, partial, sync, full
      s.type = next(5);
      s.full = next(2) != 0;
      // A flush call repeated for want of room closes one more empty block
      // and marker (6 bytes), so it completes only with room beyond that.
      s.room = next(3) == 0 ? 16 + next(40) : 1 << 20;
      s.paramsLevel = next(6) == 0 ? static_cast<int>(next(10)) : -1;
    }
    SCOPED_TRACE(round);
    CodecDeflate d(1, windowBits, memLevel);
    ASSERT_EQ(d.rc, Z_OK);
    const Bytes first = RunSteps(&d, steps);
    int rc = 0;
    EXPECT_EQ(RefInflate(first, 15, &rc, all.size() + 16, false), all);
    EXPECT_EQ(rc, Z_STREAM_END);
    // The same steps on the same stream after a reset, whose window still
    // holds the first run's bytes, give the bytes of a fresh stream (the
    // finishing call left level 1, whose row the reset loads).
    ASSERT_EQ(ZlibWrapper::vb_deflateReset(&d.strm), Z_OK);
    CodecDeflate fresh(1, windowBits, memLevel);
    EXPECT_EQ(RunSteps(&d, steps), RunSteps(&fresh, steps));
  }
}

TEST(CodecDeflateContinuedTest, LogsDeflatedOnePerCallGiveTheSameBytesFromAResetStream) {
  // As a writer fills a block: each log deflated with a sync flush into one
  // stream. A stream that wrote another block before its reset gives the same
  // bytes, log by log, as a fresh one.
  std::vector<Bytes> logs = {Prose(100, 1),  Bytes{},         Prose(4000, 2), RandomBytes(3000, 3),
                             Runs(20000, 4), Prose(60000, 5), FromText("x"),  Prose(30000, 6)};
  for (int memLevel : {6, 8}) {
    for (int windowBits : {15, 9}) {
      for (bool full : {false, true}) {
        auto write = [&](CodecDeflate* d) {
          std::vector<size_t> ends;
          for (const Bytes& log : logs) {
            EXPECT_EQ(d->Call(log, Z_SYNC_FLUSH, 0, full), log.empty() ? Z_BUF_ERROR : Z_OK);
            ends.push_back(d->out.size());
          }
          return ends;
        };
        CodecDeflate used(1, windowBits, memLevel);
        used.Call(Prose(50000, 9), Z_SYNC_FLUSH, 0, full);
        ASSERT_EQ(ZlibWrapper::vb_deflateReset(&used.strm), Z_OK);
        used.out.clear();
        CodecDeflate fresh(1, windowBits, memLevel);
        EXPECT_EQ(write(&used), write(&fresh));
        EXPECT_EQ(used.out, fresh.out) << memLevel << windowBits << full;
        ASSERT_EQ(fresh.Call({}, Z_FINISH, 0, full), Z_STREAM_END);
        Bytes all;
        for (const Bytes& log : logs) all.insert(all.end(), log.begin(), log.end());
        int rc = 0;
        EXPECT_EQ(RefInflate(fresh.out, 15, &rc, all.size() + 16, false), all);
        EXPECT_EQ(rc, Z_STREAM_END);
      }
    }
  }
}

// --- The entry points beside deflate ---------------------------------------

// A deflate stream of the engine's class in the mode its window bits give
// (-15 raw, 15 zlib, 31 gzip, 47 check-less), fed in calls of its own.
struct Direct {
  explicit Direct(int windowBits, int level = 1, int memLevel = 8) {
    rc = strm.deflater().Init(strm.zstrm(), level, Z_DEFLATED, windowBits, memLevel, 0);
  }
  ~Direct() { strm.deflater().End(strm.zstrm()); }
  ZlibDeflater& d() { return strm.deflater(); }
  z_stream* zs() { return strm.zstrm(); }
  int Call(const Bytes& in, int flush, u32 type = 0, bool full = true, size_t room = 1 << 21) {
    return CallInto(&out, in, flush, type, full, room);
  }
  int CallInto(Bytes* to, const Bytes& in, int flush, u32 type, bool full, size_t room) {
    const size_t at = to->size();
    to->resize(at + room);
    zs()->next_in = const_cast<Bytef*>(in.data());
    zs()->avail_in = static_cast<uInt>(in.size());
    zs()->next_out = to->data() + at;
    zs()->avail_out = static_cast<uInt>(room);
    const int r = d().Deflate(zs(), flush, type, full);
    to->resize(at + (room - zs()->avail_out));
    return r;
  }
  vb_z_stream strm;
  int rc;
  Bytes out;
};

// The installed zlib's inflate of a stream that may ask for a dictionary.
Bytes RefInflateWithDictionary(const Bytes& in, int windowBits, const Bytes& dict, int* rc,
                               size_t maxOut) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, windowBits), Z_OK);
  if (windowBits < 0) {
    EXPECT_EQ(inflateSetDictionary(&s, dict.data(), dict.size()), Z_OK);
  }
  Bytes out(maxOut);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  *rc = inflate(&s, Z_FINISH);
  if (*rc == Z_NEED_DICT) {
    EXPECT_EQ(s.adler, adler32(1, dict.data(), dict.size()));
    EXPECT_EQ(inflateSetDictionary(&s, dict.data(), dict.size()), Z_OK);
    *rc = inflate(&s, Z_FINISH);
  }
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// A dictionary presets the history in the raw, zlib and check-less modes: the
// installed zlib given the same dictionary reads the stream back; the
// check-less header names the dictionary by 0 and its body is the zlib one's.
// Dictionaries longer than the window's reach count by their tail.
TEST(CodecDeflateEntriesTest, DictionaryPresetsTheHistory) {
  for (size_t dictLen : {size_t{2}, size_t{3000}, size_t{40000}}) {
    // The data starts with the dictionary's last bytes: long matches into it.
    const Bytes dict = Prose(dictLen, 8);
    Bytes data(dict.end() - static_cast<long>(std::min<size_t>(dictLen, 10000)), dict.end());
    const Bytes more = Prose(10000, 9);
    data.insert(data.end(), more.begin(), more.end());
    for (bool full : {false, true}) {
      SCOPED_TRACE(::testing::Message() << dictLen << " full " << full);
      Bytes body[2];
      const size_t alone = Body(Deflated(data, 0, full)).size();
      for (int bits : {-15, 15, 47}) {
        Direct d(bits);
        ASSERT_EQ(d.d().SetDictionary(d.zs(), dict.data(), static_cast<u32>(dict.size())), Z_OK);
        ASSERT_EQ(d.Call(data, Z_FINISH, 0, full), Z_STREAM_END);
        if (bits == 47) {
          ASSERT_EQ(d.out[1] & 0x20, dictLen >= 3 ? 0x20 : 0);
          if (dictLen >= 3) {
            EXPECT_EQ(Hex(Bytes(d.out.begin() + 2, d.out.begin() + 6)), "00 00 00 00 ");
            body[1] = Bytes(d.out.begin() + 6, d.out.end() - 4);
            EXPECT_EQ(body[0], body[1]);
          }
          continue;
        }
        int rc = 0;
        EXPECT_EQ(RefInflateWithDictionary(d.out, bits, dict, &rc, data.size() + 16), data);
        EXPECT_EQ(rc, Z_STREAM_END);
        if (bits == 15 && dictLen >= 3) body[0] = Bytes(d.out.begin() + 6, d.out.end() - 4);
        if (dictLen >= 3000) {
          EXPECT_LT(d.out.size(), alone) << bits;  // the dictionary's text is matched
        }
      }
    }
  }
  // Refused: gzip streams, a null dictionary, a zlib stream whose header is
  // out, a raw stream that took input.
  const Bytes dict = Prose(100, 1);
  Direct gzip(31), zlib(15), raw(-15);
  EXPECT_EQ(gzip.d().SetDictionary(gzip.zs(), dict.data(), 100), Z_STREAM_ERROR);
  EXPECT_EQ(zlib.d().SetDictionary(zlib.zs(), nullptr, 0), Z_STREAM_ERROR);
  ASSERT_EQ(zlib.Call(dict, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(zlib.d().SetDictionary(zlib.zs(), dict.data(), 100), Z_STREAM_ERROR);
  ASSERT_EQ(raw.Call(dict, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(raw.d().SetDictionary(raw.zs(), dict.data(), 100), Z_STREAM_ERROR);
}

// A copy goes on independently of its source: both finish the same input
// into the same bytes, which the installed zlib reads back.
TEST(CodecDeflateEntriesTest, ACopyGoesOnByItself) {
  const Bytes data = Prose(100000, 3);
  const Bytes first(data.begin(), data.begin() + 40000), rest(data.begin() + 40000, data.end());
  for (int bits : {15, 31, 47}) {
    SCOPED_TRACE(bits);
    Direct source(bits);
    ASSERT_EQ(source.Call(first, Z_NO_FLUSH, 4), Z_OK);
    Direct copy(15, 9, 9);  // its own state, replaced by the copy
    ASSERT_EQ(source.d().Copy(copy.zs(), &copy.d(), source.zs()), Z_OK);
    copy.out = source.out;
    ASSERT_EQ(source.Call(rest, Z_FINISH, 4), Z_STREAM_END);
    ASSERT_EQ(copy.Call(rest, Z_FINISH, 4), Z_STREAM_END);
    EXPECT_EQ(copy.out, source.out);
    EXPECT_EQ(copy.zs()->total_in, data.size());
    int rc = 0;
    EXPECT_EQ(RefInflate(copy.out, bits == 47 ? 15 : bits, &rc, data.size() + 16, bits != 47),
              data);
    EXPECT_EQ(rc, Z_STREAM_END);
  }
  Direct none(15);
  vb_z_stream empty;
  EXPECT_EQ(empty.deflater().Copy(none.zs(), &none.d(), empty.zstrm()), Z_STREAM_ERROR);
}

// The bound holds whatever one finishing call writes, in every mode, with
// and without header fields and dictionaries; for a zlib stream of the
// defaults it is the reference's tight figure.
TEST(CodecDeflateEntriesTest, BoundHoldsEveryStream) {
  Bytes extra = FromText("XYZW"), name = FromText("file.txt"), comment = FromText("a comment");
  name.push_back(0);
  comment.push_back(0);
  gz_header head{};
  head.extra = extra.data();
  head.extra_len = static_cast<uInt>(extra.size());
  head.name = name.data();
  head.comment = comment.data();
  head.hcrc = 1;
  const Bytes dict = Prose(1000, 2);
  const struct {
    int bits;
    int memLevel;
    bool header;
    bool dictionary;
  } modes[] = {{-15, 8, false, false}, {15, 8, false, false}, {15, 8, false, true},
               {47, 8, false, true},   {31, 8, false, false}, {31, 8, true, false},
               {31, 9, true, false},   {15, 1, false, false}, {-9, 8, false, false}};
  for (const auto& m : modes) {
    for (const Sample& s : Samples()) {
      for (u32 type : {0u, 2u, 4u}) {
        SCOPED_TRACE(::testing::Message()
                     << m.bits << "/" << m.memLevel << " " << s.name << " type " << type);
        Direct d(m.bits, 1, m.memLevel);
        ASSERT_EQ(d.rc, Z_OK);
        if (m.header) {
          ASSERT_EQ(d.d().SetHeader(d.zs(), &head), Z_OK);
        }
        if (m.dictionary) {
          ASSERT_EQ(d.d().SetDictionary(d.zs(), dict.data(), static_cast<u32>(dict.size())), Z_OK);
        }
        const u64 bound = d.d().Bound(d.zs(), s.data.size());
        ASSERT_EQ(d.Call(s.data, Z_FINISH, type, true, bound), Z_STREAM_END);
        EXPECT_LE(d.out.size(), bound);
      }
    }
  }
  Direct plain(15);
  const u64 n = 1000000;
  EXPECT_EQ(plain.d().Bound(plain.zs(), n), n + (n >> 12) + (n >> 14) + 11);
}

// Primed bits lead the raw stream as they lead the installed zlib's; the
// tuning values replace those of the level for both matchers, as they do in
// the installed zlib.
TEST(CodecDeflateEntriesTest, PrimeAndTuneAsTheInstalledZlib) {
  const Bytes data = Prose(60000, 9);
  auto reference = [&](int level, int bits, int value, const int* tune) {
    return RefDeflate(data, level, 0, -15, [&](z_stream& ref) {
      if (bits >= 0) {
        EXPECT_EQ(deflatePrime(&ref, bits, value), Z_OK);
      }
      if (tune != nullptr) {
        EXPECT_EQ(deflateTune(&ref, tune[0], tune[1], tune[2], tune[3]), Z_OK);
      }
    });
  };
  for (int bits : {1, 3, 7, 13, 16}) {
    SCOPED_TRACE(bits);
    Direct d(-15);
    ASSERT_EQ(d.d().Prime(d.zs(), bits, 0x5A5A), Z_OK);
    ASSERT_EQ(d.Call(data, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(d.out, reference(1, bits, 0x5A5A, nullptr));
  }
  const int tunes[][4] = {{8, 16, 32, 32}, {4, 4, 16, 16}, {32, 128, 258, 1024}};
  for (const int* tune : tunes) {
    for (u32 type : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << tune[0] << "," << tune[1] << "," << tune[2] << ","
                                        << tune[3] << " type " << type);
      Direct d(-15);
      ASSERT_EQ(d.d().Tune(d.zs(), tune[0], tune[1], tune[2], tune[3]), Z_OK);
      ASSERT_EQ(d.Call(data, Z_FINISH, type), Z_STREAM_END);
      EXPECT_EQ(d.out, reference(type == 0 ? 1 : 4, -1, 0, tune));
    }
  }
  Direct d(-15);
  EXPECT_EQ(d.d().Prime(d.zs(), 17, 0), Z_STREAM_ERROR);
  EXPECT_EQ(d.d().Prime(d.zs(), -1, 0), Z_STREAM_ERROR);
}

// The gzip header's fields, read back by the installed zlib (which checks
// the header CRC); only gzip streams take them.
TEST(CodecDeflateEntriesTest, GzipHeaderFieldsReadBack) {
  const Bytes data = Prose(5000, 4);
  Bytes extra = FromText("AB\x02\x00hi"), name = FromText("report.txt"),
        comment = FromText("written twice");
  name.push_back(0);
  comment.push_back(0);
  for (bool fields : {false, true}) {
    SCOPED_TRACE(fields);
    gz_header head{};
    head.text = 1;
    head.time = 0x12345678;
    head.os = 11;
    head.hcrc = 1;
    if (fields) {
      head.extra = extra.data();
      head.extra_len = static_cast<uInt>(extra.size());
      head.name = name.data();
      head.comment = comment.data();
    }
    Direct d(31);
    ASSERT_EQ(d.d().SetHeader(d.zs(), &head), Z_OK);
    // The header in pieces of 5 bytes of output space.
    d.out.resize(8192);
    d.zs()->next_in = const_cast<Bytef*>(data.data());
    d.zs()->avail_in = static_cast<uInt>(data.size());
    d.zs()->next_out = d.out.data();
    int rc = Z_OK;
    while (rc == Z_OK) {
      d.zs()->avail_out = 5;
      rc = d.d().Deflate(d.zs(), Z_FINISH, 0, false);
    }
    ASSERT_EQ(rc, Z_STREAM_END);
    d.out.resize(d.zs()->total_out);

    z_stream ref{};
    ASSERT_EQ(inflateInit2(&ref, 31), Z_OK);
    Bytes gotExtra(64), gotName(64), gotComment(64);
    gz_header got{};
    got.extra = gotExtra.data();
    got.extra_max = static_cast<uInt>(gotExtra.size());
    got.name = gotName.data();
    got.name_max = static_cast<uInt>(gotName.size());
    got.comment = gotComment.data();
    got.comm_max = static_cast<uInt>(gotComment.size());
    ASSERT_EQ(inflateGetHeader(&ref, &got), Z_OK);
    Bytes back(data.size() + 16);
    ref.next_in = d.out.data();
    ref.avail_in = static_cast<uInt>(d.out.size());
    ref.next_out = back.data();
    ref.avail_out = static_cast<uInt>(back.size());
    ASSERT_EQ(inflate(&ref, Z_FINISH), Z_STREAM_END);
    back.resize(ref.total_out);
    inflateEnd(&ref);
    EXPECT_EQ(back, data);
    EXPECT_EQ(got.done, 1);
    EXPECT_EQ(got.text, 1);
    EXPECT_EQ(got.time, 0x12345678u);
    EXPECT_EQ(got.os, 11);
    EXPECT_EQ(got.hcrc, 1);
    if (fields) {
      EXPECT_EQ(Bytes(gotExtra.begin(), gotExtra.begin() + got.extra_len), extra);
      EXPECT_STREQ(reinterpret_cast<char*>(gotName.data()), "report.txt");
      EXPECT_STREQ(reinterpret_cast<char*>(gotComment.data()), "written twice");
    } else {
      EXPECT_EQ(got.extra_len, 0u);
      EXPECT_EQ(gotName[0], 0);
      EXPECT_EQ(gotComment[0], 0);
    }
  }
  gz_header head{};
  for (int bits : {-15, 15, 47}) {
    Direct d(bits);
    EXPECT_EQ(d.d().SetHeader(d.zs(), &head), Z_STREAM_ERROR) << bits;
  }
}

}  // namespace
