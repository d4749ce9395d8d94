// BlockInfoStruct: the packed 45-byte record of one block in the block map.
//
// Byte 0: bit 0 Version, bit 1 Indexed, bit 2 Complete, bits 3-7 UnusedLogs.
// Bits 8-33 BlockLength, 34-39 EndPosArraySize, 40-70 LogCount, 71 Transparent.
// Bytes 9-44: EndPosArray, six 6-byte slots each holding a 44-bit end position
// in its low 44 bits; the top four bits of a slot are spare and survive writes.
// Setters cut the value to the field's width and leave every other bit alone.
// Default construction zeroes the record (bytes 0-8 are the ones that count;
// the slots are read only below EndPosArraySize). The log list keeps EndPosArraySize, EndPosArray and LogCount;
// the other fields belong to the owner, who sets them through LogList::GetBlock.
#pragma once

#include <iosfwd>

#include "Buffer/PackedBits.h"
#include "SysUtils/SysTypes.h"

class BlockInfoStruct {
 public:
  static constexpr unsigned kSize = 45;
  static constexpr unsigned kEndPosSlots = 6;
  static constexpr u32 kLogCountMax = 0x7FFFFFFF;
  static constexpr u32 kUnusedLogsMax = 31;

  BlockInfoStruct() : m_Bytes{} {}

  u32 Version() const { return m_Bytes[0] & 1u; }
  u32 Indexed() const { return (m_Bytes[0] >> 1) & 1u; }
  u32 Complete() const { return (m_Bytes[0] >> 2) & 1u; }
  u32 UnusedLogs() const { return m_Bytes[0] >> 3; }
  u32 BlockLength() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 8, 26)); }
  u32 EndPosArraySize() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 34, 6)); }
  u32 LogCount() const { return static_cast<u32>(PackedBits::Get(m_Bytes, 40, 31)); }
  u32 Transparent() const { return m_Bytes[8] >> 7; }
  u64 EndPosArray(unsigned slot) const { return PackedBits::Get(m_Bytes, 72 + 48 * slot, 44); }

  void SetVersion(u32 v) { PackedBits::Set(m_Bytes, 0, 1, v); }
  void SetIndexed(u32 v) { PackedBits::Set(m_Bytes, 1, 1, v); }
  void SetComplete(u32 v) { PackedBits::Set(m_Bytes, 2, 1, v); }
  void SetUnusedLogs(u32 v) { PackedBits::Set(m_Bytes, 3, 5, v); }
  void SetBlockLength(u32 v) { PackedBits::Set(m_Bytes, 8, 26, v); }
  void SetEndPosArraySize(u32 v) { PackedBits::Set(m_Bytes, 34, 6, v); }
  void SetLogCount(u32 v) { PackedBits::Set(m_Bytes, 40, 31, v); }
  void SetTransparent(u32 v) { PackedBits::Set(m_Bytes, 71, 1, v); }
  void SetEndPosArray(unsigned slot, u64 endPos) {
    PackedBits::Set(m_Bytes, 72 + 48 * slot, 44, endPos);
  }

  // LogCount + 1, held at 0x7FFFFFFF; LogCount - 1, held at 0. Transparent,
  // which shares the top byte, keeps its value.
  void RaiseLogCount() {
    const u32 c = LogCount();
    if (c < kLogCountMax) SetLogCount(c + 1);
  }
  void LowerLogCount() {
    const u32 c = LogCount();
    if (c > 0) SetLogCount(c - 1);
  }

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(BlockInfoStruct) == 45, "BlockInfoStruct is 45 packed bytes");
static_assert(alignof(BlockInfoStruct) == 1, "BlockInfoStruct has no padding");

// Writes "ver=", the Version digit, "BlockLength=" and the block length.
std::ostream& operator<<(std::ostream& os, const BlockInfoStruct& info);

// Slot counts of the block map's nodes (block id -> BlockInfoStruct).
struct traits_BlockInfo {
  static constexpr int leafslots = 21;
  static constexpr int innerslots = 130;
};
