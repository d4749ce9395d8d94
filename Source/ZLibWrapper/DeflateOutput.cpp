/*
 * Packs codes of varying length into bytes, low bits first, and hands them to the caller's stream.
 * SendBits spills two bytes whenever its buffer overflows. CopyOut sees only spilled bytes, so
 * leftover bits wait for FlushBits, WindupBits or more SendBits.
 */
#include "ZLibWrapper/DeflateOutput.h"

#include <cstring>

namespace {
constexpr int kBufferBits = 16;
}  // namespace

void DeflateOutput::Clear() {
  m_Bytes.clear();
  m_Start = 0;
  m_BitBuf = 0;
  m_BitCount = 0;
}

void DeflateOutput::SendBits(u32 value, int length) {
  // With 14 bits held and length 5, the low 2 bits complete the 16 and the other 3 start the new
  // buffer.
  if (m_BitCount > kBufferBits - length) {
    // The buffer fills up: its 16 bits go out, the rest of value stays.
    m_BitBuf = (m_BitBuf | (value << m_BitCount)) & 0xFFFF;
    PutShortLsb(m_BitBuf);
    m_BitBuf = (value & 0xFFFF) >> (kBufferBits - m_BitCount);
    m_BitCount += length - kBufferBits;
  } else {
    m_BitBuf |= value << m_BitCount;
    m_BitCount += length;
  }
}

void DeflateOutput::FlushBits() {
  if (m_BitCount == kBufferBits) {
    PutShortLsb(m_BitBuf);
    m_BitBuf = 0;
    m_BitCount = 0;
  } else if (m_BitCount >= 8) {
    PutByte(static_cast<u8>(m_BitBuf));
    m_BitBuf >>= 8;
    m_BitCount -= 8;
  }
}

void DeflateOutput::WindupBits() {
  if (m_BitCount > 8) {
    PutShortLsb(m_BitBuf);
  } else if (m_BitCount > 0) {
    PutByte(static_cast<u8>(m_BitBuf));
  }
  m_BitBuf = 0;
  m_BitCount = 0;
}

void DeflateOutput::CopyOut(z_stream* strm) {
  size_t n = pending();
  if (n > strm->avail_out) n = strm->avail_out;
  if (n == 0) return;
  std::memcpy(strm->next_out, m_Bytes.data() + m_Start, n);
  strm->next_out += n;
  strm->avail_out -= static_cast<uInt>(n);
  strm->total_out += n;
  // What did not fit stays queued from m_Start for the next call.
  m_Start += n;
  if (m_Start == m_Bytes.size()) {
    m_Bytes.clear();
    m_Start = 0;
  }
}
