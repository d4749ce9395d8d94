#include "Compress/Format/IndexBlockLayout.h"

#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/PaddingHeader.h"

IndexBlockLayout::IndexBlockLayout(u32 fileBlockSize, u32 headerBlockLength)
    : m_FileBlockSize(fileBlockSize),
      m_BlockLength(headerBlockLength),
      m_Padding(PaddingHeader::IsPaddingMode(headerBlockLength)) {
  // Room for the type byte, a first group start and the whole tail.
  m_Valid = fileBlockSize <= ContainerGeometry::kMaxBlockSize &&
            fileBlockSize > kFirstGroupPos + TailReserve() + 12;
}

u64 IndexBlockLayout::NextGroupStart(u64 afterStream) const {
  return m_Padding ? PaddingHeader::RoundToSector(afterStream, m_BlockLength) : afterStream;
}
