// stx::btree_map: an ordered map on stx::btree with unique keys.
//
// Owns its tree and so every node; keys and data are copied in by value. The
// value type seen through an iterator's operator* is std::pair<Key, Data>, a
// copy; iterator::data() reaches the data stored in the leaf, which may be
// changed in place (keys never are). Every insert, erase_one or clear
// invalidates positions and references taken before it.
#pragma once

#include <utility>

#include "stx_revert/stx/btree.h"

namespace stx {

template <typename Key, typename Data, typename Compare, typename Traits>
class btree_map {
 public:
  typedef Key key_type;
  typedef Data data_type;
  typedef std::pair<Key, Data> value_type;
  typedef Compare key_compare;
  typedef Traits traits;
  typedef btree<Key, Data, value_type, Compare, Traits, false> btree_impl;
  typedef typename btree_impl::iterator iterator;
  typedef typename btree_impl::const_iterator const_iterator;
  typedef typename btree_impl::stats_type tree_stats;

  btree_map() = default;
  explicit btree_map(const key_compare& kcf) : m_tree(kcf) {}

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

  // A present key keeps its data; the flag tells whether (key, data) went in.
  std::pair<iterator, bool> insert(const key_type& key, const data_type& data) {
    return m_tree.insert(key, data);
  }
  bool erase_one(const key_type& key) { return m_tree.erase_one(key); }

 private:
  template <typename Tree>
  friend struct btree_test_access;
  btree_impl m_tree;
};

}  // namespace stx
