/*
 * Runs one check value across a list of byte pieces, so a header and its data need not be copied
 * together first. Compute and Accepts choose between the two static algorithms, and CutLogPieces
 * prepares their input for a cut log.
 */
#include "Compress/Format/CheckValueRule.h"

#include "Utils/CfgParams.h"
#include "Compress/Format/LittleEndian.h"
#include "ZLibWrapper/ZlibWrapper.h"

CheckValueRule CheckValueRule::FromConfig() {
  return CheckValueRule(gCfgParams.EndOfBlockCrcNotAdler);
}

u32 CheckValueRule::Crc32c(std::span<const Piece> pieces) {
  u32 reg = kStart;
  for (const Piece& p : pieces) {
    // An empty piece is skipped, so its data may be null; a list without bytes returns 0xFFFFFFFF.
    if (p.len != 0) reg = ZlibWrapper::vb_oct_crc32(reg, p.data, p.len);
  }
  return reg;
}

u32 CheckValueRule::Adler32(std::span<const Piece> pieces) {
  u32 value = kStart;
  // zlib reduces a start value above its modulus on the first update, even an
  // empty one; an empty piece list still gets that one update.
  static const u8 kNothing = 0;
  if (pieces.empty()) return ZlibWrapper::vb_adler32(value, &kNothing, 0);
  for (const Piece& p : pieces) {
    // zlib's Adler-32 answers a null buffer with 1, which would lose the running value, so a null
    // piece is pointed at kNothing; its len must then be 0.
    value = ZlibWrapper::vb_adler32(value, p.data != nullptr ? p.data : &kNothing, p.len);
  }
  return value;
}

u32 CheckValueRule::Compute(std::span<const Piece> pieces) const {
  return m_Crc ? Crc32c(pieces) : Adler32(pieces);
}

bool CheckValueRule::Accepts(u32 stored, std::span<const Piece> pieces) const {
  if (m_Crc) return Crc32c(pieces) == stored;
  return Adler32(pieces) == stored || Crc32c(pieces) == stored;
}

std::array<CheckValueRule::Piece, 3> CheckValueRule::CutLogPieces(const u8* header,
                                                                  u8 countBytes[4], const u8* data,
                                                                  u32 present) {
  // The count takes the place of header bytes 8-11 in a whole log's check: 300 bytes present go in
  // as 2C 01 00 00.
  LittleEndian::Put32(countBytes, present);
  return {Piece{header, 8}, Piece{countBytes, 4}, Piece{data, present}};
}
