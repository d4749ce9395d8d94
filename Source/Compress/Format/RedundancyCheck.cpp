/*
 * Keeps a running check value over added pieces and compares it with an expected one. addData
 * updates m_Value by the mode, and in modes 2 and 3 also records the pieces, so that Matches can
 * compute a CRC-32C over them later, only when the first comparison fails.
 */
#include "Compress/Format/RedundancyCheck.h"

#include "ZLibWrapper/ZlibWrapper.h"

// A mode outside 0 to 4 becomes 0, so the default branch of addData is reached by mode 4 alone.
RedundancyCheck::RedundancyCheck(int mode) : m_Mode(mode < 0 || mode > 4 ? 0 : mode) {}

RedundancyCheck::~RedundancyCheck() = default;

int RedundancyCheck::ReadMode(int endOfBlockCrcNotAdler, int adlerReadMode) {
  return endOfBlockCrcNotAdler > 0 ? 0 : adlerReadMode;
}

int RedundancyCheck::WriteMode(int endOfBlockCrcNotAdler) {
  return endOfBlockCrcNotAdler > 0 ? 0 : 1;
}

RedundancyCheck& RedundancyCheck::addData(const u8* data, u32 length) {
  switch (m_Mode) {
    case 0:
      m_Value = ZlibWrapper::vb_oct_crc32(m_Value, data, length);
      break;
    case 1:
      m_Value = ZlibWrapper::vb_adler32(m_Value, data, length);
      break;
    case 2:
      if (m_Count < kInlinePieces)
        m_Pieces[m_Count++] = Piece{data, length};
      else
        m_Lost = true;
      m_Value = ZlibWrapper::vb_adler32(m_Value, data, length);
      break;
    case 3:
      if (m_Count < kInlinePieces)
        m_Pieces[m_Count++] = Piece{data, length};
      else
        m_Overflow.push_back(Piece{data, length});
      m_Value = ZlibWrapper::vb_adler32(m_Value, data, length);
      break;
    default:  // 4
      m_Value2 = ZlibWrapper::vb_oct_crc32(m_Value2, data, length);
      m_Value = ZlibWrapper::vb_adler32(m_Value, data, length);
      break;
  }
  return *this;
}

u32 RedundancyCheck::RememberedCrc() const {
  u32 crc = kStart;
  for (u32 i = 0; i < m_Count; ++i)
    crc = ZlibWrapper::vb_oct_crc32(crc, m_Pieces[i].data, m_Pieces[i].length);
  // The list follows the inline pieces, which is the order in which they were added; a CRC depends
  // on that order.
  for (const Piece& p : m_Overflow) crc = ZlibWrapper::vb_oct_crc32(crc, p.data, p.length);
  return crc;
}

bool RedundancyCheck::Matches(u32 expected) const {
  if (m_Value == expected) return true;
  switch (m_Mode) {
    case 2:
      return !m_Lost && RememberedCrc() == expected;
    case 3:
      return RememberedCrc() == expected;
    case 4:
      return m_Value2 == expected;
    default:
      return false;
  }
}
