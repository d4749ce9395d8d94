// LogHeader: the packed 16-byte header in front of every log in a data block's
// plain stream.
//
// Bytes 0-7: a 64-bit value whose bit 0 is the block's 1-bit Version and whose
// bits 1-63 are Pos, the plain-file position of the log's first data byte.
// Bytes 8-11: Len, the number of data bytes that follow. Bytes 12-15: Crc, the
// check value over bytes 0-11 and then the Len data bytes (CheckValueRule).
// A plain value type; setters refuse values wider than their field and then
// leave the header unchanged.
#pragma once

#include "Compress/Format/LittleEndian.h"
#include "SysUtils/SysTypes.h"

class LogHeader {
 public:
  static constexpr unsigned kSize = 16;
  // Bytes covered by Crc before the data.
  static constexpr unsigned kCheckedBytes = 12;
  static constexpr u64 kPosMax = (u64{1} << 63) - 1;

  LogHeader() {
    for (u8& b : m_Bytes) b = 0;
  }
  static LogHeader FromBytes(const u8* bytes) {
    LogHeader h;
    for (unsigned i = 0; i < kSize; ++i) h.m_Bytes[i] = bytes[i];
    return h;
  }

  u64 VersionAndPos() const { return LittleEndian::Get64(m_Bytes); }
  u32 Version() const { return m_Bytes[0] & 1u; }
  u64 Pos() const { return VersionAndPos() >> 1; }
  u32 Len() const { return LittleEndian::Get32(m_Bytes + 8); }
  u32 Crc() const { return LittleEndian::Get32(m_Bytes + 12); }

  // False (nothing changed) when version is not 0 or 1 or pos needs more than
  // 63 bits.
  bool SetVersionAndPos(u32 version, u64 pos) {
    if (version > 1 || pos > kPosMax) return false;
    LittleEndian::Put64(m_Bytes, (pos << 1) | version);
    return true;
  }
  void SetLen(u32 len) { LittleEndian::Put32(m_Bytes + 8, len); }
  void SetCrc(u32 crc) { LittleEndian::Put32(m_Bytes + 12, crc); }

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(LogHeader) == 16, "LogHeader is 16 packed bytes");
static_assert(alignof(LogHeader) == 1, "LogHeader has no padding");
