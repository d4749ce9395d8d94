#include "ZLibWrapper/DeflateMatcher.h"

#include <algorithm>
#include <cstring>

namespace {

// Tuning of the levels 0..9: good match length (the chain is cut to a quarter
// once the previous match is this long), lazy limit (no lazy search after a
// match this long; for level 1 the longest match whose strings are hashed),
// nice length (a match this long ends the search), chain limit.
struct TuningRow {
  u32 good;
  u32 lazy;
  u32 nice;
  u32 chain;
};
constexpr TuningRow kRows[10] = {
    {0, 0, 0, 0},         {4, 4, 8, 4},         {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},       {8, 16, 32, 32},      {8, 16, 128, 128}, {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

}  // namespace

void DeflateMatcher::Allocate(int windowBits, int memLevel) {
  m_WSize = 1u << windowBits;
  m_WMask = m_WSize - 1;
  m_WindowSize = 2 * m_WSize;
  const int hashBits = memLevel + 7;
  m_HashMask = (1u << hashBits) - 1;
  m_HashShift = (hashBits + kMinMatch - 1) / kMinMatch;
  // A match search may look up to a match's length past the lookahead.
  m_Window.assign(m_WindowSize + kMaxMatch, 0);
  m_Prev.assign(m_WSize, 0);
  m_Head.assign(m_HashMask + 1, 0);
  m_HeadClear = true;
}

void DeflateMatcher::Start(int level, CheckKind check) {
  m_Check = check;
  ClearHash();
  LoadRow(level);
  m_StrStart = 0;
  m_BlockStart = 0;
  m_Lookahead = 0;
  m_MatchLength = m_PrevLength = kMinMatch - 1;
  m_MatchAvailable = false;
  m_InsH = 0;
}

void DeflateMatcher::LoadRow(int level) {
  const TuningRow& row = kRows[level];
  m_GoodMatch = row.good;
  m_MaxLazy = row.lazy;
  m_NiceMatch = row.nice;
  m_MaxChain = row.chain;
}

void DeflateMatcher::ClearHash() {
  if (!m_HeadClear) std::fill(m_Head.begin(), m_Head.end(), 0);
  m_HeadClear = true;
}

void DeflateMatcher::Tune(u32 good, u32 lazy, u32 nice, u32 chain) {
  m_GoodMatch = good;
  m_MaxLazy = lazy;
  m_NiceMatch = nice;
  m_MaxChain = chain;
}

void DeflateMatcher::SetDictionary(const u8* dictionary, u32 length) {
  if (length < kMinMatch) return;
  if (length > MaxDist()) {
    dictionary += length - MaxDist();  // the tail is the nearest history
    length = MaxDist();
  }
  std::memcpy(m_Window.data(), dictionary, length);
  m_HeadClear = false;
  m_StrStart = length;
  m_BlockStart = length;
  m_InsH = Roll(m_Window[0], m_Window[1]);
  for (u32 n = 0; n + kMinMatch <= length; ++n) Insert(n, true);
}

u32 DeflateMatcher::Insert(u32 pos, bool chains) {
  m_InsH = Roll(m_InsH, m_Window[pos + kMinMatch - 1]);
  const u32 head = m_Head[m_InsH];
  if (chains) m_Prev[pos & m_WMask] = static_cast<u16>(head);
  m_Head[m_InsH] = static_cast<u16>(pos);
  return head;
}

u32 DeflateMatcher::ReadInput(z_stream* strm, u8* to, u32 room) {
  u32 n = strm->avail_in;
  if (n > room) n = room;
  if (n == 0) return 0;
  strm->avail_in -= n;
  switch (m_Check) {
    case kAdler:
      strm->adler = adler32(strm->adler, strm->next_in, n);
      break;
    case kCrc:
      strm->adler = crc32(strm->adler, strm->next_in, n);
      break;
    case kZeroCheck:
      strm->adler = 0;
      break;
    case kNoCheck:
      break;
  }
  std::memcpy(to, strm->next_in, n);
  strm->next_in += n;
  strm->total_in += n;
  return n;
}

// Moves the upper half of the window down. Positions that fall out become 0,
// which is never tried as a candidate. The prev table moves only where chains
// are kept: greedy fast matching leaves it as it is.
void DeflateMatcher::Slide(bool chains) {
  std::memcpy(m_Window.data(), m_Window.data() + m_WSize, m_WSize);
  m_MatchStart -= m_WSize;
  m_StrStart -= m_WSize;
  m_BlockStart -= m_WSize;
  for (u16& p : m_Head) p = static_cast<u16>(p >= m_WSize ? p - m_WSize : 0);
  if (chains) {
    for (u16& p : m_Prev) p = static_cast<u16>(p >= m_WSize ? p - m_WSize : 0);
  }
}

void DeflateMatcher::FillWindow(z_stream* strm, bool chains) {
  do {
    u32 more = m_WindowSize - m_Lookahead - m_StrStart;
    if (m_StrStart >= m_WSize + MaxDist()) {
      Slide(chains);
      more += m_WSize;
    }
    if (strm->avail_in == 0) return;
    m_Lookahead += ReadInput(strm, &m_Window[m_StrStart + m_Lookahead], more);
    // The hash of the first two bytes; each insertion adds the third.
    if (m_Lookahead >= kMinMatch) m_InsH = Roll(m_Window[m_StrStart], m_Window[m_StrStart + 1]);
  } while (m_Lookahead < kMinLookahead && strm->avail_in != 0);
}

// Searches the chain from cand for a match longer than the previous one. A
// candidate on the chain of the same hash whose first two bytes agree has the
// same third byte too; the third bytes are compared all the same, and the
// walk stops at a position not before the current one, so that a table left
// by the other matching mode of an earlier call can never give a false match.
u32 DeflateMatcher::LongestMatch(u32 cand) {
  u32 chain = m_MaxChain;
  const u8* scan = &m_Window[m_StrStart];
  int bestLen = static_cast<int>(m_PrevLength);
  int nice = static_cast<int>(m_NiceMatch);
  const u32 limit = m_StrStart > MaxDist() ? m_StrStart - MaxDist() : 0;
  u8 scanEnd1 = scan[bestLen - 1];
  u8 scanEnd = scan[bestLen];
  if (m_PrevLength >= m_GoodMatch) chain >>= 2;
  if (static_cast<u32>(nice) > m_Lookahead) nice = static_cast<int>(m_Lookahead);
  do {
    const u8* match = &m_Window[cand];
    if (match[bestLen] != scanEnd || match[bestLen - 1] != scanEnd1 || match[0] != scan[0] ||
        match[1] != scan[1] || match[2] != scan[2]) {
      continue;
    }
    int len = 3;
    while (len < static_cast<int>(kMaxMatch) && scan[len] == match[len]) ++len;
    if (len > bestLen) {
      m_MatchStart = cand;
      bestLen = len;
      if (len >= nice) break;
      scanEnd1 = scan[bestLen - 1];
      scanEnd = scan[bestLen];
    }
  } while ((cand = m_Prev[cand & m_WMask]) > limit && cand < m_StrStart && --chain != 0);
  return static_cast<u32>(bestLen) <= m_Lookahead ? static_cast<u32>(bestLen) : m_Lookahead;
}

// The one candidate of fast matching (and of the run-length test).
u32 DeflateMatcher::SingleMatch(u32 cand) {
  const u8* scan = &m_Window[m_StrStart];
  const u8* match = &m_Window[cand];
  if (match[0] != scan[0] || match[1] != scan[1]) return kMinMatch - 1;
  if (match[2] != scan[2]) return kMinMatch - 1;  // cannot happen on a head of the same hash
  u32 len = 3;
  while (len < kMaxMatch && scan[len] == match[len]) ++len;
  m_MatchStart = cand;
  return len <= m_Lookahead ? len : m_Lookahead;
}

void DeflateMatcher::EndBlock(z_stream* strm, bool last) {
  const u8* stored = m_BlockStart >= 0 ? &m_Window[static_cast<size_t>(m_BlockStart)] : nullptr;
  m_Trees->FlushBlock(stored, static_cast<u64>(static_cast<i64>(m_StrStart) - m_BlockStart), last,
                      m_Strategy);
  m_BlockStart = m_StrStart;
  m_Out->CopyOut(strm);
}

// A lazy call without flush may end with the literal before the current
// position still undecided; the greedy function would skip it, so it is
// tallied first. True when that fills the block.
bool DeflateMatcher::TakePendingLiteral() {
  if (!m_MatchAvailable) return false;
  m_MatchAvailable = false;
  m_MatchLength = kMinMatch - 1;
  return m_Trees->TallyLiteral(m_Window[m_StrStart - 1]);
}

DeflateMatcher::BlockState DeflateMatcher::Greedy(z_stream* strm, int flush, bool full,
                                                  int strategy) {
  m_Strategy = strategy;
  m_HeadClear = false;
  u32 hashHead = 0;
  if (TakePendingLiteral()) {
    EndBlock(strm, false);
    if (strm->avail_out == 0) return kNeedMore;
  }
  for (;;) {
    if (m_Lookahead < kMinLookahead) {
      FillWindow(strm, full);
      if (m_Lookahead < kMinLookahead && flush == Z_NO_FLUSH) return kNeedMore;
      if (m_Lookahead == 0) break;
    }
    if (m_Lookahead >= kMinMatch) hashHead = Insert(m_StrStart, full);
    if (hashHead != 0 && m_StrStart - hashHead <= MaxDist()) {
      const bool rleTry = strategy == Z_RLE && m_StrStart - hashHead == 1;
      if (strategy != Z_HUFFMAN_ONLY && strategy != Z_RLE) {
        m_MatchLength = full ? LongestMatch(hashHead) : SingleMatch(hashHead);
      } else if (rleTry) {
        m_MatchLength = SingleMatch(hashHead);
      }
    }
    bool blockFull;
    if (m_MatchLength >= kMinMatch) {
      blockFull = m_Trees->TallyMatch(m_StrStart - m_MatchStart, m_MatchLength - kMinMatch);
      m_Lookahead -= m_MatchLength;
      if (full && m_MatchLength <= m_MaxLazy && m_Lookahead >= kMinMatch) {
        // Short matches of full matching: every string inside is hashed.
        --m_MatchLength;
        do {
          ++m_StrStart;
          hashHead = Insert(m_StrStart, true);
        } while (--m_MatchLength != 0);
        ++m_StrStart;
      } else {
        m_StrStart += m_MatchLength;
        m_MatchLength = 0;
        m_InsH = Roll(m_Window[m_StrStart], m_Window[m_StrStart + 1]);
      }
    } else {
      blockFull = m_Trees->TallyLiteral(m_Window[m_StrStart]);
      --m_Lookahead;
      ++m_StrStart;
    }
    if (blockFull) {
      EndBlock(strm, false);
      if (strm->avail_out == 0) return kNeedMore;
    }
  }
  // A flush always ends a block here, an empty one when nothing is pending.
  const bool last = flush == Z_FINISH;
  EndBlock(strm, last);
  if (strm->avail_out == 0) return last ? kFinishStarted : kNeedMore;
  return last ? kFinishDone : kBlockDone;
}

// The lazy function keeps chains in either matching mode, and slides them.
DeflateMatcher::BlockState DeflateMatcher::Lazy(z_stream* strm, int flush, int strategy) {
  m_Strategy = strategy;
  m_HeadClear = false;
  u32 hashHead = 0;
  for (;;) {
    if (m_Lookahead < kMinLookahead) {
      FillWindow(strm, true);
      if (m_Lookahead < kMinLookahead && flush == Z_NO_FLUSH) return kNeedMore;
      if (m_Lookahead == 0) break;
    }
    if (m_Lookahead >= kMinMatch) hashHead = Insert(m_StrStart, true);
    // The match at the previous position waits to see whether this one is longer.
    m_PrevLength = m_MatchLength;
    m_PrevMatch = m_MatchStart;
    m_MatchLength = kMinMatch - 1;
    if (hashHead != 0 && m_PrevLength < m_MaxLazy && m_StrStart - hashHead <= MaxDist()) {
      if (strategy != Z_HUFFMAN_ONLY && strategy != Z_RLE) {
        m_MatchLength = LongestMatch(hashHead);
      } else if (strategy == Z_RLE && m_StrStart - hashHead == 1) {
        m_MatchLength = SingleMatch(hashHead);
      }
      // A short match far back costs more than its literals.
      if (m_MatchLength <= 5 && (strategy == Z_FILTERED || (m_MatchLength == kMinMatch &&
                                                            m_StrStart - m_MatchStart > kTooFar))) {
        m_MatchLength = kMinMatch - 1;
      }
    }
    if (m_PrevLength >= kMinMatch && m_MatchLength <= m_PrevLength) {
      const u32 maxInsert = m_StrStart + m_Lookahead - kMinMatch;
      const bool blockFull =
          m_Trees->TallyMatch(m_StrStart - 1 - m_PrevMatch, m_PrevLength - kMinMatch);
      m_Lookahead -= m_PrevLength - 1;
      m_PrevLength -= 2;
      do {
        if (++m_StrStart <= maxInsert) hashHead = Insert(m_StrStart, true);
      } while (--m_PrevLength != 0);
      m_MatchAvailable = false;
      m_MatchLength = kMinMatch - 1;
      ++m_StrStart;
      if (blockFull) {
        EndBlock(strm, false);
        if (strm->avail_out == 0) return kNeedMore;
      }
    } else if (m_MatchAvailable) {
      if (m_Trees->TallyLiteral(m_Window[m_StrStart - 1])) EndBlock(strm, false);
      ++m_StrStart;
      --m_Lookahead;
      if (strm->avail_out == 0) return kNeedMore;
    } else {
      m_MatchAvailable = true;
      ++m_StrStart;
      --m_Lookahead;
    }
  }
  if (m_MatchAvailable) {
    m_Trees->TallyLiteral(m_Window[m_StrStart - 1]);
    m_MatchAvailable = false;
  }
  const bool last = flush == Z_FINISH;
  EndBlock(strm, last);
  if (strm->avail_out == 0) return last ? kFinishStarted : kNeedMore;
  return last ? kFinishDone : kBlockDone;
}
