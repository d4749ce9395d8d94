// DeflateOutput: the pending bytes of a deflate stream and its bit buffer.
//
// Deflate writes its blocks bit by bit, least significant bit first. Bits
// gather in a 16-bit buffer and move to the pending bytes two at a time when
// the buffer is full; FlushBits moves the whole bytes only, WindupBits all bits
// (padding the last byte with zeros). Which bytes are pending after a call, and
// so what a call can hand out, follows from these rules, which the engine's
// reference deflate has too.
//
// Owned by one ZlibDeflater; CopyOut writes into the caller's z_stream output
// and counts the bytes in its total_out.
#pragma once

#include <zlib.h>

#include <vector>

#include "SysUtils/SysTypes.h"

class DeflateOutput {
 public:
  DeflateOutput() = default;
  // A copy has the same pending bytes and bits (a stream's copy).
  DeflateOutput(const DeflateOutput&) = default;
  DeflateOutput& operator=(const DeflateOutput&) = delete;

  // Reserves room for the usual most pending bytes; may throw std::bad_alloc.
  void Reserve(size_t bytes) { m_Bytes.reserve(bytes); }
  // Forgets pending bytes and bits.
  void Clear();

  void PutByte(u8 c) { m_Bytes.push_back(c); }
  void PutShortLsb(u32 w) {
    PutByte(static_cast<u8>(w));
    PutByte(static_cast<u8>(w >> 8));
  }
  void PutShortMsb(u32 w) {
    PutByte(static_cast<u8>(w >> 8));
    PutByte(static_cast<u8>(w));
  }
  void PutBytes(const u8* p, u32 n) { m_Bytes.insert(m_Bytes.end(), p, p + n); }

  // Appends the low `length` bits (1..16) of value to the bit stream.
  void SendBits(u32 value, int length);
  // Moves the whole bytes of the bit buffer to the pending bytes.
  void FlushBits();
  // Moves every bit, the last byte padded with zeros; the stream is then on a
  // byte boundary.
  void WindupBits();
  // Bits waiting in the bit buffer (0..16).
  int bitCount() const { return m_BitCount; }
  // Replaces the bit buffer by the low `bits` (0..16) bits of value, as the
  // first bits of what follows.
  void Prime(int bits, u32 value) {
    m_BitCount = bits;
    m_BitBuf = value & ((1u << bits) - 1);
  }

  // Pending bytes not yet handed out, and the first of them.
  size_t pending() const { return m_Bytes.size() - m_Start; }
  const u8* PendingBytes() const { return m_Bytes.data() + m_Start; }
  // Hands out as many pending bytes as the output has room for.
  void CopyOut(z_stream* strm);

 private:
  std::vector<u8> m_Bytes;
  size_t m_Start = 0;
  u32 m_BitBuf = 0;
  int m_BitCount = 0;
};
