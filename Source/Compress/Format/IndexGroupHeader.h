// IndexGroupHeader: the packed 8-byte header of an index group: Len, the plain
// bytes (16 per record) the group's stream yields, then Crc, the check value
// over the 4 Len bytes as stored followed by those plain bytes. A plain value
// type over little-endian bytes.
#pragma once

#include "Compress/Format/LittleEndian.h"
#include "SysUtils/SysTypes.h"

class IndexGroupHeader {
 public:
  static constexpr unsigned kSize = 8;

  IndexGroupHeader() {
    for (u8& b : m_Bytes) b = 0;
  }
  static IndexGroupHeader FromBytes(const u8* bytes) {
    IndexGroupHeader h;
    for (unsigned i = 0; i < kSize; ++i) h.m_Bytes[i] = bytes[i];
    return h;
  }

  u32 Len() const { return LittleEndian::Get32(m_Bytes); }
  u32 Crc() const { return LittleEndian::Get32(m_Bytes + 4); }
  void SetLen(u32 v) { LittleEndian::Put32(m_Bytes, v); }
  void SetCrc(u32 v) { LittleEndian::Put32(m_Bytes + 4, v); }

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(IndexGroupHeader) == 8, "IndexGroupHeader is 8 packed bytes");
