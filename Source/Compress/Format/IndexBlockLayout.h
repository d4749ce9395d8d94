// IndexBlockLayout: the fixed places of an index block of one container.
//
// Built from the header's FileBlockSize (FBS) and BlockLength. Byte 0 holds the
// block type 2 and groups start at offset 1. The tail reserve a is 512 in
// padding mode (the link sector: link then 508 zero bytes), else 4. The
// end-of-block check (of a cut group, else 0) lies at FBS - a - 4 and is also
// the limit of every group's stream; the link (next index block, 0xFFFFFFFF for
// none) at FBS - a. A group may start only where BlockPos + a + 12 < FBS. A
// value type; Valid() is false for block sizes too small (or too large) for
// these places, and then no other answer may be used.
#pragma once

#include "SysUtils/SysTypes.h"

class IndexBlockLayout {
 public:
  static constexpr u8 kBlockType = 2;
  static constexpr u32 kFirstGroupPos = 1;
  static constexpr u32 kNoLink = 0xFFFFFFFF;
  static constexpr u32 kLinkSectorSize = 512;

  IndexBlockLayout(u32 fileBlockSize, u32 headerBlockLength);

  bool Valid() const { return m_Valid; }
  bool Padding() const { return m_Padding; }
  u32 FileBlockSize() const { return m_FileBlockSize; }
  u32 TailReserve() const { return m_Padding ? 512 : 4; }
  u32 EndCheckOffset() const { return m_FileBlockSize - TailReserve() - 4; }
  u32 LinkOffset() const { return m_FileBlockSize - TailReserve(); }
  // Group streams must end before this offset.
  u32 StreamLimit() const { return EndCheckOffset(); }

  bool GroupMayStartAt(u64 blockPos) const {
    return blockPos + TailReserve() + 12 < m_FileBlockSize;
  }
  // Offset of the group's IndexGroupHeader (after the padding header in
  // padding mode).
  u64 GroupHeaderOffset(u64 blockPos) const { return blockPos + (m_Padding ? 4 : 0); }
  // Where the next group starts after a stream whose last byte lies just before
  // `afterStream`.
  u64 NextGroupStart(u64 afterStream) const;

 private:
  u32 m_FileBlockSize;
  u32 m_BlockLength;
  bool m_Padding;
  bool m_Valid;
};
