// BlockCodes: the Huffman codes of one deflate block, read from its header as
// zlib reads it, and the decoding of the last whole symbols of a block whose
// input ends inside it.
//
// Read() parses, from a byte that starts a block, the block's three header
// bits and, for a dynamic block, its code length code and the literal/length
// and distance code lengths. It refuses (false) a stored block, a header that
// runs past the bytes given, and everything zlib refuses: too many codes, a
// code length code that is not complete, a repeat with nothing before it or
// past the end, sets that are over-subscribed or incomplete, no end-of-block
// code. It also refuses the few odd sets zlib takes (a distance set of one
// one-bit code or of none, a literal/length set of the end-of-block code
// alone): whoever calls it then leaves the block to zlib. So every set it
// keeps is complete. HeaderBits() is the header's length.
//
// Finish() decodes symbols from `bits` (the block's last `count` bits, the
// first in the lowest bit) while every bit of a symbol is there, writing
// their bytes to `out` (room for `room`) after `history` (the last
// `historyLen` output bytes before it; `given` bytes were given in all) and
// counting them in *made. It fails (false) on anything zlib reports or this
// class does not decode: an end-of-block code, a code that is no symbol, a
// distance farther back than the output given, bytes that do not fit.
//
// Holds no pointer after a call.
#pragma once

#include <cstddef>

#include "SysUtils/SysTypes.h"

class BlockCodes {
 public:
  bool Read(const u8* data, size_t length);
  u32 HeaderBits() const { return m_HeaderBits; }
  bool Finish(u64 bits, int count, const u8* history, u32 historyLen, u64 given, u8* out, u32 room,
              u32* made) const;

 private:
  class BitReader;
  static constexpr int kMaxBits = 15;
  static constexpr int kLitCodes = 288;
  static constexpr int kDistCodes = 32;
  // A canonical code: how many codes of each length, and the symbols in code
  // order.
  struct Code {
    u16 count[kMaxBits + 1];
    u16 symbol[kLitCodes];
  };

  static bool Build(const u8* lengths, int n, Code* code);
  static int Decode(const Code& code, u64 bits, int count, int* used);
  bool ReadDynamic(BitReader* in);
  static bool ReadLengths(BitReader* in, const Code& cl, u8* lengths, int total);
  int Match(int sym, u64 bits, int count, int* used, u32* len, u32* dist) const;

  Code m_Lit;
  Code m_Dist;
  u32 m_HeaderBits = 0;
};
