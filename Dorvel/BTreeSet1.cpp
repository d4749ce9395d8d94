/*
 * Keeps unique 9-byte records in order, using the same kind of B+ tree as the maps but with the
 * whole record as the key. The tree compares block id, then end position, so a walk from begin()
 * to end() meets each block's records together, by rising end position. There is no find: a
 * membership test calls lower_bound, then checks that the result is not end() and that the key
 * does not come before it.
 */
#include "Dorvel/BTreeSet1.h"

#include "Dorvel/DorvelTrees.h"

using dorvel::Held;
using dorvel::Wrap;

namespace {
typedef Set1Tree Tree;
typedef Tree::iterator Position;
typedef Tree::const_iterator ConstPosition;
}  // namespace

const std::uint16_t BTreeSet1::tree_stats::leafslots = traits_X01X02X03::leafslots;
const std::uint16_t BTreeSet1::tree_stats::innerslots = traits_X01X02X03::innerslots;

std::size_t BTreeSet1::tree_stats::leaf_size() const { return sizeof(Tree::leaf_node); }
std::size_t BTreeSet1::tree_stats::inner_size() const { return sizeof(Tree::inner_node); }
std::uint32_t BTreeSet1::tree_stats::nodes() const { return leaves + innernodes; }
double BTreeSet1::tree_stats::avgfill_leaves() const { return dorvel::AverageFill(*this); }

BTreeSet1::iterator::iterator(void* treePosition) {
  static_assert(sizeof(Position) <= sizeof(m_position) && alignof(Position) <= alignof(iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<Position>(m_position, treePosition);
}
BTreeSet1::iterator::iterator(const iterator& other) {
  dorvel::PlacePosition<Position>(m_position, other.m_position);
}
BTreeSet1::iterator& BTreeSet1::iterator::operator=(const iterator& other) {
  Held<Position>(m_position) = Held<Position>(other.m_position);
  return *this;
}
// The element returned is the iterator's copy, so changing it cannot disturb the order in the
// tree. To change a stored element, call erase_one and then insert.
X01X02X03Struct& BTreeSet1::iterator::operator*() const { return *Held<Position>(m_position); }
X01X02X03Struct* BTreeSet1::iterator::operator->() const {
  return Held<Position>(m_position).operator->();
}
BTreeSet1::iterator& BTreeSet1::iterator::operator++() {
  ++Held<Position>(m_position);
  return *this;
}
BTreeSet1::iterator BTreeSet1::iterator::operator++(int) {
  iterator before(*this);
  ++Held<Position>(m_position);
  return before;
}
bool BTreeSet1::iterator::operator==(const iterator& other) const {
  return Held<Position>(m_position) == Held<Position>(other.m_position);
}
bool BTreeSet1::iterator::operator!=(const iterator& other) const { return !(*this == other); }

// Expects the address of a ConstPosition, not of a Position; through void* the compiler cannot
// tell them apart.
BTreeSet1::const_iterator::const_iterator(const void* treePosition) {
  static_assert(sizeof(ConstPosition) <= sizeof(m_position) &&
                    alignof(ConstPosition) <= alignof(const_iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<ConstPosition>(m_position, treePosition);
}
BTreeSet1::const_iterator::const_iterator(const const_iterator& other) {
  dorvel::PlacePosition<ConstPosition>(m_position, other.m_position);
}
BTreeSet1::const_iterator& BTreeSet1::const_iterator::operator=(const const_iterator& other) {
  Held<ConstPosition>(m_position) = Held<ConstPosition>(other.m_position);
  return *this;
}
const X01X02X03Struct& BTreeSet1::const_iterator::operator*() const {
  return *Held<ConstPosition>(m_position);
}
const X01X02X03Struct* BTreeSet1::const_iterator::operator->() const {
  return Held<ConstPosition>(m_position).operator->();
}
BTreeSet1::const_iterator& BTreeSet1::const_iterator::operator++() {
  ++Held<ConstPosition>(m_position);
  return *this;
}
BTreeSet1::const_iterator BTreeSet1::const_iterator::operator++(int) {
  const_iterator before(*this);
  ++Held<ConstPosition>(m_position);
  return before;
}
bool BTreeSet1::const_iterator::operator==(const const_iterator& other) const {
  return Held<ConstPosition>(m_position) == Held<ConstPosition>(other.m_position);
}
bool BTreeSet1::const_iterator::operator!=(const const_iterator& other) const {
  return !(*this == other);
}

// m_tree is only bytes until the tree is built in it; the assert stops the build if a changed tree
// no longer fits.
BTreeSet1::BTreeSet1() {
  static_assert(sizeof(Tree) <= sizeof(m_tree) && alignof(Tree) <= alignof(BTreeSet1),
                "the tree fits in the set");
  ::new (m_tree) Tree();
}
BTreeSet1::~BTreeSet1() { Held<Tree>(m_tree).~Tree(); }

void BTreeSet1::clear() { Held<Tree>(m_tree).clear(); }
// The tree's insert takes a key and a value, so the set passes a default-made value. A record that
// differs from a stored one only in its spare bit counts as present: the result is false and the
// stored bit stays.
std::pair<BTreeSet1::iterator, bool> BTreeSet1::insert(const X01X02X03Struct& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).insert(key, Tree::data_type()));
}
bool BTreeSet1::erase_one(const X01X02X03Struct& key) { return Held<Tree>(m_tree).erase_one(key); }

// With end positions 50 and 100 in block 3 and 10 in block 4, the key (60, 3) gives 100 in block
// 3, but (101, 3) gives 10 in block 4. A caller interested in one block must therefore check both
// end() and BlockID(). The key (0, 4) finds the first record of block 4.
BTreeSet1::iterator BTreeSet1::lower_bound(const X01X02X03Struct& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeSet1::const_iterator BTreeSet1::lower_bound(const X01X02X03Struct& key) const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeSet1::iterator BTreeSet1::begin() { return Wrap<iterator>(Held<Tree>(m_tree).begin()); }
BTreeSet1::const_iterator BTreeSet1::begin() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).begin());
}
BTreeSet1::iterator BTreeSet1::end() { return Wrap<iterator>(Held<Tree>(m_tree).end()); }
BTreeSet1::const_iterator BTreeSet1::end() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).end());
}

// The reference points into m_tree, so it must not outlive the set.
const BTreeSet1::tree_stats& BTreeSet1::get_stats() const {
  return Held<Tree>(m_tree).get_stats();
}
