/*
 * Forwards calls on the map and its positions to a tree object built by placement new inside a
 * plain byte array, so users of the header never meet the tree template. Held turns those bytes
 * back into the typed object, and Wrap copies each position the tree returns into an iterator's
 * own bytes. Construction has to come first and destruction last, since the map's methods in
 * between take for granted that the tree is there.
 */
#include "Dorvel/BTreeMap1.h"

#include "Dorvel/DorvelTrees.h"

using dorvel::Held;
using dorvel::Wrap;

namespace {
typedef Map1Tree Tree;
typedef Tree::iterator Position;
typedef Tree::const_iterator ConstPosition;
}  // namespace

// Both are compile-time constants, so they are set before the constructor of any static object
// runs. With 130 keys an inner node has 131 children, so one inner node directly above the leaves
// spans at most 131 * 21 = 2751 items.
const std::uint16_t BTreeMap1::tree_stats::leafslots = traits_X01X03::leafslots;
const std::uint16_t BTreeMap1::tree_stats::innerslots = traits_X01X03::innerslots;

std::size_t BTreeMap1::tree_stats::leaf_size() const { return sizeof(Tree::leaf_node); }
std::size_t BTreeMap1::tree_stats::inner_size() const { return sizeof(Tree::inner_node); }
std::uint32_t BTreeMap1::tree_stats::nodes() const { return leaves + innernodes; }
double BTreeMap1::tree_stats::avgfill_leaves() const { return dorvel::AverageFill(*this); }

// The address must hold a Position of this map's tree: void* accepts anything, so a ConstPosition
// passed here would compile and be read as the wrong type. The copy is made at once because Wrap
// passes the address of its own parameter, which is gone after it returns.
BTreeMap1::iterator::iterator(void* treePosition) {
  static_assert(sizeof(Position) <= sizeof(m_position) && alignof(Position) <= alignof(iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<Position>(m_position, treePosition);
}
BTreeMap1::iterator::iterator(const iterator& other) {
  dorvel::PlacePosition<Position>(m_position, other.m_position);
}
BTreeMap1::iterator& BTreeMap1::iterator::operator=(const iterator& other) {
  Held<Position>(m_position) = Held<Position>(other.m_position);
  return *this;
}
// Writing through the result changes only the copy inside this iterator; data() reaches the stored
// value. The reference ends with the iterator. A record copied from here into another map loses
// its spare bits, while one copied from data() keeps them.
BTreeMap1::value_type& BTreeMap1::iterator::operator*() const { return *Held<Position>(m_position); }
BTreeMap1::value_type* BTreeMap1::iterator::operator->() const {
  return Held<Position>(m_position).operator->();
}
X01X03Struct& BTreeMap1::iterator::data() const { return Held<Position>(m_position).data(); }
BTreeMap1::iterator& BTreeMap1::iterator::operator++() {
  ++Held<Position>(m_position);
  return *this;
}
BTreeMap1::iterator BTreeMap1::iterator::operator++(int) {
  iterator before(*this);
  ++Held<Position>(m_position);
  return before;
}
bool BTreeMap1::iterator::operator==(const iterator& other) const {
  return Held<Position>(m_position) == Held<Position>(other.m_position);
}
bool BTreeMap1::iterator::operator!=(const iterator& other) const { return !(*this == other); }

BTreeMap1::const_iterator::const_iterator(const void* treePosition) {
  static_assert(sizeof(ConstPosition) <= sizeof(m_position) &&
                    alignof(ConstPosition) <= alignof(const_iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<ConstPosition>(m_position, treePosition);
}
BTreeMap1::const_iterator::const_iterator(const const_iterator& other) {
  dorvel::PlacePosition<ConstPosition>(m_position, other.m_position);
}
BTreeMap1::const_iterator& BTreeMap1::const_iterator::operator=(const const_iterator& other) {
  Held<ConstPosition>(m_position) = Held<ConstPosition>(other.m_position);
  return *this;
}
const BTreeMap1::value_type& BTreeMap1::const_iterator::operator*() const {
  return *Held<ConstPosition>(m_position);
}
const BTreeMap1::value_type* BTreeMap1::const_iterator::operator->() const {
  return Held<ConstPosition>(m_position).operator->();
}
const X01X03Struct& BTreeMap1::const_iterator::data() const {
  return Held<ConstPosition>(m_position).data();
}
BTreeMap1::const_iterator& BTreeMap1::const_iterator::operator++() {
  ++Held<ConstPosition>(m_position);
  return *this;
}
BTreeMap1::const_iterator BTreeMap1::const_iterator::operator++(int) {
  const_iterator before(*this);
  ++Held<ConstPosition>(m_position);
  return before;
}
bool BTreeMap1::const_iterator::operator==(const const_iterator& other) const {
  return Held<ConstPosition>(m_position) == Held<ConstPosition>(other.m_position);
}
bool BTreeMap1::const_iterator::operator!=(const const_iterator& other) const {
  return !(*this == other);
}

BTreeMap1::BTreeMap1() {
  static_assert(sizeof(Tree) <= sizeof(m_tree) && alignof(Tree) <= alignof(BTreeMap1),
                "the tree fits in the map");
  ::new (m_tree) Tree();
}
// A byte array has no destructor of its own, so the tree must be ended by hand for its nodes to be
// freed.
BTreeMap1::~BTreeMap1() { Held<Tree>(m_tree).~Tree(); }

void BTreeMap1::clear() { Held<Tree>(m_tree).clear(); }
std::pair<BTreeMap1::iterator, bool> BTreeMap1::insert(const unsigned int& key, const X01X03Struct& value) {
  return Wrap<iterator>(Held<Tree>(m_tree).insert(key, value));
}
// After a removal a loop has to search again: with keys 3, 5 and 9, erasing 5 and then calling
// lower_bound(5) gives 9.
bool BTreeMap1::erase_one(const unsigned int& key) { return Held<Tree>(m_tree).erase_one(key); }

BTreeMap1::iterator BTreeMap1::find(const unsigned int& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).find(key));
}
BTreeMap1::const_iterator BTreeMap1::find(const unsigned int& key) const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).find(key));
}
BTreeMap1::iterator BTreeMap1::lower_bound(const unsigned int& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeMap1::const_iterator BTreeMap1::lower_bound(const unsigned int& key) const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeMap1::iterator BTreeMap1::begin() { return Wrap<iterator>(Held<Tree>(m_tree).begin()); }
BTreeMap1::const_iterator BTreeMap1::begin() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).begin());
}
BTreeMap1::iterator BTreeMap1::end() { return Wrap<iterator>(Held<Tree>(m_tree).end()); }
BTreeMap1::const_iterator BTreeMap1::end() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).end());
}

// Needs no conversion, as the traits name tree_stats as the tree's own statistics type. Copy the
// result to keep a snapshot.
const BTreeMap1::tree_stats& BTreeMap1::get_stats() const { return Held<Tree>(m_tree).get_stats(); }
