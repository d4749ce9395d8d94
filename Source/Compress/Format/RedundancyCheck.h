// RedundancyCheck: a running check value over a sequence of byte pieces, as
// every check of container data computes it.
//
// Modes: 0 CRC-32C; 1 Adler-32; 2 Adler-32, remembering up to four pieces so
// that the CRC-32C over them is accepted when the Adler-32 differs; 3 as 2
// with any number of pieces (the first four inline, the rest in a list);
// 4 Adler-32 and CRC-32C side by side, either accepted. Both values start at
// 0xFFFFFFFF and are not inverted at the end. The pieces remembered in modes 2
// and 3 are borrowed: they must stay valid until the last Matches() call. In
// mode 2 a fifth piece is still added to the Adler-32 but is not remembered,
// so the CRC-32C fallback is then refused (a wrong answer would be worse).
// Not copyable; owns only its overflow list.
#pragma once

#include <list>

#include "SysUtils/SysTypes.h"

class RedundancyCheck {
 public:
  static constexpr u32 kStart = 0xFFFFFFFF;
  static constexpr u32 kInlinePieces = 4;

  explicit RedundancyCheck(int mode);
  ~RedundancyCheck();
  RedundancyCheck(const RedundancyCheck&) = delete;
  RedundancyCheck& operator=(const RedundancyCheck&) = delete;

  // The mode a reader uses by the engine's EndOfBlockCrcNotAdler setting:
  // above 0 mode 0, else `adlerReadMode` (2 or 3).
  static int ReadMode(int endOfBlockCrcNotAdler, int adlerReadMode);
  // The mode a writer uses: above 0 mode 0, else mode 1.
  static int WriteMode(int endOfBlockCrcNotAdler);

  RedundancyCheck& addData(const u8* data, u32 length);

  // The running value (the Adler-32 in modes 1 to 4).
  u32 Value() const { return m_Value; }
  // The running CRC-32C of mode 4.
  u32 Value2() const { return m_Value2; }
  int Mode() const { return m_Mode; }
  // True when a reader accepts `expected` for the bytes added so far.
  bool Matches(u32 expected) const;

 private:
  struct Piece {
    const u8* data;
    u32 length;
  };
  u32 RememberedCrc() const;

  u32 m_Value = kStart;
  u32 m_Value2 = kStart;
  int m_Mode;
  Piece m_Pieces[kInlinePieces] = {};
  u32 m_Count = 0;
  std::list<Piece> m_Overflow;
  // Mode 2: a piece beyond the fourth was added.
  bool m_Lost = false;
};
