// Bit-field access on packed little-endian byte arrays.
//
// A field is `width` bits (1 to 64) starting at bit `offset`, where bit 0 is the
// least significant bit of byte 0 and a field that crosses a byte boundary
// continues in the low bits of the next byte. Writing a field changes exactly
// its own bits; the value is cut to the field's width. The caller keeps the
// field inside the array it passes.
#pragma once

#include "SysUtils/SysTypes.h"

namespace PackedBits {

inline u64 Get(const u8* bytes, unsigned offset, unsigned width) {
  u64 value = 0;
  unsigned done = 0;
  while (done < width) {
    const unsigned bit = (offset + done) % 8;
    unsigned take = 8 - bit;
    if (take > width - done) take = width - done;
    const u64 part = (static_cast<u64>(bytes[(offset + done) / 8]) >> bit) & ((1u << take) - 1u);
    value |= part << done;
    done += take;
  }
  return value;
}

inline void Set(u8* bytes, unsigned offset, unsigned width, u64 value) {
  unsigned done = 0;
  while (done < width) {
    const unsigned bit = (offset + done) % 8;
    unsigned take = 8 - bit;
    if (take > width - done) take = width - done;
    const unsigned mask = ((1u << take) - 1u) << bit;
    u8& b = bytes[(offset + done) / 8];
    b = static_cast<u8>((b & ~mask) | ((static_cast<unsigned>(value >> done) << bit) & mask));
    done += take;
  }
}

}  // namespace PackedBits
