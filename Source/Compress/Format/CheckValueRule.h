// CheckValueRule: the check value of logs, cut logs at a block's end and index
// groups, by the engine setting "EndOfBlockCrcNotAdler".
//
// At 1 or more the check is CRC-32C (register started at 0xFFFFFFFF, stored
// without the final inversion); at 0 or less it is Adler-32 started at
// 0xFFFFFFFF, and readers also accept the CRC-32C of the same bytes so that
// blocks written under either setting stay readable. A check over several
// pieces runs the register on from piece to piece. Writers never use the
// fallback. A value type holding only the chosen rule; pieces are borrowed for
// the call.
#pragma once

#include <array>
#include <span>

#include "SysUtils/SysTypes.h"

class CheckValueRule {
 public:
  struct Piece {
    const u8* data;
    u32 len;
  };
  static constexpr u32 kStart = 0xFFFFFFFF;

  explicit CheckValueRule(int endOfBlockCrcNotAdler) : m_Crc(endOfBlockCrcNotAdler >= 1) {}
  // The rule of the engine's parameter record.
  static CheckValueRule FromConfig();

  bool UsesCrc() const { return m_Crc; }

  // The value a writer stores.
  u32 Compute(std::span<const Piece> pieces) const;
  // True when a reader accepts `stored` for these pieces.
  bool Accepts(u32 stored, std::span<const Piece> pieces) const;

  static u32 Crc32c(std::span<const Piece> pieces);
  static u32 Adler32(std::span<const Piece> pieces);

  // The pieces of a whole log: header bytes 0-11, then its len data bytes.
  static std::array<Piece, 2> LogPieces(const u8* header, const u8* data, u32 len) {
    return {Piece{header, 12}, Piece{data, len}};
  }
  // The pieces of a cut log's end-of-block check: header bytes 0-7, the count
  // of data bytes present (4 little-endian bytes in `countBytes`, which the
  // caller keeps alive), then those bytes.
  static std::array<Piece, 3> CutLogPieces(const u8* header, u8 countBytes[4], const u8* data,
                                           u32 present);
  // The pieces of an index group: its 4 Len bytes as stored, then the plain
  // bytes the stream yielded (fewer than Len for a cut group).
  static std::array<Piece, 2> GroupPieces(const u8* lenBytes, const u8* data, u32 yielded) {
    return {Piece{lenBytes, 4}, Piece{data, yielded}};
  }

 private:
  bool m_Crc;
};
