// DeflateMatcher: the window, the string matching and the two block functions
// of the engine's deflate.
//
// Input is read into a window of twice the window size; positions are hashed
// by their next three bytes. Full matching keeps hash chains (head and prev
// tables) and searches them within the chain limit; fast matching keeps only
// the newest position of each hash, tries that one candidate and never
// inserts the strings inside a match. Level 1 runs the greedy function, level
// 4 the lazy one (always with chains), with the tuning row loaded at the last
// start or parameter change. Positions that were not hashed when a call ended
// stay unhashed when more input comes.
//
// A block function consumes the stream's input, tallies symbols into the
// DeflateTrees, ends blocks into the DeflateOutput and hands out what fits.
// Both must outlive the matcher. The stream's check value (strm->adler) is
// updated as input is read, by the wrapper mode given to Start.
#pragma once

#include <zlib.h>

#include <vector>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/DeflateOutput.h"
#include "ZLibWrapper/DeflateTrees.h"

class DeflateMatcher {
 public:
  // How a block function ended: more input wanted, a flush's block closed,
  // the last block begun (output ran out) or finished.
  enum BlockState { kNeedMore, kBlockDone, kFinishStarted, kFinishDone };
  // How read input updates strm->adler: 1 Adler-32, 2 CRC-32, 3 set to 0,
  // anything else untouched.
  enum CheckKind { kNoCheck = 0, kAdler = 1, kCrc = 2, kZeroCheck = 3 };

  DeflateMatcher(DeflateTrees* trees, DeflateOutput* out) : m_Trees(trees), m_Out(out) {}
  // A copy of other's window, hash and position that works with trees and
  // out (a stream's copy).
  DeflateMatcher(const DeflateMatcher& other, DeflateTrees* trees, DeflateOutput* out)
      : DeflateMatcher(other) {
    m_Trees = trees;
    m_Out = out;
  }
  DeflateMatcher& operator=(const DeflateMatcher&) = delete;

  // Window bits 9..15, memory level 1..9; may throw std::bad_alloc.
  void Allocate(int windowBits, int memLevel);
  // A new stream: empty window and hash, the tuning row of `level`.
  void Start(int level, CheckKind check);
  // Loads the tuning row of level 0..9.
  void LoadRow(int level);
  // Forgets every hashed position (a full flush). Writes the hash head only
  // when a position was hashed since it was last zero.
  void ClearHash();
  // Sets the tuning row's four values in place of the loaded ones.
  void Tune(u32 good, u32 lazy, u32 nice, u32 chain);
  // Before any input: the last window size - 262 bytes of the dictionary
  // become the window's history, each of their 3-byte strings hashed into
  // the chains; the input continues after them. Fewer than 3 bytes do
  // nothing.
  void SetDictionary(const u8* dictionary, u32 length);
  // Bytes of history before the next input (the dictionary's, before input).
  u32 strStart() const { return m_StrStart; }

  // The greedy function (levels 1..3), whose `full` chooses full matching,
  // and the lazy one (4..9), which always keeps chains. Strategy 2 (Huffman
  // only) tries no match, 3 (run length) only distance 1.
  BlockState Greedy(z_stream* strm, int flush, bool full, int strategy);
  BlockState Lazy(z_stream* strm, int flush, int strategy);

  u32 lookahead() const { return m_Lookahead; }

 private:
  DeflateMatcher(const DeflateMatcher&) = default;
  u32 MaxDist() const { return m_WSize - kMinLookahead; }
  u32 Roll(u32 h, u8 c) const { return ((h << m_HashShift) ^ c) & m_HashMask; }
  // Hashes the string at pos; returns the previous head of its hash.
  u32 Insert(u32 pos, bool chains);
  void FillWindow(z_stream* strm, bool chains);
  u32 ReadInput(z_stream* strm, u8* to, u32 room);
  void Slide(bool chains);
  u32 LongestMatch(u32 cand);
  u32 SingleMatch(u32 cand);
  // Ends the block that began at m_BlockStart and hands out what fits.
  void EndBlock(z_stream* strm, bool last);
  // The one literal a lazy call may leave pending when a greedy call follows.
  bool TakePendingLiteral();

  static constexpr u32 kMinMatch = 3;
  static constexpr u32 kMaxMatch = 258;
  static constexpr u32 kMinLookahead = kMaxMatch + kMinMatch + 1;
  static constexpr u32 kTooFar = 4096;

  DeflateTrees* m_Trees;
  DeflateOutput* m_Out;
  std::vector<u8> m_Window;
  std::vector<u16> m_Prev;
  std::vector<u16> m_Head;
  // No position hashed since m_Head was last all zero.
  bool m_HeadClear = true;
  u32 m_WSize = 0;
  u32 m_WMask = 0;
  u32 m_WindowSize = 0;
  u32 m_HashMask = 0;
  u32 m_HashShift = 0;
  CheckKind m_Check = kNoCheck;
  int m_Strategy = 0;
  u32 m_StrStart = 0;
  i64 m_BlockStart = 0;
  u32 m_Lookahead = 0;
  u32 m_InsH = 0;
  u32 m_MatchLength = 0;
  u32 m_MatchStart = 0;
  u32 m_PrevLength = 0;
  u32 m_PrevMatch = 0;
  bool m_MatchAvailable = false;
  u32 m_GoodMatch = 0;
  u32 m_MaxLazy = 0;
  u32 m_NiceMatch = 0;
  u32 m_MaxChain = 0;
};
