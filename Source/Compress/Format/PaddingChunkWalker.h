// PaddingChunkWalker: walks the chunks of one padding-mode data block in order.
//
// Borrows the block's bytes (fileBlockSize of them), which must outlive the
// walker. The first padding header is at offset 1; each next one follows by
// PaddingHeader::NextHeaderOffset. The walk ends when a header or a chunk's
// first byte would lie at or past the end of the block, or at an invalid header
// (InvalidHeader() then tells so). A chunk is never handed out past the
// end-of-block check in the last 4 bytes: a longer length is cut there.
#pragma once

#include "SysUtils/SysTypes.h"

class PaddingChunkWalker {
 public:
  PaddingChunkWalker(const u8* block, u32 fileBlockSize, u32 blockLength);

  // The next chunk: true with the offset of its first stream byte and its
  // length; false when no chunk is left.
  bool Next(u32* dataOffset, u32* len);

  // True when the walk stopped at a header whose length is above 0x20000.
  bool InvalidHeader() const { return m_Invalid; }
  // True when the last chunk handed out was cut at the end-of-block check.
  bool LastChunkCut() const { return m_Cut; }
  // The offset of the header the last Next looked at, and whether it lay inside
  // the block and was read.
  u64 HeaderOffset() const { return m_HeaderOffset; }
  bool HeaderRead() const { return m_HeaderRead; }

 private:
  const u8* m_Block;
  u32 m_FileBlockSize;
  u32 m_BlockLength;
  u64 m_HeaderOffset = 1;
  bool m_Started = false;
  bool m_Done = false;
  bool m_Invalid = false;
  bool m_Cut = false;
  bool m_HeaderRead = false;
  u32 m_LastLen = 0;
};
