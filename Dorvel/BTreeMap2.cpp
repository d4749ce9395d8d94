/*
 * Runs an ordered map with unsigned 64-bit keys by passing each operation to a B+ tree that lives
 * in the object's own bytes. A lookup goes through Held to the typed tree and comes back through
 * Wrap, which copies the tree's position into the returned iterator. The iterator's methods then
 * work on that copy, without going back to the map object.
 */
#include "Dorvel/BTreeMap2.h"

#include "Dorvel/DorvelTrees.h"

using dorvel::Held;
using dorvel::Wrap;

namespace {
typedef Map2Tree Tree;
typedef Tree::iterator Position;
typedef Tree::const_iterator ConstPosition;
}  // namespace

const std::uint16_t BTreeMap2::tree_stats::leafslots = traits_X02X03::leafslots;
const std::uint16_t BTreeMap2::tree_stats::innerslots = traits_X02X03::innerslots;

// The size is fixed by the platform and does not depend on the counts: on i386 both node kinds
// take 1040 bytes, and wider pointers can change that.
std::size_t BTreeMap2::tree_stats::leaf_size() const { return sizeof(Tree::leaf_node); }
std::size_t BTreeMap2::tree_stats::inner_size() const { return sizeof(Tree::inner_node); }
std::uint32_t BTreeMap2::tree_stats::nodes() const { return leaves + innernodes; }
// For example, 114 items in 3 leaves give 114 / (3 * 57), about 0.67.
double BTreeMap2::tree_stats::avgfill_leaves() const { return dorvel::AverageFill(*this); }

BTreeMap2::iterator::iterator(void* treePosition) {
  static_assert(sizeof(Position) <= sizeof(m_position) && alignof(Position) <= alignof(iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<Position>(m_position, treePosition);
}
BTreeMap2::iterator::iterator(const iterator& other) {
  dorvel::PlacePosition<Position>(m_position, other.m_position);
}
// Both sides already hold a live position, so this assigns; the copy constructor instead has to
// build one in bytes that hold none yet.
BTreeMap2::iterator& BTreeMap2::iterator::operator=(const iterator& other) {
  Held<Position>(m_position) = Held<Position>(other.m_position);
  return *this;
}
BTreeMap2::value_type& BTreeMap2::iterator::operator*() const { return *Held<Position>(m_position); }
BTreeMap2::value_type* BTreeMap2::iterator::operator->() const {
  return Held<Position>(m_position).operator->();
}
// Refers to the value inside the leaf, so a write through it changes the map without another
// insert. The key cannot be changed this way.
X02X03Struct& BTreeMap2::iterator::data() const { return Held<Position>(m_position).data(); }
BTreeMap2::iterator& BTreeMap2::iterator::operator++() {
  ++Held<Position>(m_position);
  return *this;
}
// The copy is taken before the step, so the caller still gets the old item. Loops do better with
// ++it, which does not copy the position and the record in it.
BTreeMap2::iterator BTreeMap2::iterator::operator++(int) {
  iterator before(*this);
  ++Held<Position>(m_position);
  return before;
}
bool BTreeMap2::iterator::operator==(const iterator& other) const {
  return Held<Position>(m_position) == Held<Position>(other.m_position);
}
bool BTreeMap2::iterator::operator!=(const iterator& other) const { return !(*this == other); }

BTreeMap2::const_iterator::const_iterator(const void* treePosition) {
  static_assert(sizeof(ConstPosition) <= sizeof(m_position) &&
                    alignof(ConstPosition) <= alignof(const_iterator),
                "the tree position fits in the iterator");
  dorvel::PlacePosition<ConstPosition>(m_position, treePosition);
}
BTreeMap2::const_iterator::const_iterator(const const_iterator& other) {
  dorvel::PlacePosition<ConstPosition>(m_position, other.m_position);
}
BTreeMap2::const_iterator& BTreeMap2::const_iterator::operator=(const const_iterator& other) {
  Held<ConstPosition>(m_position) = Held<ConstPosition>(other.m_position);
  return *this;
}
const BTreeMap2::value_type& BTreeMap2::const_iterator::operator*() const {
  return *Held<ConstPosition>(m_position);
}
const BTreeMap2::value_type* BTreeMap2::const_iterator::operator->() const {
  return Held<ConstPosition>(m_position).operator->();
}
const X02X03Struct& BTreeMap2::const_iterator::data() const {
  return Held<ConstPosition>(m_position).data();
}
BTreeMap2::const_iterator& BTreeMap2::const_iterator::operator++() {
  ++Held<ConstPosition>(m_position);
  return *this;
}
BTreeMap2::const_iterator BTreeMap2::const_iterator::operator++(int) {
  const_iterator before(*this);
  ++Held<ConstPosition>(m_position);
  return before;
}
bool BTreeMap2::const_iterator::operator==(const const_iterator& other) const {
  return Held<ConstPosition>(m_position) == Held<ConstPosition>(other.m_position);
}
bool BTreeMap2::const_iterator::operator!=(const const_iterator& other) const {
  return !(*this == other);
}

BTreeMap2::BTreeMap2() {
  static_assert(sizeof(Tree) <= sizeof(m_tree) && alignof(Tree) <= alignof(BTreeMap2),
                "the tree fits in the map");
  ::new (m_tree) Tree();
}
BTreeMap2::~BTreeMap2() { Held<Tree>(m_tree).~Tree(); }

void BTreeMap2::clear() { Held<Tree>(m_tree).clear(); }
// When the key is already stored, the pair holds that item's position and false, and value goes
// unused; to replace the stored value, write through data().
std::pair<BTreeMap2::iterator, bool> BTreeMap2::insert(const unsigned long long& key, const X02X03Struct& value) {
  return Wrap<iterator>(Held<Tree>(m_tree).insert(key, value));
}
bool BTreeMap2::erase_one(const unsigned long long& key) { return Held<Tree>(m_tree).erase_one(key); }

BTreeMap2::iterator BTreeMap2::find(const unsigned long long& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).find(key));
}
// On a const map Held yields a const tree, whose find returns a ConstPosition, the type
// const_iterator stores.
BTreeMap2::const_iterator BTreeMap2::find(const unsigned long long& key) const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).find(key));
}
// With keys 10, 20 and 30, lower_bound(20) gives 20, lower_bound(21) gives 30 and lower_bound(31)
// gives end(), whereas find(21) gives end().
BTreeMap2::iterator BTreeMap2::lower_bound(const unsigned long long& key) {
  return Wrap<iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeMap2::const_iterator BTreeMap2::lower_bound(const unsigned long long& key) const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).lower_bound(key));
}
BTreeMap2::iterator BTreeMap2::begin() { return Wrap<iterator>(Held<Tree>(m_tree).begin()); }
BTreeMap2::const_iterator BTreeMap2::begin() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).begin());
}
// Call this again after an insert or erase_one; an end position kept from before is stale.
BTreeMap2::iterator BTreeMap2::end() { return Wrap<iterator>(Held<Tree>(m_tree).end()); }
BTreeMap2::const_iterator BTreeMap2::end() const {
  return Wrap<const_iterator>(Held<Tree>(m_tree).end());
}

const BTreeMap2::tree_stats& BTreeMap2::get_stats() const { return Held<Tree>(m_tree).get_stats(); }
