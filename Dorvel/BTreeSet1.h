// BTreeSet1: an ordered set of X01X02X03Struct records under X01X02X03Cmp, held
// in a B+ tree of 103 entries per leaf and 80 keys per inner node.
//
// Owns every node of its tree; records are copied in by value and never
// changed in place. The object holds the tree itself at its start: root, head
// leaf and tail leaf (null while the set has no node), then the statistics
// (tree_stats, live) and the empty order object. Nodes come from the global
// operator new; its exception reaches the caller.
//
// A position (iterator, const_iterator) holds at its start the tree's position:
// the leaf, a 16-bit slot and a cached copy of the element, zero in every
// position the set returns; operator* refreshes the cache and returns it.
// Positions own nothing and stay valid until the next insert, erase_one or
// clear. Nothing is checked: the caller never dereferences end() and never
// steps end() of a set without nodes. One thread at a time per set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Dorvel/DorvelApi.h"
#include "Dorvel/X01X02X03Struct.h"

class DORVEL_API BTreeSet1 {
 public:
  // The tree's counts, in this order; node sizes and slot counts.
  struct DORVEL_API tree_stats {
    std::uint32_t itemcount = 0;
    std::uint32_t leaves = 0;
    std::uint32_t innernodes = 0;

    static const std::uint16_t leafslots;   // 103
    static const std::uint16_t innerslots;  // 80

    std::size_t leaf_size() const;   // bytes of one leaf node
    std::size_t inner_size() const;  // bytes of one inner node
    std::uint32_t nodes() const;     // leaves + inner nodes
    // Items / (leaves * leafslots); 0.0 without leaves.
    double avgfill_leaves() const;
  };

  class DORVEL_API iterator {
   public:
    // Copies the tree position stored at the address; the set's own
    // operations build their results this way.
    explicit iterator(void* treePosition);
    iterator(const iterator& other);
    iterator& operator=(const iterator& other);

    X01X02X03Struct& operator*() const;  // the cache, refreshed
    X01X02X03Struct* operator->() const;
    iterator& operator++();
    iterator operator++(int);  // returns the position before the step
    // Leaf and slot; the caches play no part.
    bool operator==(const iterator& other) const;
    bool operator!=(const iterator& other) const;

   private:
    alignas(8) unsigned char m_position[32];
  };

  // The same as iterator, reading only.
  class DORVEL_API const_iterator {
   public:
    explicit const_iterator(const void* treePosition);
    const_iterator(const const_iterator& other);
    const_iterator& operator=(const const_iterator& other);

    const X01X02X03Struct& operator*() const;
    const X01X02X03Struct* operator->() const;
    const_iterator& operator++();
    const_iterator operator++(int);
    bool operator==(const const_iterator& other) const;
    bool operator!=(const const_iterator& other) const;

   private:
    alignas(8) unsigned char m_position[32];
  };

  BTreeSet1();  // empty, no node
  ~BTreeSet1();
  BTreeSet1(const BTreeSet1&) = delete;
  BTreeSet1& operator=(const BTreeSet1&) = delete;

  // Frees every node; the set is then as constructed and takes items again.
  void clear();
  // The element's position, and true when it went in; false when an equal
  // element (same block id and end position) is stored, which stays as it is.
  std::pair<iterator, bool> insert(const X01X02X03Struct& key);
  // True when an equal element was removed.
  bool erase_one(const X01X02X03Struct& key);

  // The first element that does not come before key, else end().
  iterator lower_bound(const X01X02X03Struct& key);
  const_iterator lower_bound(const X01X02X03Struct& key) const;
  iterator begin();
  const_iterator begin() const;
  iterator end();
  const_iterator end() const;

  // Follows every later change of the set.
  const tree_stats& get_stats() const;

 private:
  // The tree: three pointers, the statistics and the order object.
  alignas(void*) unsigned char m_tree[4 * sizeof(void*) + sizeof(tree_stats)];
};
