// Helpers shared by the codec tests: test data, the installed zlib as the
// reference, and a reader that lists the tokens of a raw deflate stream.
#pragma once

#include <zlib.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "SysUtils/SysTypes.h"

namespace codec_test {

using Bytes = std::vector<u8>;

inline Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic data of several kinds.
inline Bytes RandomBytes(size_t n, u32 seed) {
  Bytes b(n);
  // The multiplication spreads neighbouring seeds far apart, so seeds 4 and 5 do not start with
  // similar states. All arithmetic wraps at 32 bits, which keeps the data the same on every
  // platform.
  u32 x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // cycles.
    c = static_cast<u8>(x >> 24);
  }
  return b;
}

inline Bytes Prose(size_t n, u32 seed) {
  static const char* words[] = {"the ",   "block ", "cache ",  "holds ", "pages ",  "of ",
                                "plain ", "data, ", "and ",    "every ", "log ",    "carries ",
                                "a ",     "check ", "value. ", "Index ", "groups ", "follow.\n"};
  std::string s;
  u32 x = seed + 7;
  // Whole words are added until there are at least n bytes, then the text is cut to exactly n, so
  // the last word may be incomplete.
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % (sizeof(words) / sizeof(words[0]))];
  }
  s.resize(n);
  return FromText(s);
}

inline Bytes Runs(size_t n, u32 seed) {
  Bytes b;
  u32 x = seed + 3;
  while (b.size() < n) {
    x = x * 1664525u + 1013904223u;
    // Runs are 1 to 300 bytes long, so some exceed 258, the longest deflate match, and need more
    // than one token.
    const size_t len = 1 + (x >> 8) % 300;
    b.insert(b.end(), len, static_cast<u8>(x >> 24));
  }
  b.resize(n);
  return b;
}

// The installed zlib's deflate in one call, with zlib's own meaning of
// `windowBits` (negative raw, 8-15 zlib, 16 more gzip); `prepare`, when
// given, runs between the set-up and the deflate (deflatePrime, deflateTune).
inline Bytes RefDeflate(const Bytes& in, int level, int strategy, int windowBits,
                        const std::function<void(z_stream&)>& prepare = nullptr,
                        int flush = Z_FINISH, int memLevel = 8) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  if (prepare) prepare(s);
  // The bound is taken after prepare, so it reflects the stream's final settings. The 64 spare
  // bytes leave room for primed bits or a flush marker.
  Bytes out(deflateBound(&s, in.size()) + 64);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, flush);
  // A finishing call must reach the end of the stream in one go; any other flush mode reports Z_OK
  // instead.
  if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The installed zlib's raw deflate in one call.
inline Bytes RefRawDeflate(const Bytes& in, int level, int strategy, int flush = Z_FINISH,
                           int windowBits = 15, int memLevel = 8) {
  // The caller gives a positive window size, and the minus sign selects raw deflate: 15 becomes
  // -15.
  return RefDeflate(in, level, strategy, -windowBits, nullptr, flush, memLevel);
}

// The installed zlib's inflate in one call; rc receives its result.
inline Bytes RefInflate(const Bytes& in, int windowBits, int* rc, size_t maxOut = 1 << 22,
                        bool validate = true) {
  z_stream s{};
  if (inflateInit2(&s, windowBits) != Z_OK) throw std::runtime_error("inflateInit2");
  // This needs an initialised stream, so it follows inflateInit2; it turns off the comparison of
  // the trailer's check value.
  if (!validate) inflateValidate(&s, 0);
  Bytes out(maxOut);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  *rc = inflate(&s, Z_FINISH);
  // Faults are reported through rc and not thrown, and the bytes produced before the stop are
  // kept. Running out of input or of maxOut shows as Z_BUF_ERROR, because the call asks to finish.
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Deflate bits by hand: fields least significant bit first, Huffman codes
// most significant bit first.
struct BitWriter {
  Bytes b;
  u64 acc = 0;
  int n = 0;
  // Fewer than 8 bits wait in acc between calls, so a field of up to 32 bits fits. v must have no
  // bits set above k, since they are not masked off and would mix with the next field. Put(1, 1)
  // then Put(2, 2) leaves acc at binary 101 and n at 3.
  void Put(u32 v, int k) {
    acc |= static_cast<u64>(v) << n;
    n += k;
    for (; n >= 8; n -= 8, acc >>= 8) b.push_back(static_cast<u8>(acc));
  }
  void Code(u32 code, int len) {
    u32 r = 0;
    // The code is mirrored because Put sends the lowest bit first: code 110 of length 3 becomes
    // 011.
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    Put(r, len);
  }
  // Zero bits fill the current byte: n = 3 adds 5 of them, and the modulo adds none when already
  // aligned. Call it before appending whole bytes to b, or the pending bits would land after them.
  void Flush() { Put(0, (8 - n) % 8); }
};

// One token of a deflate stream: a literal (length 0) or a match.
struct Token {
  // The byte value, or -1 for a match, so a literal and a match never compare equal.
  int literal;
  int length;
  int distance;
  bool operator==(const Token& o) const {
    return literal == o.literal && length == o.length && distance == o.distance;
  }
};

struct BlockInfo {
  int type;  // 0 stored, 1 fixed, 2 dynamic
  bool last;
};

// Lists the tokens of a raw deflate stream (stored bytes count as literals).
class TokenReader {
 public:
  // The data is held by reference and must outlive the reader.
  explicit TokenReader(const Bytes& data) : m_Data(data) {}

  std::vector<Token> Read(std::vector<BlockInfo>* blocks = nullptr) {
    std::vector<Token> tokens;
    bool last = false;
    // A stream that stops at a flush point has no block marked last, so the end of the data also
    // ends the loop.
    while (!last && m_Pos < m_Data.size()) {
      last = Bits(1) != 0;
      const int type = static_cast<int>(Bits(2));
      if (blocks) blocks->push_back({type, last});
      if (type == 0) {
        m_Bit = 0;
        ++m_Pos;
        if (m_Pos + 4 > m_Data.size()) throw std::runtime_error("stored header");
        // The length is stored low byte first, so 05 00 means 5; the two bytes after it hold its
        // complement and are stepped over.
        const u32 len = m_Data[m_Pos] | (m_Data[m_Pos + 1] << 8);
        m_Pos += 4;
        for (u32 i = 0; i < len; ++i) tokens.push_back({m_Data.at(m_Pos++), 0, 0});
        continue;
      }
      std::vector<int> litLen, distLen;
      if (type == 1) {
        // Symbols 286 and 287 stand for no length, but they take part in building the fixed code,
        // so all 288 get a code length.
        litLen.assign(288, 8);
        for (int i = 144; i < 256; ++i) litLen[i] = 9;
        for (int i = 256; i < 280; ++i) litLen[i] = 7;
        distLen.assign(30, 5);
      } else if (type == 2) {
        ReadDynamic(&litLen, &distLen);
      } else {
        throw std::runtime_error("bad block type");
      }
      const Huffman lit(litLen), dist(distLen);
      for (;;) {
        const int sym = Decode(lit);
        if (sym < 256) {
          tokens.push_back({sym, 0, 0});
          continue;
        }
        if (sym == 256) break;
        static const int lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const int dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int dext[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        const int li = sym - 257;
        // Extra bits are added to the base: symbol 266 gives li = 9, base 13 and one extra bit, so
        // length 13 or 14. They come before the distance code in the stream, so this read must
        // stay ahead of the next Decode.
        const int length = lbase[li] + static_cast<int>(Bits(lext[li]));
        const int ds = Decode(dist);
        const int distance = dbase[ds] + static_cast<int>(Bits(dext[ds]));
        tokens.push_back({-1, length, distance});
      }
    }
    return tokens;
  }

 private:
  struct Huffman {
    // Builds a canonical code: count holds the number of codes per length, and symbol lists the
    // used symbols by length, then by value. Lengths {2, 1, 0, 2} give symbol 1, 0, 3 in its first
    // three places, for the codes 0, 10 and 11.
    explicit Huffman(const std::vector<int>& lengths) {
      count.assign(16, 0);
      for (int l : lengths) ++count[l];
      // Unused symbols have length 0 and must not shift the offsets.
      count[0] = 0;
      std::vector<int> offs(16, 0);
      for (int i = 1; i < 16; ++i) offs[i] = offs[i - 1] + count[i - 1];
      symbol.assign(lengths.size(), 0);
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<int>(s);
    }
    std::vector<int> count, symbol;
  };

  // Reads a field lowest bit first. With n = 0 it returns 0 without touching the data, which
  // symbols without extra bits rely on even at the very end.
  u32 Bits(int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i) {
      if (m_Pos >= m_Data.size()) throw std::runtime_error("out of data");
      v |= static_cast<u32>((m_Data[m_Pos] >> m_Bit) & 1) << i;
      if (++m_Bit == 8) {
        m_Bit = 0;
        ++m_Pos;
      }
    }
    return v;
  }

  int Decode(const Huffman& h) {
    // first is the lowest code of the current length, and index is where that length's symbols
    // start. With the lengths {2, 1, 0, 2}, bits 1, 0 fail at length 1, then give code 2, first 2
    // and index 1, so symbol[1], which is 0.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= static_cast<int>(Bits(1));
      const int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw std::runtime_error("bad code");
  }

  void ReadDynamic(std::vector<int>* litLen, std::vector<int>* distLen) {
    const int hlit = static_cast<int>(Bits(5)) + 257;
    const int hdist = static_cast<int>(Bits(5)) + 1;
    const int hclen = static_cast<int>(Bits(4)) + 4;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Code length symbols beyond hclen are not sent and keep length 0.
    std::vector<int> cl(19, 0);
    for (int i = 0; i < hclen; ++i) cl[order[i]] = static_cast<int>(Bits(3));
    const Huffman clh(cl);
    std::vector<int> lens;
    // Literal and distance lengths form one sequence, so a repeat may cross from the first table
    // into the second; they are split only afterwards.
    while (static_cast<int>(lens.size()) < hlit + hdist) {
      const int sym = Decode(clh);
      if (sym < 16) {
        lens.push_back(sym);
      } else if (sym == 16) {
        const int prev = lens.back();
        // The extra bits are read once, when the loop starts: 3 plus a 2-bit value, so 3 to 6
        // copies.
        for (u32 i = 3 + Bits(2); i > 0; --i) lens.push_back(prev);
      } else if (sym == 17) {
        for (u32 i = 3 + Bits(3); i > 0; --i) lens.push_back(0);
      } else {
        for (u32 i = 11 + Bits(7); i > 0; --i) lens.push_back(0);
      }
    }
    litLen->assign(lens.begin(), lens.begin() + hlit);
    distLen->assign(lens.begin() + hlit, lens.end());
  }

  const Bytes& m_Data;
  size_t m_Pos = 0;
  // Next bit to read within the byte at m_Pos, from 0, the least significant, to 7.
  int m_Bit = 0;
};

}  // namespace codec_test
