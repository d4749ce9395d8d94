// BlockLogInfoStruct: the packed 9-byte entry of the block-log set, one end
// position of a block that has more than six live logs; and BlockLogInfoCmp,
// the set's order (block id, then end position, both unsigned).
//
// Bits: EndPos 0-43, BlockID 44-70, one spare bit 71 (0 when built by the log
// list; never compared). Setters cut the value to the field's width and leave
// every other bit alone. Default construction zeroes all 9 bytes.
#pragma once

#include <iosfwd>

#include "Buffer/PackedBits.h"
#include "SysUtils/SysTypes.h"

class BlockLogInfoStruct {
 public:
  static constexpr unsigned kSize = 9;

  BlockLogInfoStruct() : m_Bytes{} {}
  BlockLogInfoStruct(u64 endPos, u32 blockId) : m_Bytes{} {
    SetEndPos(endPos);
    SetBlockID(blockId);
  }

  // Spelled out: the set's order reads both fields on every comparison.
  u64 EndPos() const {
    return u64(m_Bytes[0]) | (u64(m_Bytes[1]) << 8) | (u64(m_Bytes[2]) << 16) |
           (u64(m_Bytes[3]) << 24) | (u64(m_Bytes[4]) << 32) | (u64(m_Bytes[5] & 0x0F) << 40);
  }
  u32 BlockID() const {
    return (u32(m_Bytes[5]) >> 4) | (u32(m_Bytes[6]) << 4) | (u32(m_Bytes[7]) << 12) |
           (u32(m_Bytes[8] & 0x7F) << 20);
  }

  void SetEndPos(u64 v) { PackedBits::Set(m_Bytes, 0, 44, v); }
  void SetBlockID(u32 v) { PackedBits::Set(m_Bytes, 44, 27, v); }

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(BlockLogInfoStruct) == 9, "BlockLogInfoStruct is 9 packed bytes");
static_assert(alignof(BlockLogInfoStruct) == 1, "BlockLogInfoStruct has no padding");

struct BlockLogInfoCmp {
  bool operator()(const BlockLogInfoStruct& a, const BlockLogInfoStruct& b) const {
    const u32 ba = a.BlockID(), bb = b.BlockID();
    if (ba != bb) return ba < bb;
    return a.EndPos() < b.EndPos();
  }
};

// Writes "EndPos=", the end position, "BlockID=" and the block id.
std::ostream& operator<<(std::ostream& os, const BlockLogInfoStruct& info);

// Slot counts of the block-log set's nodes.
struct traits_BlockLogInfo {
  static constexpr int leafslots = 103;
  static constexpr int innerslots = 80;
};
