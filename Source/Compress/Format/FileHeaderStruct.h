// FileHeaderStruct: the packed 41-byte container header record that opens the
// 512-byte header sector of every container.
//
// Layout (little-endian, no padding):
//    0  u32  CompressMark        'C','M','P',0x03 (0x03504D43)
//    4  16   FileID              opaque identity of the file
//   20  u32  FileBlockSize       bytes of every block behind the header sector
//   24  u32  FirstIndexBlockID   first block of the index chain; 0xFFFFFFFF none
//   28  i64  FileSize            plain size of the file
//   36  u8   FileClosed          1 closed cleanly, anything else not (recover first)
//   37  u16  BlockLength         512: padding mode; 0xFFFF: never read from a file
//   39  u8   DVInProgress        in-place conversion stage 0..3
//   40  u8   TruncateInProgress  1 while a truncation runs
//
// A plain value type: the record is held as its 41 bytes, read through the
// accessors and copied whole (never field by field). A default-built record is
// all zero with BlockLength 0xFFFF, the record of a file that has no header.
// FromSector reads it from the start of a raw sector (bytes 41.. are ignored);
// ToSector writes the sector form: 512 bytes of 0xFF with the record at the start.
#pragma once

#include "Utils/FileIDType.h"
#include "Compress/Format/LittleEndian.h"
#include "SysUtils/SysTypes.h"

struct FileHeaderStruct {
  static constexpr u32 kSize = 41;
  static constexpr u32 kSectorSize = 512;
  static constexpr u32 kCompressMark = 0x03504D43u;
  // The mark of a container of the newer format (recognised by the instances).
  static constexpr u32 kCompressMarkNewFormat = 0x04504D43u;
  static constexpr u32 kNoIndex = 0xFFFFFFFFu;
  static constexpr u16 kPaddingBlockLength = 512;
  static constexpr u16 kBlockLengthUnread = 0xFFFF;

  // Offsets of the fields inside the record.
  static constexpr u32 kOffCompressMark = 0;
  static constexpr u32 kOffFileID = 4;
  static constexpr u32 kOffFileBlockSize = 20;
  static constexpr u32 kOffFirstIndexBlockID = 24;
  static constexpr u32 kOffFileSize = 28;
  static constexpr u32 kOffFileClosed = 36;
  static constexpr u32 kOffBlockLength = 37;
  static constexpr u32 kOffDVInProgress = 39;
  static constexpr u32 kOffTruncateInProgress = 40;

  // All zero except BlockLength 0xFFFF.
  FileHeaderStruct();

  // The record from the first 41 bytes of `sector`; `length` is how many bytes
  // the caller has. False (and a default record) when length < 41.
  static bool FromSector(const u8* sector, u32 length, FileHeaderStruct* out);
  // Writes the 512-byte sector form into `sector` (which must hold 512 bytes).
  void ToSector(u8* sector) const;
  // Copies the 41 record bytes to / from raw memory.
  void CopyFrom(const u8* bytes);
  void CopyTo(u8* bytes) const;

  u32 CompressMark() const { return LittleEndian::Get32(m_Bytes + kOffCompressMark); }
  FileIDType FileID() const;
  const u8* FileIDBytes() const { return m_Bytes + kOffFileID; }
  u32 FileBlockSize() const { return LittleEndian::Get32(m_Bytes + kOffFileBlockSize); }
  u32 FirstIndexBlockID() const { return LittleEndian::Get32(m_Bytes + kOffFirstIndexBlockID); }
  i64 FileSize() const { return static_cast<i64>(LittleEndian::Get64(m_Bytes + kOffFileSize)); }
  u8 FileClosed() const { return m_Bytes[kOffFileClosed]; }
  u16 BlockLength() const { return LittleEndian::Get16(m_Bytes + kOffBlockLength); }
  u8 DVInProgress() const { return m_Bytes[kOffDVInProgress]; }
  u8 TruncateInProgress() const { return m_Bytes[kOffTruncateInProgress]; }

  void SetCompressMark(u32 v) { LittleEndian::Put32(m_Bytes + kOffCompressMark, v); }
  void SetFileID(const FileIDType& id);
  void SetFileBlockSize(u32 v) { LittleEndian::Put32(m_Bytes + kOffFileBlockSize, v); }
  void SetFirstIndexBlockID(u32 v) { LittleEndian::Put32(m_Bytes + kOffFirstIndexBlockID, v); }
  void SetFileSize(i64 v) { LittleEndian::Put64(m_Bytes + kOffFileSize, static_cast<u64>(v)); }
  void SetFileClosed(u8 v) { m_Bytes[kOffFileClosed] = v; }
  void SetBlockLength(u16 v) { LittleEndian::Put16(m_Bytes + kOffBlockLength, v); }
  void SetDVInProgress(u8 v) { m_Bytes[kOffDVInProgress] = v; }
  void SetTruncateInProgress(u8 v) { m_Bytes[kOffTruncateInProgress] = v; }

  // True when the mark is the container mark 'C','M','P',0x03.
  bool HasContainerMark() const { return CompressMark() == kCompressMark; }
  // True only for FileClosed 1. Any other value, 0 or a damaged byte, is a
  // container that was not closed cleanly: it is recovered before it is read.
  bool ClosedCleanly() const { return FileClosed() == 1; }
  // True in padding mode (BlockLength 512).
  bool PaddingMode() const { return BlockLength() == kPaddingBlockLength; }

  // One trace record of the whole record when the file-system group's trace
  // level is at least 150; nothing below.
  void ToSequence() const;

  const u8* Bytes() const { return m_Bytes; }
  u8* Bytes() { return m_Bytes; }

 private:
  u8 m_Bytes[kSize];
};
static_assert(sizeof(FileHeaderStruct) == FileHeaderStruct::kSize,
              "the header record is 41 packed bytes");
static_assert(alignof(FileHeaderStruct) == 1, "the header record has no padding");
