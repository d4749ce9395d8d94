// PaddingHeader: the 4-byte header in front of each chunk of a block's stream in
// padding mode (the container header's BlockLength is 512), and the rounding of
// chunk and group positions to the padding sector.
//
// Bits 0-19 hold the chunk length (data blocks: stream bytes that follow; index
// blocks: the group's compressed stream length); the other 12 bits are written
// as zero and never read. A length above 0x20000 is invalid and ends the
// block's stream. Stateless.
#pragma once

#include "Compress/Format/LittleEndian.h"
#include "SysUtils/SysTypes.h"

class PaddingHeader {
 public:
  static constexpr unsigned kSize = 4;
  static constexpr u32 kMaxLen = 0x20000;
  static constexpr u32 kFieldMask = 0xFFFFF;
  // The header BlockLength that selects padding mode.
  static constexpr u32 kPaddingBlockLength = 512;

  static bool IsPaddingMode(u32 headerBlockLength) {
    return headerBlockLength == kPaddingBlockLength;
  }

  static u32 ReadLen(const u8* p) { return LittleEndian::Get32(p) & kFieldMask; }
  static bool IsValidLen(u32 len) { return len <= kMaxLen; }

  // Writes the header with zero spare bits. False (nothing written) when len
  // needs more than 20 bits. Lengths above kMaxLen fit and are written: they
  // make an invalid header.
  static bool Write(u8* p, u32 len) {
    if (len > kFieldMask) return false;
    LittleEndian::Put32(p, len);
    return true;
  }

  // Rounds an offset to the padding sector: anything up to blockLength becomes
  // blockLength, any other offset the next multiple of blockLength (a multiple
  // stays). blockLength must not be 0.
  static u64 RoundToSector(u64 offset, u32 blockLength) {
    if (offset <= blockLength) return blockLength;
    const u64 rest = offset % blockLength;
    return rest == 0 ? offset : offset - rest + blockLength;
  }

  // Offset of the padding header that follows the one at headerOffset whose
  // chunk is len bytes long.
  static u64 NextHeaderOffset(u64 headerOffset, u32 len, u32 blockLength) {
    return RoundToSector(headerOffset + kSize + len, blockLength);
  }
};
