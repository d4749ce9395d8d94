// X01X02X03Struct: the packed 9-byte element of BTreeSet1, one end position of
// a block; and X01X02X03Cmp, the set's order.
//
// Little-endian bits, bit 0 the low bit of byte 0: end position, unsigned 44
// bits, in bits 0-43 (bytes 0-4 and the low four bits of byte 5); block id,
// unsigned 27 bits, in bits 44-70 (the high four bits of byte 5, bytes 6 and 7,
// the low seven bits of byte 8); bit 71 spare, copied with the record and
// never compared. Setters cut the value to the field's width and leave every
// other bit alone. Default construction zeroes all 9 bytes.
#pragma once

#include <cstdint>

#include "Dorvel/DorvelApi.h"

class DORVEL_API X01X02X03Struct {
 public:
  static constexpr unsigned kSize = 9;
  static constexpr std::uint64_t kEndPosMask = (std::uint64_t(1) << 44) - 1;
  static constexpr std::uint32_t kBlockIDMask = (std::uint32_t(1) << 27) - 1;

  X01X02X03Struct() : m_bytes{} {}
  X01X02X03Struct(std::uint64_t endPos, std::uint32_t blockId) : m_bytes{} {
    SetEndPos(endPos);
    SetBlockID(blockId);
  }

  std::uint64_t EndPos() const {
    std::uint64_t v = m_bytes[5] & 0x0Fu;
    for (int i = 4; i >= 0; --i) v = (v << 8) | m_bytes[i];
    return v;
  }
  std::uint32_t BlockID() const {
    return (std::uint32_t(m_bytes[5]) >> 4) | (std::uint32_t(m_bytes[6]) << 4) |
           (std::uint32_t(m_bytes[7]) << 12) | (std::uint32_t(m_bytes[8] & 0x7Fu) << 20);
  }
  bool Spare() const { return (m_bytes[8] & 0x80u) != 0; }

  void SetEndPos(std::uint64_t v) {
    v &= kEndPosMask;
    for (int i = 0; i < 5; ++i) m_bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    m_bytes[5] = static_cast<unsigned char>((m_bytes[5] & 0xF0u) | (v >> 40));
  }
  void SetBlockID(std::uint32_t v) {
    v &= kBlockIDMask;
    m_bytes[5] = static_cast<unsigned char>((m_bytes[5] & 0x0Fu) | ((v & 0x0Fu) << 4));
    m_bytes[6] = static_cast<unsigned char>(v >> 4);
    m_bytes[7] = static_cast<unsigned char>(v >> 12);
    m_bytes[8] = static_cast<unsigned char>((m_bytes[8] & 0x80u) | (v >> 20));
  }
  void SetSpare(bool on) {
    m_bytes[8] = static_cast<unsigned char>((m_bytes[8] & 0x7Fu) | (on ? 0x80u : 0u));
  }

  const unsigned char* Bytes() const { return m_bytes; }
  unsigned char* Bytes() { return m_bytes; }

 private:
  unsigned char m_bytes[kSize];
};
static_assert(sizeof(X01X02X03Struct) == 9, "X01X02X03Struct is 9 packed bytes");
static_assert(alignof(X01X02X03Struct) == 1, "X01X02X03Struct has no padding");

// Block id first, then end position, both unsigned; bit 71 plays no part, so
// records that differ only there are one element of the set.
struct DORVEL_API X01X02X03Cmp {
  bool operator()(const X01X02X03Struct& a, const X01X02X03Struct& b) const {
    const std::uint32_t ba = a.BlockID(), bb = b.BlockID();
    if (ba != bb) return ba < bb;
    return a.EndPos() < b.EndPos();
  }
};
