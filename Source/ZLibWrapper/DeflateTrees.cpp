#include "ZLibWrapper/DeflateTrees.h"

namespace {

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDCodes = 30;
constexpr int kBlCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kMaxBits = 15;
constexpr int kMaxBlBits = 7;
// Code-length symbols: repeat the previous length 3..6 times, repeat a zero
// length 3..10 times, 11..138 times.
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;
constexpr int kStoredBlock = 0;
constexpr int kFixedBlock = 1;
constexpr int kDynamicBlock = 2;

constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the code-length tree's lengths are sent.
constexpr u8 kBlOrder[kBlCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

u16 Reverse(u32 code, int len) {
  u32 r = 0;
  for (int i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<u16>(r);
}

// Tables derived once from RFC 1951's code ranges.
struct Tables {
  u8 lengthCode[256];  // match length - 3 -> length code 0..28
  u16 baseLength[kLengthCodes];
  u8 distCode[32768];  // distance - 1 -> distance code 0..29
  u16 baseDist[kDCodes];
  u16 fixedLCode[kLCodes + 2];
  u16 fixedLLen[kLCodes + 2];
  u16 fixedDCode[kDCodes];
  u16 fixedDLen[kDCodes];

  Tables() {
    int length = 0;
    for (int code = 0; code < kLengthCodes - 1; ++code) {
      baseLength[code] = static_cast<u16>(length);
      for (int n = 0; n < (1 << kExtraLBits[code]); ++n)
        lengthCode[length++] = static_cast<u8>(code);
    }
    // Length 258 has a code of its own, which takes the last slot of code 27's range.
    baseLength[kLengthCodes - 1] = 0;
    lengthCode[255] = kLengthCodes - 1;
    int dist = 0;
    for (int code = 0; code < kDCodes; ++code) {
      baseDist[code] = static_cast<u16>(dist);
      for (int n = 0; n < (1 << kExtraDBits[code]); ++n) distCode[dist++] = static_cast<u8>(code);
    }
    u16 counts[kMaxBits + 1] = {};
    for (int n = 0; n < kLCodes + 2; ++n) {
      fixedLLen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
      ++counts[fixedLLen[n]];
    }
    u16 next[kMaxBits + 1] = {};
    u32 code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
      code = (code + counts[bits - 1]) << 1;
      next[bits] = static_cast<u16>(code);
    }
    for (int n = 0; n < kLCodes + 2; ++n)
      fixedLCode[n] = Reverse(next[fixedLLen[n]]++, fixedLLen[n]);
    for (int n = 0; n < kDCodes; ++n) {
      fixedDLen[n] = 5;
      fixedDCode[n] = Reverse(static_cast<u32>(n), 5);
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

// What the tree builder needs of an alphabet.
struct DeflateTrees::Alphabet {
  const u16* fixedLen;  // null: no fixed code to price the block with
  const int* extraBits;
  int extraBase;
  int elems;
  int maxLength;
};

void DeflateTrees::Allocate(u32 symbols) {
  m_Dist.assign(symbols, 0);
  m_Lit.assign(symbols, 0);
  m_Limit = symbols - 1;
  auto size = [](Tree* t, int n) {
    t->freq.assign(n, 0);
    t->code.assign(n, 0);
    t->len.assign(n, 0);
    t->dad.assign(n, 0);
  };
  size(&m_LTree, kHeapSize);
  size(&m_DTree, 2 * kDCodes + 1);
  size(&m_BlTree, 2 * kBlCodes + 1);
  m_Heap.assign(kHeapSize, 0);
  m_Depth.assign(kHeapSize, 0);
}

void DeflateTrees::Start() {
  m_LastEobLen = 8;
  StartBlock();
}

void DeflateTrees::StartBlock() {
  for (int n = 0; n < kLCodes; ++n) m_LTree.freq[n] = 0;
  for (int n = 0; n < kDCodes; ++n) m_DTree.freq[n] = 0;
  for (int n = 0; n < kBlCodes; ++n) m_BlTree.freq[n] = 0;
  m_LTree.freq[kEndBlock] = 1;
  m_OptLen = m_StaticLen = 0;
  m_Count = 0;
}

bool DeflateTrees::TallyLiteral(u8 c) {
  m_Dist[m_Count] = 0;
  m_Lit[m_Count++] = c;
  ++m_LTree.freq[c];
  return m_Count == m_Limit;
}

bool DeflateTrees::TallyMatch(u32 distance, u32 lengthMinus3) {
  m_Dist[m_Count] = static_cast<u16>(distance);
  m_Lit[m_Count++] = static_cast<u8>(lengthMinus3);
  ++m_LTree.freq[T().lengthCode[lengthMinus3] + kLiterals + 1];
  ++m_DTree.freq[T().distCode[distance - 1]];
  return m_Count == m_Limit;
}

// n sorts before m: fewer occurrences, or as many and a subtree no deeper.
bool DeflateTrees::Smaller(const Tree& tree, int n, int m) const {
  return tree.freq[n] < tree.freq[m] || (tree.freq[n] == tree.freq[m] && m_Depth[n] <= m_Depth[m]);
}

// Restores the heap property below position k (the heap counts from 1).
void DeflateTrees::DownHeap(const Tree& tree, int k) {
  const int v = m_Heap[k];
  int j = k << 1;
  while (j <= m_HeapLen) {
    if (j < m_HeapLen && Smaller(tree, m_Heap[j + 1], m_Heap[j])) ++j;
    if (Smaller(tree, v, m_Heap[j])) break;
    m_Heap[k] = m_Heap[j];
    k = j;
    j <<= 1;
  }
  m_Heap[k] = v;
}

void DeflateTrees::BuildTree(Tree* tree, const Alphabet& a) {
  int maxCode = -1;
  m_HeapLen = 0;
  m_HeapMax = kHeapSize;
  for (int n = 0; n < a.elems; ++n) {
    if (tree->freq[n] != 0) {
      m_Heap[++m_HeapLen] = maxCode = n;
      m_Depth[n] = 0;
    } else {
      tree->len[n] = 0;
    }
  }
  // A code needs two symbols at least: the lowest unused ones are added with
  // a count of one, and taken out of the block's price again.
  while (m_HeapLen < 2) {
    const int node = m_Heap[++m_HeapLen] = maxCode < 2 ? ++maxCode : 0;
    tree->freq[node] = 1;
    m_Depth[node] = 0;
    --m_OptLen;
    if (a.fixedLen != nullptr) m_StaticLen -= a.fixedLen[node];
  }
  tree->maxCode = maxCode;
  for (int n = m_HeapLen / 2; n >= 1; --n) DownHeap(*tree, n);

  // Join the two rarest nodes until one is left; the heap's far end keeps the
  // nodes in the order they were taken.
  int node = a.elems;
  do {
    const int n = m_Heap[1];
    m_Heap[1] = m_Heap[m_HeapLen--];
    DownHeap(*tree, 1);
    const int m = m_Heap[1];
    m_Heap[--m_HeapMax] = n;
    m_Heap[--m_HeapMax] = m;
    tree->freq[node] = tree->freq[n] + tree->freq[m];
    m_Depth[node] = static_cast<u8>((m_Depth[n] >= m_Depth[m] ? m_Depth[n] : m_Depth[m]) + 1);
    tree->dad[n] = tree->dad[m] = static_cast<u16>(node);
    m_Heap[1] = node++;
    DownHeap(*tree, 1);
  } while (m_HeapLen >= 2);
  m_Heap[--m_HeapMax] = m_Heap[1];

  GenerateLengths(tree, a);
  GenerateCodes(tree, m_LengthCount);
}

// Bit lengths from the tree, limited to the alphabet's maximum: leaves that
// would lie deeper are moved up and the shortest lengths below the limit
// lengthened, then the lengths are handed out again, longest to the nodes
// taken first.
void DeflateTrees::GenerateLengths(Tree* tree, const Alphabet& a) {
  for (u16& c : m_LengthCount) c = 0;
  tree->len[m_Heap[m_HeapMax]] = 0;  // the root
  int overflow = 0;
  int h;
  for (h = m_HeapMax + 1; h < kHeapSize; ++h) {
    const int n = m_Heap[h];
    int bits = tree->len[tree->dad[n]] + 1;
    if (bits > a.maxLength) {
      bits = a.maxLength;
      ++overflow;
    }
    tree->len[n] = static_cast<u16>(bits);
    if (n > tree->maxCode) continue;  // not a leaf
    ++m_LengthCount[bits];
    const int xbits = n >= a.extraBase ? a.extraBits[n - a.extraBase] : 0;
    const u64 f = tree->freq[n];
    m_OptLen += f * static_cast<u64>(bits + xbits);
    if (a.fixedLen != nullptr) m_StaticLen += f * static_cast<u64>(a.fixedLen[n] + xbits);
  }
  if (overflow == 0) return;

  do {
    int bits = a.maxLength - 1;
    while (m_LengthCount[bits] == 0) --bits;
    --m_LengthCount[bits];
    m_LengthCount[bits + 1] += 2;
    --m_LengthCount[a.maxLength];
    overflow -= 2;
  } while (overflow > 0);

  for (int bits = a.maxLength; bits != 0; --bits) {
    int n = m_LengthCount[bits];
    while (n != 0) {
      const int m = m_Heap[--h];
      if (m > tree->maxCode) continue;
      if (tree->len[m] != bits) {
        m_OptLen += static_cast<u64>((static_cast<i64>(bits) - tree->len[m]) *
                                     static_cast<i64>(tree->freq[m]));
        tree->len[m] = static_cast<u16>(bits);
      }
      --n;
    }
  }
}

// Canonical codes from the bit lengths, stored bit-reversed for sending.
void DeflateTrees::GenerateCodes(Tree* tree, const u16* lengthCounts) {
  u16 next[kMaxBits + 1];
  u32 code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + lengthCounts[bits - 1]) << 1;
    next[bits] = static_cast<u16>(code);
  }
  for (int n = 0; n <= tree->maxCode; ++n) {
    const int len = tree->len[n];
    if (len != 0) tree->code[n] = Reverse(next[len]++, len);
  }
}

// Walks a tree's bit lengths in the runs the code-length code sends: a run of
// one length is at most 7 long (6 after a run of the same length), one of
// zeros at most 138. Calls emit(length, count, previous length, the count
// below which the run goes out length by length) for each.
namespace {

template <typename Emit>
void ForEachLengthRun(const std::vector<u16>& len, int maxCode, Emit emit) {
  int prevlen = -1;
  int nextlen = len[0];
  int count = 0;
  int maxCount = nextlen == 0 ? 138 : 7;
  int minCount = nextlen == 0 ? 3 : 4;
  for (int n = 0; n <= maxCode; ++n) {
    const int curlen = nextlen;
    nextlen = len[n + 1];
    if (++count < maxCount && curlen == nextlen) continue;
    emit(curlen, count, prevlen, minCount);
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      maxCount = 138, minCount = 3;
    } else if (curlen == nextlen) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
}

}  // namespace

// Counts the code-length symbols that sending the tree's lengths will take.
void DeflateTrees::ScanTree(Tree* tree, int maxCode) {
  tree->len[maxCode + 1] = 0xFFFF;  // guard, read by SendTree too
  ForEachLengthRun(tree->len, maxCode, [this](int curlen, int count, int prevlen, int minCount) {
    if (count < minCount) {
      m_BlTree.freq[curlen] += count;
    } else if (curlen != 0) {
      if (curlen != prevlen) ++m_BlTree.freq[curlen];
      ++m_BlTree.freq[kRep3To6];
    } else if (count <= 10) {
      ++m_BlTree.freq[kRepZero3To10];
    } else {
      ++m_BlTree.freq[kRepZero11To138];
    }
  });
}

void DeflateTrees::SendTree(const Tree& tree, int maxCode) {
  ForEachLengthRun(tree.len, maxCode, [this](int curlen, int count, int prevlen, int minCount) {
    if (count < minCount) {
      do SendCode(m_BlTree, curlen);
      while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        SendCode(m_BlTree, curlen);
        --count;
      }
      SendCode(m_BlTree, kRep3To6);
      m_Out->SendBits(static_cast<u32>(count - 3), 2);
    } else if (count <= 10) {
      SendCode(m_BlTree, kRepZero3To10);
      m_Out->SendBits(static_cast<u32>(count - 3), 3);
    } else {
      SendCode(m_BlTree, kRepZero11To138);
      m_Out->SendBits(static_cast<u32>(count - 11), 7);
    }
  });
}

// Builds the code-length tree; returns the index in kBlOrder of the last
// length that must be sent (at least 3), and adds the header's bits.
int DeflateTrees::BuildLengthTree() {
  ScanTree(&m_LTree, m_LTree.maxCode);
  ScanTree(&m_DTree, m_DTree.maxCode);
  static const Alphabet kBl = {nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits};
  BuildTree(&m_BlTree, kBl);
  int maxIndex;
  for (maxIndex = kBlCodes - 1; maxIndex >= 3; --maxIndex) {
    if (m_BlTree.len[kBlOrder[maxIndex]] != 0) break;
  }
  m_OptLen += 3 * static_cast<u64>(maxIndex + 1) + 5 + 5 + 4;
  return maxIndex;
}

void DeflateTrees::SendAllTrees(int lcodes, int dcodes, int blcodes) {
  m_Out->SendBits(static_cast<u32>(lcodes - 257), 5);
  m_Out->SendBits(static_cast<u32>(dcodes - 1), 5);
  m_Out->SendBits(static_cast<u32>(blcodes - 4), 4);
  for (int rank = 0; rank < blcodes; ++rank) m_Out->SendBits(m_BlTree.len[kBlOrder[rank]], 3);
  SendTree(m_LTree, lcodes - 1);
  SendTree(m_DTree, dcodes - 1);
}

void DeflateTrees::CompressBlock(const u16* lcode, const u16* llen, const u16* dcode,
                                 const u16* dlen) {
  const Tables& t = T();
  for (u32 i = 0; i < m_Count; ++i) {
    u32 dist = m_Dist[i];
    u32 lc = m_Lit[i];
    if (dist == 0) {
      m_Out->SendBits(lcode[lc], llen[lc]);
      continue;
    }
    int code = t.lengthCode[lc];
    m_Out->SendBits(lcode[code + kLiterals + 1], llen[code + kLiterals + 1]);
    if (kExtraLBits[code] != 0) m_Out->SendBits(lc - t.baseLength[code], kExtraLBits[code]);
    --dist;
    code = t.distCode[dist];
    m_Out->SendBits(dcode[code], dlen[code]);
    if (kExtraDBits[code] != 0) m_Out->SendBits(dist - t.baseDist[code], kExtraDBits[code]);
  }
  m_Out->SendBits(lcode[kEndBlock], llen[kEndBlock]);
  m_LastEobLen = llen[kEndBlock];
}

void DeflateTrees::FlushBlock(const u8* stored, u64 storedLen, bool last, int strategy) {
  const Tables& t = T();
  static const Alphabet kL = {t.fixedLLen, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits};
  static const Alphabet kD = {t.fixedDLen, kExtraDBits, 0, kDCodes, kMaxBits};
  BuildTree(&m_LTree, kL);
  BuildTree(&m_DTree, kD);
  const int maxBlIndex = BuildLengthTree();
  u64 optBytes = (m_OptLen + 3 + 7) >> 3;
  const u64 staticBytes = (m_StaticLen + 3 + 7) >> 3;
  if (staticBytes <= optBytes) optBytes = staticBytes;

  // A stored block's length field has 16 bits; longer input is never stored.
  if (storedLen + 4 <= optBytes && stored != nullptr && storedLen <= 0xFFFF) {
    StoredBlock(stored, static_cast<u32>(storedLen), last);
  } else if (strategy == Z_FIXED || staticBytes == optBytes) {
    m_Out->SendBits((kFixedBlock << 1) + (last ? 1 : 0), 3);
    CompressBlock(t.fixedLCode, t.fixedLLen, t.fixedDCode, t.fixedDLen);
  } else {
    m_Out->SendBits((kDynamicBlock << 1) + (last ? 1 : 0), 3);
    SendAllTrees(m_LTree.maxCode + 1, m_DTree.maxCode + 1, maxBlIndex + 1);
    CompressBlock(m_LTree.code.data(), m_LTree.len.data(), m_DTree.code.data(), m_DTree.len.data());
  }
  StartBlock();
  if (last) m_Out->WindupBits();
}

void DeflateTrees::StoredBlock(const u8* data, u32 len, bool last) {
  m_Out->SendBits((kStoredBlock << 1) + (last ? 1 : 0), 3);
  m_Out->WindupBits();
  m_LastEobLen = 8;
  m_Out->PutShortLsb(len);
  m_Out->PutShortLsb(~len & 0xFFFF);
  if (len != 0) m_Out->PutBytes(data, len);
}

void DeflateTrees::Align() {
  const Tables& t = T();
  m_Out->SendBits(kFixedBlock << 1, 3);
  m_Out->SendBits(t.fixedLCode[kEndBlock], t.fixedLLen[kEndBlock]);
  m_Out->FlushBits();
  // Of this empty block's 10 bits, 10 - bitCount() are out. An inflater that
  // looks 9 bits ahead must find them after the last real code: when the
  // previous end-of-block code, one more bit and those bits give fewer than
  // 9, a second empty block follows.
  if (1 + m_LastEobLen + 10 - m_Out->bitCount() < 9) {
    m_Out->SendBits(kFixedBlock << 1, 3);
    m_Out->SendBits(t.fixedLCode[kEndBlock], t.fixedLLen[kEndBlock]);
    m_Out->FlushBits();
  }
  m_LastEobLen = 7;
}
