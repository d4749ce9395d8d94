// stx::btree_set: an ordered set on stx::btree with unique keys.
//
// Owns its tree and so every node; keys are copied in by value and never
// changed in place. An iterator's operator* yields a copy of the key. Every
// insert, erase_one or clear invalidates positions taken before it.
#pragma once

#include <utility>

#include "stx_revert/stx/btree.h"

namespace stx {

template <typename Key, typename Compare, typename Traits>
class btree_set {
 public:
  // The tree's data type for a set: one byte, never stored with meaning or read.
  struct empty_struct {};
  static_assert(sizeof(empty_struct) == 1, "empty_struct is one byte");

  typedef Key key_type;
  typedef Key value_type;
  typedef Compare key_compare;
  typedef Traits traits;
  typedef btree<Key, empty_struct, Key, Compare, Traits, false> btree_impl;
  typedef typename btree_impl::iterator iterator;
  typedef typename btree_impl::const_iterator const_iterator;
  typedef typename btree_impl::stats_type tree_stats;

  btree_set() = default;
  explicit btree_set(const key_compare& kcf) : m_tree(kcf) {}

  void clear() { m_tree.clear(); }
  iterator begin() { return m_tree.begin(); }
  iterator end() { return m_tree.end(); }
  const_iterator begin() const { return m_tree.begin(); }
  const_iterator end() const { return m_tree.end(); }

  std::size_t size() const { return m_tree.size(); }
  bool empty() const { return m_tree.empty(); }
  const tree_stats& get_stats() const { return m_tree.get_stats(); }

  iterator find(const key_type& key) { return m_tree.find(key); }
  const_iterator find(const key_type& key) const { return m_tree.find(key); }
  iterator lower_bound(const key_type& key) { return m_tree.lower_bound(key); }
  const_iterator lower_bound(const key_type& key) const { return m_tree.lower_bound(key); }

  std::pair<iterator, bool> insert(const key_type& key) {
    return m_tree.insert(key, empty_struct());
  }
  bool erase_one(const key_type& key) { return m_tree.erase_one(key); }

 private:
  template <typename Tree>
  friend struct btree_test_access;
  btree_impl m_tree;
};

}  // namespace stx
