// The deflate block header reader behind the inflate accelerator's
// checkpoints: it takes the headers zlib takes, to the same length, and
// refuses the ones zlib refuses (and the few odd ones zlib takes that it
// leaves to zlib).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZLibWrapper/BlockCodes.h"
#include "tests/buffer/codec_test_util.h"

using namespace codec_test;

namespace {

// zlib's reading of a raw block header: Z_OK with its length in bits, or its
// error.
struct ZlibHeader {
  int rc;
  std::string msg;
  u32 bits;
};

ZlibHeader ReadWithZlib(const Bytes& block) {
  z_stream z{};
  inflateInit2(&z, -15);
  u8 none = 0;
  z.next_in = const_cast<Bytef*>(block.data());
  z.avail_in = static_cast<uInt>(block.size());
  z.next_out = &none;
  z.avail_out = 0;
  const int rc = inflate(&z, Z_TREES);
  ZlibHeader h{rc, z.msg != nullptr ? z.msg : "", 0};
  if ((z.data_type & 256) != 0) h.bits = static_cast<u32>(z.total_in * 8) - (z.data_type & 7);
  inflateEnd(&z);
  return h;
}

// A dynamic block header with these code lengths, each written as its own
// code length symbol (13 symbols of 4 bits, 6 of 5 bits: a complete code
// length code unless its lengths say otherwise), and room for a few bits.
struct Header {
  std::vector<int> lit;
  std::vector<int> dist;
  std::vector<int> cl = std::vector<int>(19, 0);
  std::vector<std::pair<int, int>> symbols;  // code length symbols and extra bits
};

Bytes Write(const Header& h) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.Put(0, 1);
  w.Put(2, 2);
  w.Put(static_cast<u32>(h.lit.size() - 257), 5);
  w.Put(static_cast<u32>(h.dist.size() - 1), 5);
  w.Put(15, 4);
  for (int i = 0; i < 19; ++i) w.Put(static_cast<u32>(h.cl[order[i]]), 3);
  auto code = [](int sym) {
    return sym < 13 ? static_cast<u32>(sym) : 0x1Au + static_cast<u32>(sym - 13);
  };
  auto len = [&h](int sym) { return h.cl[sym]; };
  for (auto [sym, extra] : h.symbols) {
    w.Code(code(sym), len(sym));
    if (sym == 16) w.Put(static_cast<u32>(extra), 2);
    if (sym == 17) w.Put(static_cast<u32>(extra), 3);
    if (sym == 18) w.Put(static_cast<u32>(extra), 7);
  }
  w.Put(0, 16);  // room for the first symbols
  w.Flush();
  return w.b;
}

// A complete header: literals 0..253 of 8 bits, 254..257 of 9, two distance
// codes of one bit.
Header Complete() {
  Header h;
  h.lit.assign(258, 8);
  for (int i = 254; i < 258; ++i) h.lit[i] = 9;
  h.dist.assign(2, 1);
  for (int i = 0; i < 19; ++i) h.cl[i] = i < 13 ? 4 : 5;
  for (int l : h.lit) h.symbols.push_back({l, 0});
  for (int l : h.dist) h.symbols.push_back({l, 0});
  return h;
}

TEST(BlockCodes, TakesZlibsOwnHeadersToTheirLength) {
  const Bytes data = Prose(40000, 3);
  struct Case {
    int level;
    int strategy;
  } cases[] = {{1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
               {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED},
               {1, Z_HUFFMAN_ONLY},     {6, Z_RLE}};
  for (const Case& c : cases) {
    const Bytes raw = RefRawDeflate(data, c.level, c.strategy);
    const ZlibHeader z = ReadWithZlib(raw);
    ASSERT_EQ(z.rc, Z_OK) << c.level;
    BlockCodes codes;
    EXPECT_TRUE(codes.Read(raw.data(), raw.size())) << c.level << " " << c.strategy;
    EXPECT_EQ(codes.HeaderBits(), z.bits) << c.level << " " << c.strategy;
  }
  BlockCodes codes;
  const Bytes mine = Write(Complete());
  EXPECT_EQ(ReadWithZlib(mine).rc, Z_OK);
  EXPECT_TRUE(codes.Read(mine.data(), mine.size()));
  EXPECT_EQ(codes.HeaderBits(), ReadWithZlib(mine).bits);
}

TEST(BlockCodes, RefusesWhatZlibRefuses) {
  struct Case {
    const char* what;
    Header h;
  };
  std::vector<Case> cases;
  {
    Header h = Complete();
    h.cl.assign(19, 5);  // 19 codes of 5 bits: incomplete
    cases.push_back({"invalid code lengths set", h});
  }
  {
    Header h = Complete();
    h.symbols.insert(h.symbols.begin(), {16, 0});
    cases.push_back({"invalid bit length repeat", h});  // a repeat with nothing before it
  }
  {
    Header h = Complete();
    h.symbols.back() = {18, 0};  // eleven zeros where one length is left
    cases.push_back({"invalid bit length repeat", h});
  }
  {
    Header h = Complete();
    h.symbols[256] = {0, 0};  // the end-of-block code has no length
    cases.push_back({"invalid code -- missing end-of-block", h});
  }
  {
    Header h = Complete();
    h.symbols[100] = {7, 0};  // one literal shorter: over-subscribed
    cases.push_back({"invalid literal/lengths set", h});
  }
  {
    Header h = Complete();
    h.symbols[255] = {0, 0};  // one 9-bit code gone: incomplete
    cases.push_back({"invalid literal/lengths set", h});
  }
  {
    Header h = Complete();
    h.symbols.back() = {2, 0};  // distance codes of 1 and 2 bits: incomplete
    cases.push_back({"invalid distances set", h});
  }
  for (const Case& c : cases) {
    const Bytes block = Write(c.h);
    const ZlibHeader z = ReadWithZlib(block);
    EXPECT_EQ(z.rc, Z_DATA_ERROR) << c.what;
    EXPECT_EQ(z.msg, c.what);
    BlockCodes codes;
    EXPECT_FALSE(codes.Read(block.data(), block.size())) << c.what;
  }
  // Too many codes, and block type 3.
  for (const Bytes& block : {Bytes{0xFC, 0xFF, 0xFF, 0xFF}, Bytes{0x06, 0, 0, 0}}) {
    EXPECT_EQ(ReadWithZlib(block).rc, Z_DATA_ERROR);
    BlockCodes codes;
    EXPECT_FALSE(codes.Read(block.data(), block.size()));
  }
}

// zlib takes these; the reader leaves them to zlib.
TEST(BlockCodes, LeavesStoredBlocksAndOddSetsToZlib) {
  Header single = Complete();
  single.dist.assign(1, 1);
  single.symbols.pop_back();
  Header none = Complete();
  none.dist.assign(1, 0);
  none.symbols.pop_back();
  none.symbols.back() = {0, 0};
  const Bytes stored = {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  for (const Bytes& block : {Write(single), Write(none), stored}) {
    EXPECT_EQ(ReadWithZlib(block).rc, Z_OK);
    BlockCodes codes;
    EXPECT_FALSE(codes.Read(block.data(), block.size()));
  }
}

TEST(BlockCodes, RefusesAHeaderCutShort) {
  const Bytes whole = Write(Complete());
  BlockCodes codes;
  ASSERT_TRUE(codes.Read(whole.data(), whole.size()));
  const size_t headerBytes = codes.HeaderBits() / 8;
  for (size_t n = 0; n < headerBytes; ++n) {
    BlockCodes cut;
    EXPECT_FALSE(cut.Read(whole.data(), n)) << n;
  }
}

}  // namespace
