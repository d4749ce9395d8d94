#include "Compress/Format/PaddingChunkWalker.h"

#include "Compress/Format/PaddingHeader.h"

PaddingChunkWalker::PaddingChunkWalker(const u8* block, u32 fileBlockSize, u32 blockLength)
    : m_Block(block), m_FileBlockSize(fileBlockSize), m_BlockLength(blockLength) {
  // A block too small to hold a type byte, one header and the end check has no
  // chunk; neither has a zero sector length, which could not advance.
  if (fileBlockSize < 1 + PaddingHeader::kSize + 4 || blockLength == 0) m_Done = true;
}

bool PaddingChunkWalker::Next(u32* dataOffset, u32* len) {
  m_HeaderRead = false;
  if (m_Done) return false;
  if (m_Started) {
    m_HeaderOffset = PaddingHeader::NextHeaderOffset(m_HeaderOffset, m_LastLen, m_BlockLength);
  }
  m_Started = true;
  m_Cut = false;
  if (m_HeaderOffset + PaddingHeader::kSize > m_FileBlockSize) {
    m_Done = true;
    return false;
  }
  m_HeaderRead = true;
  const u32 chunkLen = PaddingHeader::ReadLen(m_Block + m_HeaderOffset);
  if (!PaddingHeader::IsValidLen(chunkLen)) {
    m_Invalid = true;
    m_Done = true;
    return false;
  }
  const u64 first = m_HeaderOffset + PaddingHeader::kSize;
  const u64 room = m_FileBlockSize - 4;  // the end-of-block check follows
  if (first >= room) {
    m_Done = true;
    return false;
  }
  u64 take = chunkLen;
  if (first + take > room) {
    take = room - first;
    m_Cut = true;
  }
  m_LastLen = chunkLen;
  *dataOffset = static_cast<u32>(first);
  *len = static_cast<u32>(take);
  return true;
}
