// B+ tree with sibling shifting: occupancy after known insertion orders, the
// lending rules of full leaves, erase repair, positions, and long seeded random
// runs checked against std::map / std::set with a full invariant check after
// every step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/BlockInfoStruct.h"
#include "Buffer/BlockLogInfoStruct.h"
#include "Buffer/LogInfoStruct.h"
#include "Buffer/LogList.h"
#include "stx_revert/stx/btree_map.h"
#include "stx_revert/stx/btree_set.h"

// Reads a tree's nodes for the checks below. W is a btree_map or btree_set.
template <typename W>
struct stx::btree_test_access {
  using Tree = typename W::btree_impl;
  using key_type = typename Tree::key_type;
  using node = typename Tree::node;
  using leaf_node = typename Tree::leaf_node;
  using inner_node = typename Tree::inner_node;

  static const Tree& tree(const W& w) { return w.m_tree; }
  static const node* root(const W& w) { return w.m_tree.m_root; }

  // Keys are compared through the tree's own less-than only, so this works for key types without
  // an operator== and treats two keys as equal exactly when the tree does.
  static bool eq(const Tree& t, const key_type& a, const key_type& b) {
    return !t.m_key_less(a, b) && !t.m_key_less(b, a);
  }

  // Entry counts of the leaves in chain order.
  static std::vector<int> LeafFill(const W& w) {
    // This walks the nextleaf links and not the inner nodes, so a result such as {28, 30} also
    // shows that the chain reaches both leaves in that order.
    std::vector<int> out;
    for (const leaf_node* l = w.m_tree.m_headleaf; l; l = l->nextleaf) out.push_back(l->slotuse);
    return out;
  }
  static std::vector<key_type> RootKeys(const W& w) {
    // The result stays empty for a tree without a root and for one whose root is a leaf, since
    // neither has separators.
    std::vector<key_type> out;
    const node* r = root(w);
    if (r && !r->isleafnode()) {
      const inner_node* in = static_cast<const inner_node*>(r);
      for (int i = 0; i < in->slotuse; ++i) out.push_back(in->slotkey[i]);
    }
    return out;
  }
  // A root that is a leaf has level 0, so -1 is free to mean that no root exists.
  static int RootLevel(const W& w) { return root(w) ? root(w)->level : -1; }

  // Filled by CheckNode in depth-first order, left to right. Verify relies on that order when it
  // compares these leaves with the linked chain, and on the totals when it checks the tree's own
  // counters.
  struct Walk {
    std::vector<const leaf_node*> leaves;
    unsigned items = 0, inners = 0;
  };

  // Checks one subtree; keys must lie in (lo, hi] where given. Returns the
  // subtree's largest key through maxKey (when it holds any).
  static std::string CheckNode(const Tree& t, const node* n, const key_type* lo, const key_type* hi,
                               bool isRoot, Walk& walk, key_type& maxKey, bool& hasMax) {
    std::ostringstream err;
    const auto& less = t.m_key_less;
    if (n->isleafnode()) {
      const leaf_node* l = static_cast<const leaf_node*>(n);
      if (l->slotuse > Tree::leafslotmax) return "leaf over capacity";
      // The root is exempt, because it may be a leaf with few entries or, after the last erase,
      // with none.
      if (!isRoot && l->slotuse < Tree::minleafslots) return "leaf under half full";
      for (int i = 0; i < l->slotuse; ++i) {
        if (i > 0 && !less(l->slotkey[i - 1], l->slotkey[i])) return "leaf keys not ascending";
        // The lower bound is exclusive and the upper one inclusive: a separator equals the largest
        // key on its left, so that key may appear in the left child but not in the right one.
        if (lo && !less(*lo, l->slotkey[i])) return "leaf key not above lower separator";
        if (hi && less(*hi, l->slotkey[i])) return "leaf key above its separator";
      }
      // An empty root leaf is recorded too, so Verify can call front() and back() on this list
      // whenever a root exists.
      walk.leaves.push_back(l);
      walk.items += l->slotuse;
      hasMax = l->slotuse > 0;
      if (hasMax) maxKey = l->slotkey[l->slotuse - 1];
      return "";
    }
    const inner_node* in = static_cast<const inner_node*>(n);
    ++walk.inners;
    if (in->slotuse > Tree::innerslotmax) return "inner over capacity";
    if (isRoot && in->slotuse < 1) return "inner root without key";
    if (!isRoot && in->slotuse < Tree::mininnerslots) return "inner under half full";
    for (int i = 1; i < in->slotuse; ++i)
      if (!less(in->slotkey[i - 1], in->slotkey[i])) return "inner keys not ascending";
    // An inner node has one child more than it has keys, hence the <= here.
    for (int i = 0; i <= in->slotuse; ++i) {
      const node* c = in->childid[i];
      // Levels must fall by exactly one per step, which forces all leaves to the same depth.
      if (c->level + 1 != in->level) return "child level mismatch";
      // Child i may hold keys above separator i-1 and up to separator i; the outermost children
      // inherit the bounds of the parent. With separators 28 and 57, child 1 must stay within
      // 29..57.
      const key_type* clo = i > 0 ? &in->slotkey[i - 1] : lo;
      const key_type* chi = i < in->slotuse ? &in->slotkey[i] : hi;
      key_type cmax{};
      bool chas = false;
      std::string e = CheckNode(t, c, clo, chi, false, walk, cmax, chas);
      if (!e.empty()) return e;
      if (!chas) return "empty non-root node";
      // This is stricter than a search needs: a separator that merely divides the two children
      // would still find every key, but here it must equal the largest key of its left subtree. A
      // stale separator after an erase or a shift is caught by this check.
      if (i < in->slotuse && !eq(t, cmax, in->slotkey[i])) {
        err << "separator " << i << " at level " << in->level << " is not exact";
        return err.str();
      }
      // The last child has no separator in this node. Its largest key is handed up, where an
      // ancestor's separator is compared with it.
      if (i == in->slotuse) {
        maxKey = cmax;
        hasMax = true;
      }
    }
    return "";
  }

  // Every invariant of the tree; empty when all hold.
  static std::string Verify(const W& w) {
    const Tree& t = w.m_tree;
    const auto& st = t.m_stats;
    if (!t.m_root) {
      if (t.m_headleaf || t.m_tailleaf) return "leaf pointers without root";
      if (st.itemcount || st.leaves || st.innernodes) return "counts without root";
      return "";
    }
    Walk walk;
    key_type maxKey{};
    bool hasMax = false;
    std::string e = CheckNode(t, t.m_root, nullptr, nullptr, true, walk, maxKey, hasMax);
    if (!e.empty()) return e;
    // The counters are kept by the tree as it changes, while the walk counts afresh, so a split,
    // merge or erase that forgets to update one shows up here.
    if (walk.items != st.itemcount) return "item count differs from the leaves";
    if (walk.leaves.size() != st.leaves) return "leaf count differs";
    if (walk.inners != st.innernodes) return "inner-node count differs";
    if (t.m_headleaf != walk.leaves.front()) return "head leaf is not the first leaf";
    if (t.m_tailleaf != walk.leaves.back()) return "tail leaf is not the last leaf";
    // The chain is followed in step with the leaves found through the inner nodes. The bound on i
    // also ends the loop if the links form a cycle, and prev lets each back link be checked
    // against the leaf just left.
    const leaf_node* prev = nullptr;
    std::size_t i = 0;
    for (const leaf_node* l = t.m_headleaf; l; prev = l, l = l->nextleaf, ++i) {
      if (i >= walk.leaves.size() || walk.leaves[i] != l) return "leaf chain out of tree order";
      if (l->prevleaf != prev) return "broken previous-leaf link";
    }
    if (i != walk.leaves.size()) return "leaf chain too short";
    return "";
  }

  // Where an insertion of the key lands: the leaf, its parent and slot there,
  // and the key's slot in the leaf.
  struct Place {
    leaf_node* leaf = nullptr;
    inner_node* parent = nullptr;
    int parentslot = 0;
    int slot = 0;
  };
  // The tree must have a root. For a key above every separator find_lower gives slotuse, which
  // selects the last child. When the root is a leaf, parent stays null.
  static Place Locate(const W& w, const key_type& key) {
    const Tree& t = w.m_tree;
    Place p;
    node* n = t.m_root;
    while (!n->isleafnode()) {
      inner_node* in = static_cast<inner_node*>(n);
      int s = t.find_lower(in, key);
      p.parent = in;
      p.parentslot = s;
      n = in->childid[s];
    }
    p.leaf = static_cast<leaf_node*>(n);
    p.slot = t.find_lower(p.leaf, key);
    return p;
  }
};

namespace {

template <typename W>
using Access = stx::btree_test_access<W>;

using LogMap = LogList::LogInfoMap;
using BlockMap = LogList::BlockInfoMap;
using BlockLogSet = LogList::BlockLogInfoSet;

// Tiny nodes split, lend and merge after a few operations and give deep trees from few entries.
// One capacity is even and the other, below, is odd, so a full node divides both evenly and
// unevenly.
struct traits_small4 {
  static const int leafslots = 4;
  static const int innerslots = 4;
};
struct traits_small5 {
  static const int leafslots = 5;
  static const int innerslots = 5;
};
using Small4Map = stx::btree_map<u32, u32, std::less<u32>, traits_small4>;
using Small5Map = stx::btree_map<u32, u32, std::less<u32>, traits_small5>;

// The record is a pure function of the key, so a test can recompute what must be stored instead of
// remembering it. The moduli keep large keys within a fixed range. LogData(10) has length 70,
// block 10 and position 130.
LogInfoStruct LogData(u64 key) {
  LogInfoStruct d;
  d.SetLen(static_cast<u32>(key * 7 % (1u << 26)));
  d.SetBlockID(static_cast<u32>(key % (1u << 27)));
  d.SetBlockPos(static_cast<u32>(key * 13 % (1u << 26)));
  return d;
}

// Like LogData, this can be recomputed from the key: BlockData(10) has length 10, log count 30 and
// 10000030 as end position 5. The product is taken in 64 bits so that it does not wrap.
BlockInfoStruct BlockData(u32 key) {
  BlockInfoStruct d;
  d.SetBlockLength(key % (1u << 26));
  d.SetLogCount(key * 3 % 0x7FFFFFFF);
  d.SetEndPosArray(5, u64(key) * 1000003);
  return d;
}

// The whole record is compared, so a bit that no getter returns counts as a difference too.
template <typename D>
bool SameBytes(const D& a, const D& b) {
  return std::memcmp(a.Bytes(), b.Bytes(), sizeof(D)) == 0;
}

// For u32 this overload wins over the template, which would not compile because a plain integer
// has no Bytes().
bool SameBytes(const u32& a, const u32& b) { return a == b; }

// The product wraps modulo 2^32, which is well defined for unsigned values. The multiplier is odd,
// so different keys always give different data and an entry paired with the wrong key is noticed.
u32 SmallData(u32 key) { return key * 2654435761u; }

// ---------------------------------------------------------------------------
// Occupancy after ascending insertion.

TEST(BTreeOccupancy, LogMapAscending) {
  LogMap m;
  // A leaf holds 57 entries, so the 58th key splits it into 28 and 29, and the new largest key
  // joins the right half.
  for (u64 k = 1; k <= 58; ++k) ASSERT_TRUE(m.insert(k, LogData(k)).second);
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{28, 30}));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{28}));

  // Keys 59 to 85 are 27 more entries for the last leaf, 30 + 27 = 57, which fills it exactly
  // without causing a split.
  for (u64 k = 59; k <= 85; ++k) m.insert(k, LogData(k));
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{28, 57}));
  // The 86th key makes the full second leaf lend 29 entries to the first.
  m.insert(86, LogData(86));
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{57, 29}));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{57}));
  EXPECT_EQ(m.get_stats().leaves, 2u);
  m.insert(87, LogData(87));
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{57, 30}));
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeOccupancy, BlockMapAscending) {
  BlockMap m;
  // With 21 slots the 22nd key splits the leaf into 10 and 11, and the new key makes the second
  // 12.
  for (u32 k = 1; k <= 22; ++k) m.insert(k, BlockData(k));
  EXPECT_EQ(Access<BlockMap>::LeafFill(m), (std::vector<int>{10, 12}));
  EXPECT_EQ(Access<BlockMap>::RootKeys(m), (std::vector<u32>{10}));
}

TEST(BTreeOccupancy, BlockMapFromZero) {
  BlockMap m;
  const auto& stats = m.get_stats();  // live: follows the changes below
  for (u32 k = 0; k <= 20; ++k) m.insert(k, BlockData(k));
  EXPECT_EQ(stats.leaves, 1u);
  EXPECT_EQ(stats.innernodes, 0u);
  m.insert(21, BlockData(21));
  EXPECT_EQ(Access<BlockMap>::LeafFill(m), (std::vector<int>{10, 12}));
  // Keys start at 0, so the ten entries of the first leaf are 0..9 and the separator is 9, where
  // the test above has 10.
  EXPECT_EQ(Access<BlockMap>::RootKeys(m), (std::vector<u32>{9}));
  for (u32 k = 22; k <= 30; ++k) m.insert(k, BlockData(k));
  EXPECT_EQ(Access<BlockMap>::LeafFill(m), (std::vector<int>{10, 21}));
  // The last leaf is full and its left sibling has room for 21 - 10 = 11 entries. Those eleven
  // move over, leaving ten and the new key.
  m.insert(31, BlockData(31));
  EXPECT_EQ(Access<BlockMap>::LeafFill(m), (std::vector<int>{21, 11}));
  EXPECT_EQ(Access<BlockMap>::RootKeys(m), (std::vector<u32>{20}));
  EXPECT_EQ(stats.leaves, 2u);
  // From here the pattern repeats every 21 keys: the last leaf splits, fills up and lends to its
  // left sibling until that is full. The 200 entries end as nine full leaves, 9 * 21 = 189, and
  // one of 11.
  for (u32 k = 32; k <= 199; ++k) m.insert(k, BlockData(k));
  std::vector<int> fill(9, 21);
  fill.push_back(11);
  EXPECT_EQ(Access<BlockMap>::LeafFill(m), fill);
  EXPECT_EQ(stats.innernodes, 1u);
  // Ten leaves and one inner node; the average fill is 200 entries over 10 * 21 slots.
  EXPECT_EQ(stats.nodes(), 11u);
  EXPECT_DOUBLE_EQ(stats.avgfill_leaves(), 200.0 / 210.0);
  EXPECT_EQ(Access<BlockMap>::Verify(m), "");
}

TEST(BTreeOccupancy, BlockLogSetAscending) {
  BlockLogSet s;
  // With 103 slots, the 104th entry splits 51 and 52, and the new entry goes to the right half.
  for (u64 e = 1; e <= 104; ++e) s.insert(BlockLogInfoStruct(e, 3));
  EXPECT_EQ(Access<BlockLogSet>::LeafFill(s), (std::vector<int>{51, 53}));
  EXPECT_EQ(Access<BlockLogSet>::Verify(s), "");
}

// ---------------------------------------------------------------------------
// The lending rules of a full leaf.

TEST(BTreeInsert, FullFirstChildShiftsRightNeverLeft) {
  LogMap m;
  for (u64 k = 1; k <= 58; ++k) m.insert(k * 1000, LogData(k));   // 28 | 30
  // Keys 27999 down to 27971 all sort between 27000 and 28000, so they land in the first leaf, 28
  // + 29 = 57, and its largest key, the separator, stays 28000.
  for (u64 i = 1; i <= 29; ++i) m.insert(28000 - i, LogData(i));  // first leaf full
  ASSERT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{57, 30}));
  ASSERT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{28000}));
  // A key for the first child: exactly one entry moves right and the separator
  // follows the leaf's new largest key.
  m.insert(10500, LogData(10500));
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{57, 31}));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{27999}));
  // 28000 has moved to the second leaf. Both searches must now pass the new separator 27999 to its
  // right to find it.
  EXPECT_EQ(m.find(28000), m.lower_bound(27999 + 1));
  EXPECT_EQ(m.get_stats().leaves, 2u);
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeInsert, KeyAtSlotZeroNeverShiftsLeft) {
  LogMap m;
  for (u64 k = 1; k <= 58; ++k) m.insert(k * 10, LogData(k));   // 28 | 30, second 290..580
  for (u64 k = 59; k <= 85; ++k) m.insert(k * 10, LogData(k));  // 28 | 57
  ASSERT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{28, 57}));
  // 281 lands at slot 0 of the full last leaf: no left shift, no right sibling.
  m.insert(281, LogData(281));
  // The full leaf divides into 28 and 29, and 281, being smaller than all its keys, joins the
  // lower half. The first leaf keeps its 28 entries although it has room for more.
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{28, 29, 29}));
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeInsert, LeftShiftTakesAtMostTheKeySlot) {
  LogMap m;
  for (u64 k = 1; k <= 85; ++k) m.insert(k * 10, LogData(k));  // 28 | 57
  // Slot 3 of the full last leaf: only its three smaller entries move left.
  m.insert(315, LogData(315));
  // The second leaf starts 290, 300, 310, so these three go left although there is room for 29.
  // The new key then becomes the first of the remaining 54 entries, making 55.
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{31, 55}));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{310}));
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeInsert, DuplicateKeepsEntryAndCounts) {
  LogMap m;
  for (u64 k = 1; k <= 100; ++k) m.insert(k, LogData(k));
  // Plain auto makes a copy here, so the counts stay as they were before the second insert; a
  // reference would follow the tree.
  const auto before = m.get_stats();
  auto r = m.insert(40, LogData(999));
  EXPECT_FALSE(r.second);
  EXPECT_EQ(r.first, m.find(40));
  // The rejected insert carried LogData(999). The stored record must still be the first one.
  EXPECT_TRUE(SameBytes(r.first.data(), LogData(40)));
  EXPECT_EQ(m.get_stats().itemcount, before.itemcount);
  EXPECT_EQ(m.get_stats().leaves, before.leaves);
  EXPECT_EQ(m.get_stats().innernodes, before.innernodes);

  BlockLogSet s;
  BlockLogInfoStruct a(9, 1);
  s.insert(a);
  BlockLogInfoStruct spare(9, 1);
  // The set's comparison must ignore this bit, otherwise the two entries would count as different
  // and both would be kept.
  spare.Bytes()[8] |= 0x80;  // differs only in the spare bit
  EXPECT_FALSE(s.insert(spare).second);
  EXPECT_EQ(s.size(), 1u);
}

// ---------------------------------------------------------------------------
// Erase and repair.

TEST(BTreeErase, SeparatorsFollowLargestKeys) {
  LogMap m;
  for (u64 k = 1; k <= 86; ++k) m.insert(k, LogData(k));  // 57 | 29, root key 57
  // 57 is the largest key of the first leaf, so the separator must drop to 56 even though no leaf
  // needs repair.
  ASSERT_TRUE(m.erase_one(57));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{56}));
  // The last leaf goes from 29 to 28 entries, which is still the minimum, so nothing is shifted or
  // merged.
  ASSERT_TRUE(m.erase_one(86));  // the largest key of the tree: no separator changes
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{56}));
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeErase, InnerRootGivesWayToItsChild) {
  LogMap m;
  for (u64 k = 1; k <= 58; ++k) m.insert(k, LogData(k));  // 28 | 30
  // The third erase leaves 27, one below the minimum of 28. The sibling has exactly 28 and can
  // spare none, so the two merge into one leaf of 28 + 27 = 55.
  for (u64 k = 58; k >= 56; --k) ASSERT_TRUE(m.erase_one(k));
  // 28 | 27: the last leaf merges into the first; the root has no key left.
  EXPECT_EQ(m.get_stats().innernodes, 0u);
  EXPECT_EQ(m.get_stats().leaves, 1u);
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{55}));
  EXPECT_EQ(Access<LogMap>::RootLevel(m), 0);
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeErase, ShiftFromSiblingWithSpare) {
  LogMap m;
  for (u64 k = 1; k <= 87; ++k) m.insert(k, LogData(k));       // 57 | 30
  for (u64 k = 87; k >= 86; --k) ASSERT_TRUE(m.erase_one(k));  // 57 | 28
  ASSERT_TRUE(m.erase_one(85));  // 57 | 27: the first leaf has spare: (57-27)/2 = 15 move
  // The short leaf receives the 15 largest entries of the first, 57 - 15 = 42 and 27 + 15 = 42,
  // and the separator falls to 42.
  EXPECT_EQ(Access<LogMap>::LeafFill(m), (std::vector<int>{42, 42}));
  EXPECT_EQ(Access<LogMap>::RootKeys(m), (std::vector<u64>{42}));
  EXPECT_EQ(Access<LogMap>::Verify(m), "");
}

TEST(BTreeErase, EmptyStatesBehaveAlike) {
  LogMap m;
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.find(1) == m.end());
  EXPECT_TRUE(m.lower_bound(1) == m.end());
  EXPECT_FALSE(m.erase_one(1));
  EXPECT_EQ(m.get_stats().nodes(), 0u);
  // With no leaves there are no slots to divide by; the fill must come out as zero and not as a
  // NaN.
  EXPECT_EQ(m.get_stats().avgfill_leaves(), 0.0);

  // The tree now passes through one entry, an empty root leaf and no root at all. Searches and
  // erases must answer alike in the last two states, although the nodes behind them differ.
  auto r = m.insert(5, LogData(5));
  EXPECT_TRUE(r.second);
  auto it = m.begin();
  ++it;
  EXPECT_TRUE(it == m.end());
  EXPECT_FALSE(m.erase_one(6));
  EXPECT_TRUE(m.erase_one(5));
  // The empty root leaf stays.
  EXPECT_EQ(m.get_stats().itemcount, 0u);
  EXPECT_EQ(m.get_stats().leaves, 1u);
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.find(5) == m.end());
  EXPECT_TRUE(m.lower_bound(0) == m.end());
  EXPECT_FALSE(m.erase_one(5));
  m.insert(7, LogData(7));  // reuses that leaf
  EXPECT_EQ(m.get_stats().leaves, 1u);
  m.clear();
  EXPECT_EQ(Access<LogMap>::root(m), nullptr);
  EXPECT_TRUE(m.begin() == m.end());
  // A second clear() on a tree that has no nodes must do nothing, and an insert must still work
  // afterwards.
  m.clear();
  m.insert(8, LogData(8));
  EXPECT_EQ(m.size(), 1u);
}

// ---------------------------------------------------------------------------
// Positions.

TEST(BTreeIterator, CacheDataAndStepping) {
  BlockMap m;
  // The keys are the even numbers 0 to 98, and key 2k carries BlockData(k), so key 20 holds
  // BlockData(10). The odd numbers are gaps for lower_bound.
  for (u32 k = 0; k < 50; ++k) m.insert(k * 2, BlockData(k));
  auto it = m.find(20);
  ASSERT_TRUE(it != m.end());
  EXPECT_EQ((*it).first, 20u);
  EXPECT_TRUE(SameBytes(it->second, BlockData(10)));
  // The cache is a copy; data() is the stored record.
  it->second.SetLogCount(1);
  EXPECT_EQ(m.find(20).data().LogCount(), BlockData(10).LogCount());
  it.data().SetComplete(1);
  EXPECT_EQ(m.find(20).data().Complete(), 1u);

  EXPECT_EQ(m.lower_bound(21).key(), 22u);
  EXPECT_EQ(m.lower_bound(22).key(), 22u);
  EXPECT_TRUE(m.lower_bound(99) == m.end());

  auto last = m.find(98);
  auto old = last++;
  EXPECT_EQ(old.key(), 98u);
  EXPECT_TRUE(last == m.end());
  // Stepping past the end must leave the position at the end.
  ++last;
  EXPECT_TRUE(last == m.end());

  u32 expect = 0, count = 0;
  for (LogList::BlockInfoMap::const_iterator c = m.begin(); c != m.end(); ++c, expect += 2) {
    EXPECT_EQ(c.key(), expect);
    ++count;
  }
  EXPECT_EQ(count, 50u);
}

TEST(BTreeIterator, UnsignedKeyOrder) {
  LogMap m;
  // Two kinds of wrong comparison would show here: a signed one would put ~0 first, and one cut to
  // 32 bits would take 2^32 for 0 and put it before 5.
  m.insert(u64(1) << 32, LogData(1));
  m.insert(~u64(0), LogData(2));
  m.insert(5, LogData(3));
  std::vector<u64> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<u64>{5, u64(1) << 32, ~u64(0)}));

  BlockLogSet s;
  // The entry of block 1 must come first although its other number is larger, so the block decides
  // the order before it does.
  s.insert(BlockLogInfoStruct(5, 2));
  s.insert(BlockLogInfoStruct(9, 1));
  auto it = s.begin();
  EXPECT_EQ((*it).BlockID(), 1u);
  ++it;
  EXPECT_EQ((*it).BlockID(), 2u);
}

TEST(BTreeLayout, NodeShapes) {
  using T = LogMap::btree_impl;
  // The slot counts are pinned because the occupancy tests and the expected depths of the random
  // runs are worked out from them. A change to a record's size or to the node size would make
  // those figures wrong.
  EXPECT_EQ(T::tree_stats::leafslots, 57);
  EXPECT_EQ(T::tree_stats::innerslots, 86);
  EXPECT_EQ(BlockMap::tree_stats::leafslots, 21);
  EXPECT_EQ(BlockMap::tree_stats::innerslots, 130);
  EXPECT_EQ(BlockLogSet::tree_stats::leafslots, 103);
  EXPECT_EQ(BlockLogSet::tree_stats::innerslots, 80);
  EXPECT_EQ(sizeof(BlockLogSet::empty_struct), 1u);
  // Leaf: head, two links, keys, data; inner: head, keys, one child more.
  EXPECT_EQ(LogMap().get_stats().leaf_size(), sizeof(T::leaf_node));
  // These are lower bounds and not exact sizes, since the compiler may add padding.
  EXPECT_GE(sizeof(T::leaf_node), 4 + 2 * sizeof(void*) + 57 * (8 + 10));
  EXPECT_GE(sizeof(BlockLogSet::btree_impl::inner_node), 4 + 80 * 9 + 81 * sizeof(void*));
}

// ---------------------------------------------------------------------------
// Long seeded random runs against the standard containers.

// What a full leaf must do with one more key, worked out before the insert.
template <typename W>
struct ExpectedLend {
  using A = Access<W>;
  typename A::Place place;
  // -1 means that no such neighbour exists, which keeps it apart from a fill of 0.
  int prevFill = -1, nextFill = -1, leaves = 0;
  bool full = false, left = false, right = false;
  int leftCount = 0;

  // Must run before the insert, because it records the fills that After compares with. It keeps
  // raw leaf pointers, so only that one insert may happen between the two calls. Without a root,
  // full stays false and After has nothing to check.
  void Before(const W& w, const typename A::key_type& key) {
    leaves = static_cast<int>(w.get_stats().leaves);
    if (!A::root(w)) return;
    place = A::Locate(w, key);
    auto* l = place.leaf;
    full = l->slotuse == W::btree_impl::leafslotmax;
    prevFill = l->prevleaf ? l->prevleaf->slotuse : -1;
    nextFill = l->nextleaf ? l->nextleaf->slotuse : -1;
    if (!full) return;
    const int L = W::btree_impl::leafslotmax;
    // A nonzero parent slot means that the left neighbour hangs under the same parent; a neighbour
    // in the chain under another parent must not receive entries.
    left = place.slot > 0 && place.parent && place.parentslot != 0 && prevFill >= 0 && prevFill < L;
    // No more than the entries before the new key may move, so that key stays in this leaf. Slot 3
    // with a neighbour of 28 gives min(3, 29) = 3; slot 57 gives 29.
    if (left) leftCount = std::min(place.slot, L - prevFill);
    // Left is tried first. Being before the parent's last child also means the key is not above
    // this leaf's separator, its largest key, so the new key belongs in this leaf and one old
    // entry moves on.
    right = !left && place.parent && place.parentslot < place.parent->slotuse && nextFill >= 0 &&
            nextFill < L;
  }

  std::string After(const W& w) const {
    if (!full) return "";
    const int newLeaves = static_cast<int>(w.get_stats().leaves);
    auto* l = place.leaf;
    if (left) {
      if (newLeaves != leaves) return "left lend allocated a leaf";
      if (l->prevleaf->slotuse != prevFill + leftCount) return "left lend moved a wrong count";
      if (l->nextleaf && l->nextleaf->slotuse != nextFill) return "left lend touched next leaf";
    } else if (right) {
      if (newLeaves != leaves) return "right lend allocated a leaf";
      if (l->nextleaf->slotuse != nextFill + 1) return "right lend moved more than one entry";
      if (l->prevleaf && l->prevleaf->slotuse != prevFill) return "right lend touched prev leaf";
    } else {
      if (newLeaves != leaves + 1) return "full leaf did not split";
      // The new leaf is linked in directly after the split one, so the old next leaf is now two
      // steps away.
      if (l->nextleaf->nextleaf && l->nextleaf->nextleaf->slotuse != nextFill)
        return "split changed the old next leaf";
    }
    return "";
  }
};

struct RunShape {
  unsigned seed;
  std::size_t peak;  // grow to about this many entries, then shrink to none
  u64 keyRange;      // keys drawn from [0, keyRange)
  int rounds;
  int minRootLevel;  // the run must reach at least this depth
};

// Map entries are pairs and set entries are the keys themselves; these two overloads let RandomRun
// take a key from either model.
template <typename K, typename D>
K KeyOf(const std::pair<const K, D>& entry) {
  return entry.first;
}
inline BlockLogInfoStruct KeyOf(const BlockLogInfoStruct& entry) { return entry; }

// Applies the same operations to the tree and to a standard container and compares them. The
// insert callback must update both and report whether the tree took the key. The function returns
// void because the ASSERT macros need that; the first failure therefore ends the run.
template <typename W, typename K, typename Model, typename MakeKey, typename Insert, typename Same>
void RandomRun(const RunShape& shape, MakeKey makeKey, Insert insert, Same same) {
  using A = Access<W>;
  W w;
  Model model;
  std::mt19937_64 rng(shape.seed);
  int maxLevel = -1;
  long step = 0;
  for (int round = 0; round < shape.rounds; ++round) {
    for (int phase = 0; phase < 2; ++phase) {
      const bool growing = phase == 0;
      // Both phases mix inserts and erases, about 70 to 30 while growing and the reverse while
      // shrinking, so splits and repairs alternate in each. The second phase ends only when the
      // model is empty.
      while (growing ? model.size() < shape.peak : !model.empty()) {
        ++step;
        K key = makeKey(rng() % shape.keyRange);
        const bool doInsert = (rng() % 100) < (growing ? 70u : 30u);
        if (!doInsert && !growing && (rng() % 4) != 0) {
          // Mostly erase keys that are present, so that the tree empties.
          auto at = model.lower_bound(key);
          // No key at or above the drawn one exists, so the smallest is taken. The loop condition
          // guarantees that the model has an entry here. One erase in four keeps its random key,
          // so missing keys are tried as well.
          if (at == model.end()) at = model.begin();
          key = KeyOf(*at);
        }
        if (doInsert) {
          ExpectedLend<W> lend;
          lend.Before(w, key);
          // Looked up before the insert, since the callback adds the key to the model.
          const bool expectNew = model.find(key) == model.end();
          const bool inserted = insert(w, model, key);
          ASSERT_EQ(inserted, expectNew) << "step " << step;
          // A duplicate leaves the tree as it was, even when Before foresaw a shift or a split for
          // a full leaf, so the forecast applies to new keys only.
          if (inserted) {
            const std::string e = lend.After(w);
            ASSERT_EQ(e, "") << "step " << step;
          }
        } else {
          const bool expectErase = model.erase(key) == 1;
          ASSERT_EQ(w.erase_one(key), expectErase) << "step " << step;
        }
        const std::string e = A::Verify(w);
        ASSERT_EQ(e, "") << "step " << step;
        ASSERT_EQ(w.size(), model.size()) << "step " << step;
        maxLevel = std::max(maxLevel, A::RootLevel(w));
        // Comparing all entries at every step would be slow, so it is done every 97 steps, and at
        // each step while fewer than three entries are left, where the tree is about to become
        // empty.
        if (step % 97 == 0 || model.size() < 3) {
          ASSERT_TRUE(same(w, model)) << "step " << step;
        }
      }
      ASSERT_TRUE(same(w, model));
    }
    EXPECT_EQ(w.get_stats().leaves, 1u);  // emptied: the root leaf stays
    EXPECT_EQ(w.get_stats().innernodes, 0u);
  }
  // Guards the test itself: a run whose tree stayed shallow would never have exercised inner nodes
  // splitting and merging.
  EXPECT_GE(maxLevel, shape.minRootLevel);
}

template <typename W, typename D, typename MakeData>
void RandomMapRun(const RunShape& shape, MakeData makeData) {
  using K = typename W::key_type;
  using Model = std::map<K, D>;
  RandomRun<W, K, Model>(
      shape, [](u64 r) { return static_cast<K>(r); },
      [&](W& w, Model& model, const K& key) {
        const D d = makeData(key);
        auto r = w.insert(key, d);
        if (r.second) model.emplace(key, d);
        // The returned position must point at the key whether it was inserted or already there.
        // EXPECT is used because this lambda returns a value, which ASSERT does not allow.
        EXPECT_EQ(r.first.key(), key);
        return r.second;
      },
      [](W& w, const Model& model) {
        auto it = w.begin();
        for (const auto& [k, d] : model) {
          if (it == w.end() || it.key() != k || !SameBytes(it.data(), d)) return false;
          // The entry reached by stepping along the leaves must also be the one found by searching
          // from the root.
          if (w.find(k) != it) return false;
          ++it;
        }
        // Reaching the end together with the model shows that the tree holds no extra entries.
        return it == w.end();
      });
}

// 7000 entries need at least 123 leaves of 57, more than the 87 children one inner node can have,
// so the root must reach level 2.
TEST(BTreeRandom, LogMap) { RandomMapRun<LogMap, LogInfoStruct>({11, 7000, 24000, 1, 2}, LogData); }

TEST(BTreeRandom, BlockMap) {
  RandomMapRun<BlockMap, BlockInfoStruct>({12, 4000, 12000, 2, 2},
                                          [](u32 k) { return BlockData(k); });
}

TEST(BTreeRandom, SmallSlotsDeepTrees) {
  // 1500 entries in leaves of 4 make at least 375 leaves; with at most 5 children per node the
  // levels above need 75, 15, 3 and 1 nodes, which gives level 4.
  RandomMapRun<Small4Map, u32>({13, 1500, 4000, 3, 4}, SmallData);
  RandomMapRun<Small5Map, u32>({14, 1500, 4000, 3, 4}, SmallData);
}

TEST(BTreeRandom, BlockLogSet) {
  using Model = std::set<BlockLogInfoStruct, BlockLogInfoCmp>;
  RandomRun<BlockLogSet, BlockLogInfoStruct, Model>(
      {15, 9000, 40000, 1, 2},
      [](u64 r) { return BlockLogInfoStruct(r / 16 * 4093 % (u64(1) << 44), u32(r % 16)); },
      [](BlockLogSet& w, Model& model, const BlockLogInfoStruct& key) {
        // A set entry is its own key, so there is no data to make, and the model is changed only
        // when the tree accepted the entry.
        auto r = w.insert(key);
        if (r.second) model.insert(key);
        return r.second;
      },
      [](BlockLogSet& w, const Model& model) {
        auto it = w.begin();
        for (const auto& k : model) {
          if (it == w.end() || !SameBytes(*it, k)) return false;
          ++it;
        }
        return it == w.end();
      });
}

}  // namespace
