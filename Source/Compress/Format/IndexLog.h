// IndexLog: the packed 16-byte record of an index group.
//
// Bytes 0-3 BlockID. Bytes 4-11 a 64-bit value: bits 0-61 Pos (a 62-bit signed
// number, bit 61 the sign), bit 62 Version, bit 63 Start. Bytes 12-15 a 32-bit
// value: bits 0-25 Len, bit 26 TransparentLog, bits 27-31 zero.
// The value of Pos (and Len) decides the record's kind: block-info records have
// Pos 0x1FFFFFFFFFFFFFFE; free-block records Pos 0x1FFFFFFFFFFFFFFF and Len
// 0x3FFFFFF; holes that Pos with any other Len (0x3FFFF01 to 0x3FFFFFE stand for
// -255 to -2); end-of-file records any other Pos with Len 0; logs the rest.
// A plain value type. Setters refuse values wider than their field and then
// leave the record unchanged.
#pragma once

#include "Compress/Format/LittleEndian.h"
#include "SysUtils/SysTypes.h"

class IndexLog {
 public:
  static constexpr unsigned kSize = 16;
  static constexpr i64 kPosMin = -(i64{1} << 61);
  static constexpr i64 kPosMax = (i64{1} << 61) - 1;
  static constexpr i64 kBlockInfoPos = 0x1FFFFFFFFFFFFFFE;
  static constexpr i64 kFreeOrHolePos = 0x1FFFFFFFFFFFFFFF;
  static constexpr u32 kLenMax = 0x3FFFFFF;
  // Len of a free-block record, and of a block-info record of unknown length.
  static constexpr u32 kLenFreeOrUnknown = 0x3FFFFFF;
  // Hole lengths from kNegativeHoleFirst to kNegativeHoleLast encode -255 to -2.
  static constexpr u32 kNegativeHoleFirst = 0x3FFFF01;
  static constexpr u32 kNegativeHoleLast = 0x3FFFFFE;
  // A record of this BlockID past the file's block count is ignored by readers.
  static constexpr u32 kIgnoredBlockID = 0x1FFFFFFF;

  enum class Kind { Log, EndOfFile, BlockInfo, FreeBlock, Hole };

  IndexLog() {
    for (u8& b : m_Bytes) b = 0;
  }
  static IndexLog FromBytes(const u8* bytes) {
    IndexLog r;
    for (unsigned i = 0; i < kSize; ++i) r.m_Bytes[i] = bytes[i];
    return r;
  }

  u32 BlockID() const { return LittleEndian::Get32(m_Bytes); }
  i64 Pos() const {
    const u64 raw = PosWord() & ((u64{1} << 62) - 1);
    // Bit 61 is the sign of the 62-bit field.
    return (raw & (u64{1} << 61)) ? static_cast<i64>(raw) - (i64{1} << 62) : static_cast<i64>(raw);
  }
  u32 Version() const { return static_cast<u32>((PosWord() >> 62) & 1u); }
  u32 Start() const { return static_cast<u32>(PosWord() >> 63); }
  u32 Len() const { return LenWord() & kLenMax; }
  u32 TransparentLog() const { return (LenWord() >> 26) & 1u; }

  Kind GetKind() const {
    const i64 pos = Pos();
    if (pos == kBlockInfoPos) return Kind::BlockInfo;
    if (pos == kFreeOrHolePos) return Len() == kLenFreeOrUnknown ? Kind::FreeBlock : Kind::Hole;
    return Len() == 0 ? Kind::EndOfFile : Kind::Log;
  }

  void SetBlockID(u32 id) { LittleEndian::Put32(m_Bytes, id); }
  bool SetPos(i64 pos) {
    if (pos < kPosMin || pos > kPosMax) return false;
    const u64 field = static_cast<u64>(pos) & ((u64{1} << 62) - 1);
    SetPosWord((PosWord() & ~((u64{1} << 62) - 1)) | field);
    return true;
  }
  bool SetVersion(u32 v) {
    if (v > 1) return false;
    SetPosWord((PosWord() & ~(u64{1} << 62)) | (u64{v} << 62));
    return true;
  }
  bool SetStart(u32 v) {
    if (v > 1) return false;
    SetPosWord((PosWord() & ~(u64{1} << 63)) | (u64{v} << 63));
    return true;
  }
  bool SetLen(u32 len) {
    if (len > kLenMax) return false;
    SetLenWord((LenWord() & ~kLenMax) | len);
    return true;
  }
  bool SetTransparentLog(u32 v) {
    if (v > 1) return false;
    SetLenWord((LenWord() & ~(1u << 26)) | (v << 26));
    return true;
  }

  // The signed length a hole record stands for.
  static i32 HoleLength(u32 len) {
    if (len >= kNegativeHoleFirst && len <= kNegativeHoleLast) {
      return static_cast<i32>(static_cast<i64>(len) - 0x4000000);
    }
    return static_cast<i32>(len);
  }
  // The Len field of a hole of `length` bytes (-255 to -2, or 0 to 0x3FFFF00).
  // False for any other length: -1 and values that would read back as another
  // length or as a free-block record have no encoding.
  static bool EncodeHoleLength(i64 length, u32* len) {
    if (length >= -255 && length <= -2) {
      *len = static_cast<u32>(length + 0x4000000);
      return true;
    }
    if (length >= 0 && length < kNegativeHoleFirst) {
      *len = static_cast<u32>(length);
      return true;
    }
    return false;
  }

  // Records of each kind; false when a value does not fit its field.
  static bool MakeLog(u32 blockId, i64 pos, u32 len, u32 version, u32 start, u32 transparent,
                      IndexLog* out);
  static IndexLog MakeBlockInfo(u32 blockId, u32 blockLength);  // length cut to 26 bits
  static IndexLog MakeFreeBlock(u32 blockId, u32 version, u32 start);
  static bool MakeHole(u32 blockId, i64 length, u32 version, u32 start, IndexLog* out);

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u64 PosWord() const { return LittleEndian::Get64(m_Bytes + 4); }
  void SetPosWord(u64 v) { LittleEndian::Put64(m_Bytes + 4, v); }
  u32 LenWord() const { return LittleEndian::Get32(m_Bytes + 12); }
  void SetLenWord(u32 v) { LittleEndian::Put32(m_Bytes + 12, v); }

  u8 m_Bytes[kSize];
};
static_assert(sizeof(IndexLog) == 16, "IndexLog is 16 packed bytes");
static_assert(alignof(IndexLog) == 1, "IndexLog has no padding");
