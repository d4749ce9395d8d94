/*
 * Moves the header record between its packed bytes, raw sectors and the trace. The bytes are held
 * in their on-disk form, so loading and storing are plain copies and a field is decoded only when
 * its accessor is called.
 */
#include "Compress/Format/FileHeaderStruct.h"

#include <cstring>

#include "Utils/StringUtils.h"
#include "Utils/trq_sequence/TracePoint.h"

FileHeaderStruct::FileHeaderStruct() {
  std::memset(m_Bytes, 0, sizeof(m_Bytes));
  // Must follow the memset, which leaves BlockLength at 0 and not at the unread mark.
  SetBlockLength(kBlockLengthUnread);
}

bool FileHeaderStruct::FromSector(const u8* sector, u32 length, FileHeaderStruct* out) {
  *out = FileHeaderStruct();
  if (sector == nullptr || length < kSize) return false;
  out->CopyFrom(sector);
  // True says only that 41 bytes were there; neither the mark nor any field value has been
  // checked.
  return true;
}

void FileHeaderStruct::ToSector(u8* sector) const {
  // The fill comes first: the record then overwrites bytes 0-40, and bytes 41-511 stay 0xFF.
  std::memset(sector, 0xFF, kSectorSize);
  std::memcpy(sector, m_Bytes, kSize);
}

void FileHeaderStruct::CopyFrom(const u8* bytes) { std::memcpy(m_Bytes, bytes, kSize); }

void FileHeaderStruct::CopyTo(u8* bytes) const { std::memcpy(bytes, m_Bytes, kSize); }

FileIDType FileHeaderStruct::FileID() const {
  FileIDType id;
  std::memcpy(id.bytes, m_Bytes + kOffFileID, sizeof(id.bytes));
  return id;
}

void FileHeaderStruct::SetFileID(const FileIDType& id) {
  std::memcpy(m_Bytes + kOffFileID, id.bytes, sizeof(id.bytes));
}

void FileHeaderStruct::ToSequence() const {
  // Leaves before the ID is turned into hex, so an untraced call costs only the level test.
  if (!::trq::PointOn(LOGFS, 150)) return;
  const FileIDType id = FileID();
  char hex[40];
  StringUtils::FileID2Hex(&id, hex, sizeof(hex));
  TRQ_MSG(LOGFS, 150,
          "CompressMark=%x %s FileBlockSize=%x FirstIndexBlockID=%x FileSize=%lld FileClosed=%d "
          "BlockLength=%x DVInProgress=%d TruncateInProgress=%d\n",
          CompressMark(), hex, FileBlockSize(), FirstIndexBlockID(),
          static_cast<long long>(FileSize()), static_cast<int>(FileClosed()),
          static_cast<unsigned>(BlockLength()), static_cast<int>(DVInProgress()),
          static_cast<int>(TruncateInProgress()));
}
