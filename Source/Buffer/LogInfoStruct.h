// LogInfoStruct: the packed 10-byte record of one log in the log map.
//
// Bits (little-endian, bit 0 = low bit of byte 0): BlockPos 0-25, Len 26-51,
// one spare bit 52 (always 0 when built by the log list), BlockID 53-79. The
// log's end position is the map key, its position key - Len. Setters cut the
// value to the field's width and leave every other bit alone; callers check
// widths first (LogList::Fits*). Default construction zeroes all 10 bytes.
#pragma once

#include <iosfwd>

#include "Buffer/PackedBits.h"
#include "SysUtils/SysTypes.h"

class LogInfoStruct {
 public:
  static constexpr unsigned kSize = 10;

  LogInfoStruct() : m_Bytes{} {}

  u32 BlockPos() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 0, 26)); }
  u32 Len() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 26, 26)); }
  u32 BlockID() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 53, 27)); }

  void SetBlockPos(u32 v) { PackedBits::Set(m_Bytes, 0, 26, v); }
  void SetLen(u32 v) { PackedBits::Set(m_Bytes, 26, 26, v); }
  void SetBlockID(u32 v) { PackedBits::Set(m_Bytes, 53, 27, v); }

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(LogInfoStruct) == 10, "LogInfoStruct is 10 packed bytes");
static_assert(alignof(LogInfoStruct) == 1, "LogInfoStruct has no padding");

// Writes "BlockID=" and the block id in decimal.
std::ostream& operator<<(std::ostream& os, const LogInfoStruct& info);

// Slot counts of the log map's nodes (end position -> LogInfoStruct).
struct traits_LogInfo {
  static constexpr int leafslots = 57;
  static constexpr int innerslots = 86;
};
