// DeflateTrees: the symbols of the block being built and the Huffman coding
// that writes it.
//
// Literals and matches are tallied into a symbol buffer of the memory level's
// size; the block function ends a block when the buffer is full or a flush
// asks for it. Ending a block builds the literal/length and distance trees
// from the symbol counts (lengths limited to 15 bits, 7 for the code-length
// tree), then writes the block in the cheapest of three forms: stored, fixed
// codes or dynamic codes (RFC 1951). Ties and the order of equal counts follow
// one fixed rule, so the same symbols always give the same bits.
//
// Writes into the DeflateOutput it is given, which must outlive it. Owned by
// one ZlibDeflater.
#pragma once

#include <vector>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/DeflateOutput.h"

class DeflateTrees {
 public:
  explicit DeflateTrees(DeflateOutput* out) : m_Out(out) {}
  // A copy of other's block in progress that writes into out (a stream's
  // copy).
  DeflateTrees(const DeflateTrees& other, DeflateOutput* out) : DeflateTrees(other) { m_Out = out; }
  DeflateTrees& operator=(const DeflateTrees&) = delete;

  // Room for (symbols - 1) symbols per block; may throw std::bad_alloc.
  void Allocate(u32 symbols);
  // A new stream: empty block, and the bits before the first block count as
  // ending in a stored block.
  void Start();

  // Tally one symbol; true when the buffer is full and the block must end.
  bool TallyLiteral(u8 c);
  bool TallyMatch(u32 distance, u32 lengthMinus3);
  u32 symbolCount() const { return m_Count; }

  // Ends the block: `stored` is the block's input when it is still in the
  // window (null otherwise), `storedLen` its length.
  void FlushBlock(const u8* stored, u64 storedLen, bool last, int strategy);
  // A stored block of the given bytes (none for the sync marker).
  void StoredBlock(const u8* data, u32 len, bool last);
  // An empty fixed block (a partial flush), two where the previous end of
  // block code might leave an inflater too little lookahead.
  void Align();

  // A tree of one alphabet: counts, then codes, bit lengths and parents.
  struct Tree {
    std::vector<u32> freq;
    std::vector<u16> code;
    std::vector<u16> len;
    std::vector<u16> dad;
    int maxCode = 0;
  };

 private:
  DeflateTrees(const DeflateTrees&) = default;
  struct Alphabet;

  void StartBlock();
  void BuildTree(Tree* tree, const Alphabet& a);
  void DownHeap(const Tree& tree, int k);
  bool Smaller(const Tree& tree, int n, int m) const;
  void GenerateLengths(Tree* tree, const Alphabet& a);
  static void GenerateCodes(Tree* tree, const u16* lengthCounts);
  int BuildLengthTree();
  void ScanTree(Tree* tree, int maxCode);
  void SendTree(const Tree& tree, int maxCode);
  void SendAllTrees(int lcodes, int dcodes, int blcodes);
  void CompressBlock(const u16* lcode, const u16* llen, const u16* dcode, const u16* dlen);
  void SendCode(const Tree& t, int symbol) { m_Out->SendBits(t.code[symbol], t.len[symbol]); }

  DeflateOutput* m_Out;
  std::vector<u16> m_Dist;  // per symbol: distance, 0 for a literal
  std::vector<u8> m_Lit;    // per symbol: the literal or the match length - 3
  u32 m_Limit = 0;          // the block ends at this many symbols
  u32 m_Count = 0;
  Tree m_LTree, m_DTree, m_BlTree;
  std::vector<int> m_Heap;
  std::vector<u8> m_Depth;
  int m_HeapLen = 0;
  int m_HeapMax = 0;
  u16 m_LengthCount[16] = {};
  u64 m_OptLen = 0;      // bits of the block with dynamic trees
  u64 m_StaticLen = 0;   // bits of the block with fixed codes
  int m_LastEobLen = 8;  // bits of the last end-of-block code written
};
