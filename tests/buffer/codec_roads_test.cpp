// The codec's two inflate roads side by side: the build's accelerated one
// (ISA-L in the Linux build) and zlib alone must answer every call alike over
// a table of streams shaped as the container writes them (check-less zlib
// header, logs sync-flushed, cut by the block's end or padded with zeros),
// whole, cut, damaged and with odd headers and trailers, driven the way the
// engine's roads call inflate. Where a call fills its output space before the
// input is used up, the input fields may differ (the accelerated road says
// what it took in); everything else is compared after every call.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZLibWrapper/ZlibWrapper.h"
#include "tests/buffer/codec_test_util.h"

using namespace codec_test;

namespace {

constexpr int kChecklessBits = 47;  // 15 + 32, as the engine initialises
constexpr int kRawBits = -15;

Bytes Hexed(std::initializer_list<int> v) {
  Bytes b;
  for (int c : v) b.push_back(static_cast<u8>(c));
  return b;
}

// A fixed-code block whose first symbol is a match of distance 1.
Bytes MatchBeforeAnyOutput() {
  BitWriter w;
  w.b = {0x78, 0x01};
  w.Put(1, 1);
  w.Put(1, 2);
  w.Code(1, 7);  // 257: length 3
  w.Code(0, 5);  // distance 1
  w.Code(0, 7);  // 256
  w.Flush();
  w.b.insert(w.b.end(), {0, 0, 0, 0});
  return w.b;
}

// What one inflate call gave back.
struct Answer {
  int rc;
  Bytes out;
  std::string msg;
  bool shortStop;  // ended before its output space was full
  uLong totalIn;
  uLong totalOut;
  uInt availIn;
};

std::string Describe(const Answer& a) {
  return "rc=" + std::to_string(a.rc) + " out=" + std::to_string(a.out.size()) +
         " in=" + std::to_string(a.totalIn) + " msg=" + a.msg;
}

// How the calls are made: the output space of each call (cycled), and the
// input given in pieces of at most `piece` bytes (0: all at once), the next
// piece once the last is used up.
struct Pattern {
  const char* name;
  std::vector<uInt> outSizes;
  size_t piece;
};

const Pattern kPatterns[] = {
    {"pages", {16380}, 0},              // the read road
    {"scan", {16, 1024, 16, 8192}, 0},  // the recovery scan: header, data
    {"bytes", {1, 3, 16380}, 0},        // tiny calls, then a page
    {"pieces", {16380}, 4096},          // input in pieces
    {"one-shot", {1u << 22}, 0},        // everything in one call
};

std::vector<Answer> RunRoad(bool accelerate, int windowBits, const Bytes& in, const Pattern& p,
                            int flush = Z_SYNC_FLUSH) {
  ZlibInflater::accelerate_ = accelerate;
  vb_z_stream s;
  z_stream* zs = s.zstrm();
  std::vector<Answer> answers;
  EXPECT_EQ(s.inflater().Init(zs, windowBits), Z_OK);
  size_t given = 0;
  std::vector<Bytes> buffers;
  for (size_t call = 0; call < 400; ++call) {
    if (zs->avail_in == 0 && given < in.size()) {
      const size_t n = p.piece == 0 ? in.size() - given : std::min(p.piece, in.size() - given);
      zs->next_in = const_cast<Bytef*>(in.data()) + given;
      zs->avail_in = static_cast<uInt>(n);
      given += n;
    }
    const uInt room = p.outSizes[call % p.outSizes.size()];
    Bytes out(room);
    zs->next_out = out.data();
    zs->avail_out = room;
    const int rc = s.inflater().Inflate(zs, flush);
    out.resize(room - zs->avail_out);
    answers.push_back({rc, out, zs->msg != nullptr ? zs->msg : "", zs->avail_out != 0, zs->total_in,
                       zs->total_out, zs->avail_in});
    const bool moreInput = given < in.size();
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && moreInput)) break;
    if (zs->avail_out != 0 && !moreInput && zs->avail_in == 0) break;
  }
  s.inflater().End(zs);
  ZlibInflater::accelerate_ = true;
  return answers;
}

// Both roads over one stream and pattern: every answer alike.
void ExpectSameAnswers(const std::string& what, int windowBits, const Bytes& in, const Pattern& p,
                       int flush = Z_SYNC_FLUSH) {
  const std::vector<Answer> fast = RunRoad(true, windowBits, in, p, flush);
  const std::vector<Answer> zlib = RunRoad(false, windowBits, in, p, flush);
  const std::string where = what + " / " + p.name;
  // Input given in pieces follows what each road says it has used: only the
  // end can be compared.
  if (p.piece != 0) {
    Bytes a, b;
    for (const Answer& x : fast) a.insert(a.end(), x.out.begin(), x.out.end());
    for (const Answer& x : zlib) b.insert(b.end(), x.out.begin(), x.out.end());
    ASSERT_EQ(a, b) << where;
    ASSERT_EQ(fast.back().rc, zlib.back().rc) << where;
    ASSERT_EQ(fast.back().msg, zlib.back().msg) << where;
    ASSERT_EQ(fast.back().totalIn, zlib.back().totalIn) << where;
    return;
  }
  ASSERT_EQ(fast.size(), zlib.size())
      << where << ": " << Describe(fast.back()) << " vs " << Describe(zlib.back());
  for (size_t i = 0; i < fast.size(); ++i) {
    const Answer& f = fast[i];
    const Answer& z = zlib[i];
    ASSERT_EQ(f.rc, z.rc) << where << " call " << i;
    ASSERT_EQ(f.out, z.out) << where << " call " << i;
    ASSERT_EQ(f.msg, z.msg) << where << " call " << i;
    ASSERT_EQ(f.totalOut, z.totalOut) << where << " call " << i;
    ASSERT_EQ(f.shortStop, z.shortStop) << where << " call " << i;
    if (z.shortStop || z.rc != Z_OK) {
      ASSERT_EQ(f.totalIn, z.totalIn) << where << " call " << i;
      ASSERT_EQ(f.availIn, z.availIn) << where << " call " << i;
    }
  }
}

void ExpectSameOverPatterns(const std::string& what, int windowBits, const Bytes& in) {
  for (const Pattern& p : kPatterns) ExpectSameAnswers(what, windowBits, in, p);
}

// Logs of `logSize` bytes of `plain`, each sync-flushed, in one check-less
// stream (78 01 header) as the container writes a data block; room: the
// stream is cut there (0: not cut); pad: zero bytes after it.
Bytes BlockStream(const Bytes& plain, size_t logSize, size_t room = 0, size_t pad = 0,
                  bool finish = false, int memLevel = 8) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, plain.size()) + plain.size() / 100 + 1024);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < plain.size(); at += logSize) {
    z.next_in = const_cast<Bytef*>(plain.data()) + at;
    z.avail_in = static_cast<uInt>(std::min(logSize, plain.size() - at));
    const bool last = finish && at + logSize >= plain.size();
    deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  if (room != 0 && out.size() > room) out.resize(room);
  out.insert(out.end(), pad, 0);
  return out;
}

Bytes Mixed(size_t n, u32 seed) {
  Bytes b = Prose(n / 3, seed);
  const Bytes r = RandomBytes(n / 3, seed + 1);
  const Bytes u = Runs(n - 2 * (n / 3), seed + 2);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), u.begin(), u.end());
  return b;
}

TEST(CodecRoadsTest, WholeBlocksAnswerAlike) {
  struct Case {
    const char* name;
    Bytes plain;
    size_t log;
  } cases[] = {{"prose", Prose(90000, 1), 8192},
               {"random", RandomBytes(50000, 2), 4096},
               {"runs", Runs(200000, 3), 8192},
               {"mixed", Mixed(120000, 4), 1024},
               {"one log", Prose(3000, 5), 8192}};
  for (const Case& c : cases) {
    // Ending at a flush point, padded with zeros as a block's unused room,
    // and cut inside the last log as the block's end cuts it.
    const Bytes whole = BlockStream(c.plain, c.log);
    ExpectSameOverPatterns(std::string(c.name) + " at a flush point", kChecklessBits, whole);
    ExpectSameOverPatterns(std::string(c.name) + " padded", kChecklessBits,
                           BlockStream(c.plain, c.log, 0, 700));
    ExpectSameOverPatterns(std::string(c.name) + " cut", kChecklessBits,
                           BlockStream(c.plain, c.log, whole.size() - whole.size() / 7));
    ExpectSameOverPatterns(std::string(c.name) + " finished", kChecklessBits,
                           BlockStream(c.plain, c.log, 0, 0, true));
    // The same deflate data without its header, in raw mode.
    const Bytes raw(whole.begin() + 2, whole.end());
    ExpectSameOverPatterns(std::string(c.name) + " raw", kRawBits, raw);
    // Logs of several deflate blocks each (a small symbol buffer), cut inside
    // one of the later blocks of the last log.
    const Bytes many = BlockStream(c.plain, c.log, 0, 0, false, 1);
    for (size_t cut : {many.size() - 3, many.size() - many.size() / 9, many.size() - 700})
      ExpectSameOverPatterns(std::string(c.name) + " small blocks cut", kChecklessBits,
                             Bytes(many.begin(), many.begin() + cut));
  }
}

TEST(CodecRoadsTest, StreamsCutAnywhereAnswerAlike) {
  const Bytes whole = BlockStream(Mixed(40000, 7), 2048);
  for (size_t cut = 0; cut <= whole.size(); cut += cut < 64 ? 1 : 89) {
    const Bytes in(whole.begin(), whole.begin() + cut);
    ExpectSameAnswers("cut at " + std::to_string(cut), kChecklessBits, in, kPatterns[0]);
    ExpectSameAnswers("cut at " + std::to_string(cut), kChecklessBits, in, kPatterns[1]);
  }
}

TEST(CodecRoadsTest, FlippedBytesAnswerAlike) {
  const Bytes base = BlockStream(Mixed(60000, 11), 4096, 0, 300);
  std::mt19937 gen(17);
  for (int n = 0; n < 300; ++n) {
    Bytes in = base;
    const size_t at = 2 + gen() % (base.size() - 2);
    in[at] ^= static_cast<u8>(1 + gen() % 255);
    const std::string what = "byte " + std::to_string(at);
    ExpectSameAnswers(what, kChecklessBits, in, kPatterns[0]);
    ExpectSameAnswers(what, kChecklessBits, in, kPatterns[1]);
  }
}

TEST(CodecRoadsTest, FaultsOfHeadersAndBlocksAnswerAlike) {
  const Bytes good = BlockStream(Prose(20000, 21), 4096, 0, 64);
  auto with = [&](std::initializer_list<std::pair<size_t, int>> edits) {
    Bytes b = good;
    for (auto [at, v] : edits) b.at(at) = static_cast<u8>(v);
    return b;
  };
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"header check bits wrong", with({{1, 0x02}})},
      {"method not deflate", with({{0, 0x79}, {1, 0x00}})},
      {"window larger than 32 KiB", with({{0, 0x88}, {1, 0x1C}})},
      {"preset dictionary asked for", with({{1, 0x20}})},
      {"gzip magic", with({{0, 0x1F}, {1, 0x8B}})},
      {"one header byte", Bytes(good.begin(), good.begin() + 1)},
      {"block type 3", Hexed({0x78, 0x01, 0x07, 0x00})},
      {"stored lengths that disagree", Hexed({0x78, 0x01, 0x00, 0x05, 0x00, 0xFF, 0xFF, 1, 2, 3})},
      {"too many length codes", Hexed({0x78, 0x01, 0xFD, 0xFF, 0xFF})},
      {"distance too far back", MatchBeforeAnyOutput()},
      {"only zeros after the header", with({{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}})},
  };
  for (const Case& c : cases) ExpectSameOverPatterns(c.name, kChecklessBits, c.in);
}

TEST(CodecRoadsTest, ChecklessTrailersAnswerAlike) {
  const Bytes plain = Prose(30000, 31);
  const Bytes finished = BlockStream(plain, 8192, 0, 0, true);
  Bytes odd = finished;
  std::memcpy(odd.data() + odd.size() - 4, "\xDE\xAD\xBE\xEF", 4);
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {{"zlib's trailer", finished},
               {"any trailer", odd},
               {"trailer cut to two bytes", Bytes(finished.begin(), finished.end() - 2)},
               {"no trailer", Bytes(finished.begin(), finished.end() - 4)},
               {"bytes after the trailer", [&] {
                  Bytes b = finished;
                  b.insert(b.end(), 100, 0x55);
                  return b;
                }()}};
  for (const Case& c : cases) {
    ExpectSameOverPatterns(c.name, kChecklessBits, c.in);
    // The trailer one byte per call.
    ExpectSameAnswers(c.name, kChecklessBits, c.in, {"byte pieces", {16380}, 1});
    ExpectSameAnswers(c.name, kChecklessBits, c.in, kPatterns[0], Z_FINISH);
  }
}

// A dynamic block, then a flush point, whose literal/length code lengths leave
// one code of the longest length unassigned: zlib refuses the set, the
// accelerated road (when the build has one) decodes the block, which uses
// only assigned codes.
TEST(CodecRoadsDivergenceTest, IncompleteCodeSetIsDecodedByTheAcceleratedRoad) {
  // BFINAL 0, BTYPE 2; 258 literal/length codes, 2 distance codes, 19 code
  // length codes (13 of 4 bits, 6 of 5 bits: a complete set).
  BitWriter w;
  w.b = {0x78, 0x01};
  w.Put(0, 1);
  w.Put(2, 2);
  w.Put(1, 5);   // 258 literal/length codes
  w.Put(1, 5);   // 2 distance codes
  w.Put(15, 4);  // 19 code length codes
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  auto clLen = [](int sym) { return sym < 13 ? 4 : 5; };
  for (int i = 0; i < 19; ++i) w.Put(static_cast<u32>(clLen(order[i])), 3);
  // Canonical codes of the code length alphabet: 0..12 are 4 bits (0000..1100),
  // 13..18 are 5 bits (11010..11111).
  auto clCode = [](int sym) { return sym < 13 ? static_cast<u32>(sym) : 0x1Au + (sym - 13); };
  // Literal/length lengths: 0..253 take 8 bits, 254..257 9 bits, but 257 is
  // left out (0): one 9-bit code stays unassigned.
  std::vector<int> lit(258, 8);
  for (int i = 254; i < 258; ++i) lit[i] = 9;
  lit[257] = 0;
  for (int l : lit) w.Code(clCode(l), clLen(l));
  w.Code(clCode(1), clLen(1));
  w.Code(clCode(1), clLen(1));
  // 'a', 'b', end of block; literals 0..253 have codes 0..253 (8 bits).
  w.Code('a', 8);
  w.Code('b', 8);
  w.Code(0x1FC + 2, 9);  // 256: the third 9-bit code (254 -> 111111100)
  w.Put(0, 3);           // the flush: an empty stored block
  w.Flush();
  w.b.insert(w.b.end(), {0, 0, 0xFF, 0xFF});

  const Pattern& one = kPatterns[4];
  const std::vector<Answer> zlib = RunRoad(false, kChecklessBits, w.b, one);
  ASSERT_FALSE(zlib.empty());
  EXPECT_EQ(zlib.back().rc, Z_DATA_ERROR);
  EXPECT_EQ(zlib.back().msg, "invalid literal/lengths set");
  const std::vector<Answer> fast = RunRoad(true, kChecklessBits, w.b, one);
  ZlibInflater probe;
  vb_z_stream s;
  ASSERT_EQ(probe.Init(s.zstrm(), kChecklessBits), Z_OK);
  if (!probe.accelerated()) {
    // No accelerator in this build: the roads are one.
    EXPECT_EQ(fast.back().rc, Z_DATA_ERROR);
  } else {
    EXPECT_EQ(fast.back().rc, Z_OK);
    EXPECT_EQ(fast.back().out, FromText("ab"));
  }
  probe.End(s.zstrm());
}

}  // namespace
