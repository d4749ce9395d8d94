// BTreeMap1: an ordered map from unsigned 32-bit keys to X01X03Struct records,
// held in a B+ tree of 21 entries per leaf and 130 keys per inner node.
//
// Owns every node of its tree; keys and values are copied in by value. The
// object holds the tree itself at its start: root, head leaf and tail leaf
// (null while the map has no node), then the statistics (tree_stats, live) and
// the empty order object. Nodes come from the global operator new; its
// exception reaches the caller.
//
// A position (iterator, const_iterator) holds at its start the tree's position:
// the leaf, a 16-bit slot and a cached copy of the item (key and value), zero
// in every position the map returns. operator* refreshes the cache with the
// key, bytes 0-8 and the six 44-bit fields, so the spare top bits of the six
// groups read zero there; data() is the value stored in the leaf, every byte.
// Positions own nothing and stay valid until the next insert, erase_one or
// clear. Nothing is checked: the caller never dereferences end() or calls
// data() there, and never steps end() of a map without nodes. One thread at a
// time per map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Dorvel/DorvelApi.h"
#include "Dorvel/X01X03Struct.h"

class DORVEL_API BTreeMap1 {
 public:
  typedef std::pair<unsigned int, X01X03Struct> value_type;

  // The tree's counts, in this order; node sizes and slot counts.
  struct DORVEL_API tree_stats {
    std::uint32_t itemcount = 0;
    std::uint32_t leaves = 0;
    std::uint32_t innernodes = 0;

    static const std::uint16_t leafslots;   // 21
    static const std::uint16_t innerslots;  // 130

    std::size_t leaf_size() const;   // bytes of one leaf node
    std::size_t inner_size() const;  // bytes of one inner node
    std::uint32_t nodes() const;     // leaves + inner nodes
    // Items / (leaves * leafslots); 0.0 without leaves.
    double avgfill_leaves() const;
  };

  class DORVEL_API iterator {
   public:
    // Copies the tree position stored at the address; the map's own
    // operations build their results this way.
    explicit iterator(void* treePosition);
    iterator(const iterator& other);
    iterator& operator=(const iterator& other);

    value_type& operator*() const;  // the cache, refreshed
    value_type* operator->() const;
    X01X03Struct& data() const;  // the value in the leaf, not a copy
    iterator& operator++();
    iterator operator++(int);  // returns the position before the step
    // Leaf and slot; the caches play no part.
    bool operator==(const iterator& other) const;
    bool operator!=(const iterator& other) const;

   private:
    alignas(8) unsigned char m_position[72];
  };

  // The same as iterator, reading only.
  class DORVEL_API const_iterator {
   public:
    explicit const_iterator(const void* treePosition);
    const_iterator(const const_iterator& other);
    const_iterator& operator=(const const_iterator& other);

    const value_type& operator*() const;
    const value_type* operator->() const;
    const X01X03Struct& data() const;
    const_iterator& operator++();
    const_iterator operator++(int);
    bool operator==(const const_iterator& other) const;
    bool operator!=(const const_iterator& other) const;

   private:
    alignas(8) unsigned char m_position[72];
  };

  BTreeMap1();  // empty, no node
  ~BTreeMap1();
  BTreeMap1(const BTreeMap1&) = delete;
  BTreeMap1& operator=(const BTreeMap1&) = delete;

  // Frees every node; the map is then as constructed and takes items again.
  void clear();
  // The item's position, and true when it went in; false when the key is
  // stored, whose value stays as it is.
  std::pair<iterator, bool> insert(const unsigned int& key, const X01X03Struct& value);
  // True when the key's item was removed.
  bool erase_one(const unsigned int& key);

  // The key's item, else end().
  iterator find(const unsigned int& key);
  const_iterator find(const unsigned int& key) const;
  // The first item whose key is not less than key, else end().
  iterator lower_bound(const unsigned int& key);
  const_iterator lower_bound(const unsigned int& key) const;
  iterator begin();
  const_iterator begin() const;
  iterator end();
  const_iterator end() const;

  // Follows every later change of the map.
  const tree_stats& get_stats() const;

 private:
  // The tree: three pointers, the statistics and the order object.
  alignas(void*) unsigned char m_tree[4 * sizeof(void*) + sizeof(tree_stats)];
};
