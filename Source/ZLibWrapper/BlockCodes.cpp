#include "ZLibWrapper/BlockCodes.h"

#include <cstring>

// Bits of a byte string from its first bit, the first in the lowest bit.
class BlockCodes::BitReader {
 public:
  BitReader(const u8* data, size_t length) : m_Data(data), m_Bits(length * 8) {}

  // The next bits (up to 57), the first in the lowest bit; *count: how many
  // of them there are.
  u64 Peek(int* count) const {
    const size_t byte = m_Pos >> 3;
    const size_t bytes = (m_Bits >> 3) - byte;
    u64 word = 0;
    if (bytes >= 8) {
      std::memcpy(&word, m_Data + byte, 8);
    } else {
      for (size_t i = 0; i < bytes; ++i) word |= u64{m_Data[byte + i]} << (8 * i);
    }
    const size_t left = m_Bits - m_Pos;
    *count = left < 57 ? static_cast<int>(left) : 57;
    return word >> (m_Pos & 7);
  }
  void Skip(int n) { m_Pos += static_cast<size_t>(n); }
  bool Take(int n, u32* value) {
    int count = 0;
    const u64 bits = Peek(&count);
    if (n > count) return false;
    *value = static_cast<u32>(bits & ((u64{1} << n) - 1));
    Skip(n);
    return true;
  }
  size_t Pos() const { return m_Pos; }

 private:
  const u8* m_Data;
  size_t m_Bits;
  size_t m_Pos = 0;
};

namespace {

constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header gives the code length code's lengths.
constexpr u8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxCodeLengthBits = 7;
constexpr int kMaxLengthCodes = 286;
constexpr int kMaxDistanceCodes = 30;
constexpr int kEndOfBlock = 256;

u32 LowBits(u64 bits, int n) { return static_cast<u32>(bits & ((u64{1} << n) - 1)); }

}  // namespace

// A complete set of code lengths: every bit string as long as its longest
// code starts with one of its codes.
bool BlockCodes::Build(const u8* lengths, int n, Code* code) {
  std::memset(code->count, 0, sizeof code->count);
  for (int s = 0; s < n; ++s) ++code->count[lengths[s]];
  if (code->count[0] == n) return false;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = 2 * left - code->count[len];
    if (left < 0) return false;  // over-subscribed
  }
  if (left != 0) return false;  // incomplete
  u16 offset[kMaxBits + 2];
  offset[1] = 0;
  for (int len = 1; len <= kMaxBits; ++len)
    offset[len + 1] = static_cast<u16>(offset[len] + code->count[len]);
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) code->symbol[offset[lengths[s]]++] = static_cast<u16>(s);
  return true;
}

// The symbol whose code starts `bits` (`count` of them there), or -1 when the
// code is not whole there; *used receives its length. Canonical codes are
// read a bit at a time, the first code bit in the lowest bit.
int BlockCodes::Decode(const Code& code, u64 bits, int count, int* used) {
  int value = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits && len <= count; ++len) {
    value |= static_cast<int>((bits >> (len - 1)) & 1);
    const int n = code.count[len];
    if (value - first < n) {
      *used = len;
      return code.symbol[index + value - first];
    }
    index += n;
    first = (first + n) << 1;
    value <<= 1;
  }
  return -1;
}

bool BlockCodes::Read(const u8* data, size_t length) {
  BitReader in(data, length);
  u32 last = 0, type = 0;
  if (!in.Take(1, &last) || !in.Take(2, &type)) return false;
  bool ok = false;
  if (type == 1) {
    u8 lengths[kLitCodes + kDistCodes];
    for (int s = 0; s < kLitCodes; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::memset(lengths + kLitCodes, 5, kDistCodes);
    ok = Build(lengths, kLitCodes, &m_Lit) && Build(lengths + kLitCodes, kDistCodes, &m_Dist);
  } else if (type == 2) {
    ok = ReadDynamic(&in);
  }
  m_HeaderBits = static_cast<u32>(in.Pos());
  return ok;
}

bool BlockCodes::ReadDynamic(BitReader* in) {
  u32 hlit = 0, hdist = 0, hclen = 0;
  if (!in->Take(5, &hlit) || !in->Take(5, &hdist) || !in->Take(4, &hclen)) return false;
  const int nlen = static_cast<int>(hlit) + 257, ndist = static_cast<int>(hdist) + 1;
  if (nlen > kMaxLengthCodes || ndist > kMaxDistanceCodes) return false;
  u8 clLengths[19] = {};
  for (u32 i = 0; i < hclen + 4; ++i) {
    u32 v = 0;
    if (!in->Take(3, &v)) return false;
    clLengths[kCodeLengthOrder[i]] = static_cast<u8>(v);
  }
  Code cl;
  u8 lengths[kLitCodes + kDistCodes];
  if (!Build(clLengths, 19, &cl) || !ReadLengths(in, cl, lengths, nlen + ndist)) return false;
  if (lengths[kEndOfBlock] == 0) return false;
  return Build(lengths, nlen, &m_Lit) && Build(lengths + nlen, ndist, &m_Dist);
}

// The code lengths of both sets, with the code length code's repeats.
bool BlockCodes::ReadLengths(BitReader* in, const Code& cl, u8* lengths, int total) {
  int have = 0;
  while (have < total) {
    int count = 0, used = 0;
    const u64 bits = in->Peek(&count);
    const int sym =
        Decode(cl, bits, count < kMaxCodeLengthBits ? count : kMaxCodeLengthBits, &used);
    if (sym < 0) return false;
    in->Skip(used);
    if (sym < 16) {
      lengths[have++] = static_cast<u8>(sym);
      continue;
    }
    // 16 repeats the last length 3..6 times, 17 and 18 give 3..10 and 11..138 zeros.
    const int extraBits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
    u32 extra = 0;
    if ((sym == 16 && have == 0) || !in->Take(extraBits, &extra)) return false;
    const int repeat = (sym == 18 ? 11 : 3) + static_cast<int>(extra);
    const u8 fill = sym == 16 ? lengths[have - 1] : 0;
    if (have + repeat > total) return false;
    for (int i = 0; i < repeat; ++i) lengths[have++] = fill;
  }
  return true;
}

bool BlockCodes::Finish(u64 bits, int count, const u8* history, u32 historyLen, u64 given, u8* out,
                        u32 room, u32* made) const {
  u32 n = 0;
  for (;;) {
    int used = 0;
    const int sym = Decode(m_Lit, bits, count, &used);
    if (sym < 0) break;  // not whole: the end
    if (sym < kEndOfBlock) {
      if (n == room) return false;
      out[n++] = static_cast<u8>(sym);
    } else if (sym == kEndOfBlock || sym >= kMaxLengthCodes) {
      return false;  // the block's end, or no symbol: zlib's
    } else {
      u32 len = 0, dist = 0;
      const int whole = Match(sym, bits, count, &used, &len, &dist);
      if (whole == 0) break;
      if (whole < 0 || dist > given + n || len > room - n) return false;
      for (u32 i = 0; i < len; ++i, ++n) {
        const i64 from = static_cast<i64>(n) - dist;
        out[n] = from >= 0 ? out[from] : history[historyLen + from];
      }
    }
    bits >>= used;
    count -= used;
  }
  *made = n;
  return true;
}

// The length and distance of the match whose length code `sym` starts
// `bits`; 1 when they are whole (*used: all their bits), 0 when not, -1 for a
// distance code that is no distance.
int BlockCodes::Match(int sym, u64 bits, int count, int* used, u32* len, u32* dist) const {
  const int li = sym - 257;
  int at = *used;
  if (at + kLengthExtra[li] > count) return 0;
  *len = kLengthBase[li] + LowBits(bits >> at, kLengthExtra[li]);
  at += kLengthExtra[li];
  int codeBits = 0;
  const int ds = Decode(m_Dist, bits >> at, count - at, &codeBits);
  if (ds < 0) return 0;
  if (ds >= kMaxDistanceCodes) return -1;
  at += codeBits;
  if (at + kDistExtra[ds] > count) return 0;
  *dist = kDistBase[ds] + LowBits(bits >> at, kDistExtra[ds]);
  *used = at + kDistExtra[ds];
  return 1;
}
