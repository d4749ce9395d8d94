// X01X03Struct: the packed 45-byte value of BTreeMap1, the record of one block.
//
// Bytes 0-8 are the block's own fields, every bit in use; the library never
// reads them, it stores and returns them. Bytes 9-44 are six 6-byte groups
// (9-14, 15-20, 21-26, 27-32, 33-38, 39-44), each holding an unsigned 44-bit
// field, little-endian, in its low 44 bits; the top four bits of each group's
// last byte are spare. SetField cuts the value to 44 bits and leaves the spare
// bits alone. Default construction zeroes all 45 bytes.
#pragma once

#include <cstdint>

#include "Dorvel/DorvelApi.h"

class DORVEL_API X01X03Struct {
 public:
  static constexpr unsigned kSize = 45;
  static constexpr unsigned kHeadBytes = 9;  // the block's own fields
  static constexpr unsigned kFields = 6;     // the 44-bit groups after them
  static constexpr unsigned kFieldBytes = 6;
  static constexpr std::uint64_t kFieldMask = (std::uint64_t(1) << 44) - 1;

  X01X03Struct() : m_bytes{} {}

  // Field `group` (0 to 5), the low 44 bits of bytes 9 + 6 * group on.
  std::uint64_t Field(unsigned group) const {
    const unsigned char* g = m_bytes + kHeadBytes + kFieldBytes * group;
    std::uint64_t v = 0;
    for (int i = kFieldBytes - 1; i >= 0; --i) v = (v << 8) | g[i];
    return v & kFieldMask;
  }
  void SetField(unsigned group, std::uint64_t v) {
    unsigned char* g = m_bytes + kHeadBytes + kFieldBytes * group;
    const std::uint64_t spare = std::uint64_t(g[kFieldBytes - 1] & 0xF0u) << 40;
    v = (v & kFieldMask) | spare;
    for (unsigned i = 0; i < kFieldBytes; ++i) g[i] = static_cast<unsigned char>(v >> (8 * i));
  }

  const unsigned char* Bytes() const { return m_bytes; }
  unsigned char* Bytes() { return m_bytes; }

 private:
  unsigned char m_bytes[kSize];
};
static_assert(sizeof(X01X03Struct) == 45, "X01X03Struct is 45 packed bytes");
static_assert(alignof(X01X03Struct) == 1, "X01X03Struct has no padding");
