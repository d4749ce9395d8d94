// stx::btree: an in-memory B+ tree whose full leaves lend entries to a sibling
// before they split.
//
// Entries live in the leaves, which are chained in key order; inner nodes hold
// exact separators (separator i is the largest key in the subtree of child i).
// Nodes have fixed slot counts given by the Traits type (Traits::leafslots,
// Traits::innerslots) and come from the global operator new; the tree owns every
// node and frees them in clear() and in its destructor. A key occurs at most once.
//
// Insertion into a full leaf first moves entries to the previous leaf under the
// same parent (as many as it has room for, up to the new key's slot), else moves
// exactly one entry to the next leaf under the same parent, and splits only when
// neither can take them. A full inner node always splits. Erasure repairs a node
// that falls under half of its slots by shifting entries from, or merging with,
// an adjacent sibling of the same parent. Erasing the last entry keeps the root
// leaf, empty.
//
// Positions (iterators) are a leaf, a 16-bit slot and a cached copy of the item;
// operator* refreshes the cache, data() reaches the stored data in the leaf.
// Any insert, erase_one or clear invalidates every position and every reference
// into the tree. No operation reports an error; a failed node allocation
// propagates the allocator's exception. Not thread-safe: the owner serialises.
//
// Besides the slot counts, a Traits type may choose two things; without them
// the tree is as described above:
//   typedef ... stats_type;  the statistics object the tree keeps and
//       get_stats() returns: it holds the unsigned 32-bit counts itemcount,
//       leaves and innernodes, starts at zero and is assignable. Default: the
//       tree's own tree_stats.
//   static void load_value(value_type& cache, const key_type& key,
//                          const data_type& data);
//       how operator* fills a position's cached item from an entry. Default:
//       the whole key and data. Entries inside the tree always move whole.
//
// This header depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace stx {

// Defined only by test code that needs to look at the node structure.
template <typename Tree>
struct btree_test_access;

// Result flags of the erase step.
enum btree_result_flags {
  btree_ok = 0,
  btree_not_found = 1,       // the key was absent; nothing changed
  btree_update_lastkey = 2,  // the subtree's largest key changed to result.lastkey
  btree_fixmerge = 4,        // a merge left one of the parent's children empty
};

// The statistics type a Traits type chooses, else Default.
template <typename Traits, typename Default>
struct btree_stats_choice {
  typedef Default type;
};
template <typename Traits, typename Default>
  requires requires { typename Traits::stats_type; }
struct btree_stats_choice<Traits, Default> {
  typedef typename Traits::stats_type type;
};

template <typename Key, typename Data, typename Value, typename Compare, typename Traits,
          bool Duplicates>
class btree {
 public:
  typedef Key key_type;
  typedef Data data_type;
  typedef Value value_type;
  typedef Compare key_compare;
  typedef Traits traits;
  typedef btree<Key, Data, Value, Compare, Traits, Duplicates> btree_self;

  static constexpr bool allow_duplicates = Duplicates;
  static constexpr std::uint16_t leafslotmax = Traits::leafslots;
  static constexpr std::uint16_t innerslotmax = Traits::innerslots;
  static constexpr std::uint16_t minleafslots = leafslotmax / 2;
  static constexpr std::uint16_t mininnerslots = innerslotmax / 2;

  static_assert(!Duplicates, "this tree keeps every key at most once");
  static_assert(Traits::leafslots >= 4 && Traits::leafslots <= 32767,
                "leaf slot count out of range");
  static_assert(Traits::innerslots >= 4 && Traits::innerslots <= 32767,
                "inner slot count out of range");

  // Common head of both node kinds.
  struct node {
    std::uint16_t level;    // 0 for a leaf; one above the children for an inner node
    std::uint16_t slotuse;  // used key slots
    bool isleafnode() const { return level == 0; }
  };

  struct inner_node : node {
    key_type slotkey[innerslotmax];
    node* childid[innerslotmax + 1];
    bool isfull() const { return this->slotuse == innerslotmax; }
  };

  struct leaf_node : node {
    leaf_node* prevleaf;
    leaf_node* nextleaf;
    key_type slotkey[leafslotmax];
    data_type slotdata[leafslotmax];
    bool isfull() const { return this->slotuse == leafslotmax; }
  };

  // The tree's statistics; the three counts follow every change of the tree.
  struct tree_stats {
    std::uint32_t itemcount = 0;
    std::uint32_t leaves = 0;
    std::uint32_t innernodes = 0;

    static constexpr std::uint16_t leafslots = Traits::leafslots;
    static constexpr std::uint16_t innerslots = Traits::innerslots;

    std::size_t leaf_size() const { return sizeof(leaf_node); }
    std::size_t inner_size() const { return sizeof(inner_node); }
    std::uint32_t nodes() const { return leaves + innernodes; }
    // Mean fill of the leaves, 0.0 without leaves.
    double avgfill_leaves() const {
      if (leaves == 0) return 0.0;
      const std::uint32_t capacity = leaves * static_cast<std::uint32_t>(leafslots);
      return static_cast<double>(itemcount) / static_cast<double>(capacity);
    }
  };

  typedef typename btree_stats_choice<Traits, tree_stats>::type stats_type;

  class const_iterator;

  // A position: a leaf and a slot in it, with a cached copy of the item there.
  class iterator {
   public:
    iterator() : currnode(nullptr), currslot(0), temp_value() {}
    iterator(leaf_node* l, std::uint16_t s) : currnode(l), currslot(s), temp_value() {}

    // Copies the item at the position into the cache and returns the cache.
    value_type& operator*() const {
      load_value(temp_value, currnode->slotkey[currslot], currnode->slotdata[currslot]);
      return temp_value;
    }
    value_type* operator->() const { return &operator*(); }

    const key_type& key() const { return currnode->slotkey[currslot]; }
    // The data stored in the leaf (not a copy); may be changed in place.
    data_type& data() const { return currnode->slotdata[currslot]; }

    iterator& operator++() {
      step(currnode, currslot);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      step(currnode, currslot);
      return old;
    }
    bool operator==(const iterator& x) const {
      return currnode == x.currnode && currslot == x.currslot;
    }
    bool operator!=(const iterator& x) const { return !(*this == x); }

   private:
    friend class btree;
    friend class const_iterator;
    leaf_node* currnode;
    std::uint16_t currslot;
    mutable value_type temp_value;
  };

  // A read-only position; same content and stepping as iterator.
  class const_iterator {
   public:
    const_iterator() : currnode(nullptr), currslot(0), temp_value() {}
    const_iterator(const leaf_node* l, std::uint16_t s) : currnode(l), currslot(s), temp_value() {}
    const_iterator(const iterator& it)  // NOLINT: implicit like a pointer conversion
        : currnode(it.currnode), currslot(it.currslot), temp_value(it.temp_value) {}

    const value_type& operator*() const {
      load_value(temp_value, currnode->slotkey[currslot], currnode->slotdata[currslot]);
      return temp_value;
    }
    const value_type* operator->() const { return &operator*(); }

    const key_type& key() const { return currnode->slotkey[currslot]; }
    const data_type& data() const { return currnode->slotdata[currslot]; }

    const_iterator& operator++() {
      step(currnode, currslot);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      step(currnode, currslot);
      return old;
    }
    bool operator==(const const_iterator& x) const {
      return currnode == x.currnode && currslot == x.currslot;
    }
    bool operator!=(const const_iterator& x) const { return !(*this == x); }

   private:
    friend class btree;
    const leaf_node* currnode;
    std::uint16_t currslot;
    mutable value_type temp_value;
  };

  btree() : m_root(nullptr), m_headleaf(nullptr), m_tailleaf(nullptr), m_stats(), m_key_less() {}
  explicit btree(const key_compare& kcf)
      : m_root(nullptr), m_headleaf(nullptr), m_tailleaf(nullptr), m_stats(), m_key_less(kcf) {}
  ~btree() { clear(); }
  btree(const btree&) = delete;
  btree& operator=(const btree&) = delete;

  // Frees every node; the tree is then as constructed.
  void clear() {
    if (m_root) {
      clear_recursive(m_root);
      free_node(m_root);
      m_root = nullptr;
      m_headleaf = m_tailleaf = nullptr;
      m_stats = stats_type();
    }
  }

  iterator begin() { return m_headleaf ? iterator(m_headleaf, 0) : iterator(); }
  iterator end() {
    return m_tailleaf ? iterator(m_tailleaf, m_tailleaf->slotuse) : iterator();
  }
  const_iterator begin() const {
    return m_headleaf ? const_iterator(m_headleaf, 0) : const_iterator();
  }
  const_iterator end() const {
    return m_tailleaf ? const_iterator(m_tailleaf, m_tailleaf->slotuse) : const_iterator();
  }

  std::size_t size() const { return m_stats.itemcount; }
  bool empty() const { return m_stats.itemcount == 0; }
  const stats_type& get_stats() const { return m_stats; }
  key_compare key_comp() const { return m_key_less; }

  iterator find(const key_type& key) {
    leaf_node* leaf = descend(key);
    if (!leaf) return end();
    const std::uint16_t slot = find_lower(leaf, key);
    return (slot < leaf->slotuse && key_equal(key, leaf->slotkey[slot])) ? iterator(leaf, slot)
                                                                          : end();
  }
  const_iterator find(const key_type& key) const {
    return const_cast<btree*>(this)->find(key);
  }

  iterator lower_bound(const key_type& key) {
    leaf_node* leaf = descend(key);
    if (!leaf) return end();
    return iterator(leaf, find_lower(leaf, key));
  }
  const_iterator lower_bound(const key_type& key) const {
    return const_cast<btree*>(this)->lower_bound(key);
  }

  // Inserts (key, data) unless the key is present. Returns the item's position
  // and whether it was inserted; a present key keeps its stored data.
  std::pair<iterator, bool> insert(const key_type& key, const data_type& data) {
    if (!m_root) m_root = m_headleaf = m_tailleaf = allocate_leaf();

    key_type newkey = key_type();
    node* newchild = nullptr;
    std::pair<iterator, bool> r = insert_descend(nullptr, 0, m_root, key, data, &newkey, &newchild);

    if (newchild) {
      inner_node* newroot = allocate_inner(static_cast<std::uint16_t>(m_root->level + 1));
      newroot->slotkey[0] = newkey;
      newroot->childid[0] = m_root;
      newroot->childid[1] = newchild;
      newroot->slotuse = 1;
      m_root = newroot;
    }
    if (r.second) ++m_stats.itemcount;
    return r;
  }

  // Removes the entry with the key; false when there is none.
  bool erase_one(const key_type& key) {
    if (!m_root) return false;
    result_t r = erase_one_descend(key, m_root, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    if (r.has(btree_not_found)) return false;
    --m_stats.itemcount;
    return true;
  }

 private:
  template <typename Tree>
  friend struct btree_test_access;

  struct result_t {
    int flags;
    key_type lastkey;
    explicit result_t(int f = btree_ok) : flags(f), lastkey() {}
    result_t(int f, const key_type& k) : flags(f), lastkey(k) {}
    bool has(int f) const { return (flags & f) != 0; }
    result_t& operator|=(const result_t& o) {
      flags |= o.flags;
      if (o.has(btree_update_lastkey)) lastkey = o.lastkey;
      return *this;
    }
  };

  static value_type make_value(const key_type& k, const data_type& d) {
    if constexpr (std::is_same_v<value_type, key_type>) {
      (void)d;
      return k;
    } else {
      return value_type(k, d);
    }
  }

  static void load_value(value_type& cache, const key_type& k, const data_type& d) {
    if constexpr (requires(value_type& c) { Traits::load_value(c, k, d); })
      Traits::load_value(cache, k, d);
    else
      cache = make_value(k, d);
  }

  template <typename Leaf>
  static void step(Leaf*& leaf, std::uint16_t& slot) {
    if (slot + 1 < leaf->slotuse) {
      ++slot;
    } else if (leaf->nextleaf) {
      leaf = leaf->nextleaf;
      slot = 0;
    } else {
      slot = leaf->slotuse;
    }
  }

  bool key_less(const key_type& a, const key_type& b) const { return m_key_less(a, b); }
  bool key_equal(const key_type& a, const key_type& b) const {
    return !m_key_less(a, b) && !m_key_less(b, a);
  }

  // The number of used keys of the node that are less than the key.
  template <typename NodeT>
  std::uint16_t find_lower(const NodeT* n, const key_type& key) const {
    std::uint16_t lo = 0, hi = n->slotuse;
    while (lo < hi) {
      const std::uint16_t mid = static_cast<std::uint16_t>((lo + hi) / 2);
      if (key_less(n->slotkey[mid], key))
        lo = static_cast<std::uint16_t>(mid + 1);
      else
        hi = mid;
    }
    return lo;
  }

  // The leaf a search for the key ends in; null without a root.
  leaf_node* descend(const key_type& key) const {
    node* n = m_root;
    if (!n) return nullptr;
    while (!n->isleafnode()) {
      const inner_node* inner = static_cast<const inner_node*>(n);
      n = inner->childid[find_lower(inner, key)];
    }
    return static_cast<leaf_node*>(n);
  }

  leaf_node* allocate_leaf() {
    leaf_node* n = ::new leaf_node;
    n->level = 0;
    n->slotuse = 0;
    n->prevleaf = n->nextleaf = nullptr;
    ++m_stats.leaves;
    return n;
  }

  inner_node* allocate_inner(std::uint16_t level) {
    inner_node* n = ::new inner_node;
    n->level = level;
    n->slotuse = 0;
    ++m_stats.innernodes;
    return n;
  }

  void free_node(node* n) {
    if (n->isleafnode()) {
      ::delete static_cast<leaf_node*>(n);
      --m_stats.leaves;
    } else {
      ::delete static_cast<inner_node*>(n);
      --m_stats.innernodes;
    }
  }

  // Frees every node below n, children before their parent; n itself stays.
  void clear_recursive(node* n) {
    if (n->isleafnode()) return;
    inner_node* inner = static_cast<inner_node*>(n);
    for (std::uint16_t i = 0; i <= inner->slotuse; ++i) {
      clear_recursive(inner->childid[i]);
      free_node(inner->childid[i]);
    }
  }

  // Insert step on node n, the child at parentslot of parent (null for the
  // root). When n splits, *splitkey and *splitnode receive the separator and
  // the new right sibling.
  std::pair<iterator, bool> insert_descend(inner_node* parent, std::uint16_t parentslot, node* n,
                                           const key_type& key, const data_type& data,
                                           key_type* splitkey, node** splitnode) {
    if (!n->isleafnode()) {
      inner_node* inner = static_cast<inner_node*>(n);
      std::uint16_t slot = find_lower(inner, key);

      key_type newkey = key_type();
      node* newchild = nullptr;
      std::pair<iterator, bool> r =
          insert_descend(inner, slot, inner->childid[slot], key, data, &newkey, &newchild);
      if (!newchild) return r;

      if (inner->isfull()) {
        split_inner_node(inner, splitkey, splitnode, slot);
        inner_node* right = static_cast<inner_node*>(*splitnode);
        if (slot == inner->slotuse + 1 && inner->slotuse < right->slotuse) {
          // The child that split sits at the cut: the left half takes the cut key
          // and the child's left part, the right half starts with the new child.
          inner->slotkey[inner->slotuse] = *splitkey;
          inner->childid[inner->slotuse + 1] = right->childid[0];
          inner->slotuse++;
          right->childid[0] = newchild;
          *splitkey = newkey;
          return r;
        }
        if (slot >= inner->slotuse + 1) {
          slot = static_cast<std::uint16_t>(slot - (inner->slotuse + 1));
          inner = right;
        }
      }
      for (std::uint16_t i = inner->slotuse; i > slot; --i) {
        inner->slotkey[i] = inner->slotkey[i - 1];
        inner->childid[i + 1] = inner->childid[i];
      }
      inner->slotkey[slot] = newkey;
      inner->childid[slot + 1] = newchild;
      inner->slotuse++;
      return r;
    }

    leaf_node* leaf = static_cast<leaf_node*>(n);
    std::uint16_t slot = find_lower(leaf, key);
    if (slot < leaf->slotuse && key_equal(key, leaf->slotkey[slot]))
      return std::pair<iterator, bool>(iterator(leaf, slot), false);

    leaf_node* target = leaf;
    bool shiftedright = false;
    bool split = false;
    if (leaf->isfull()) {
      leaf_node* prev = leaf->prevleaf;
      leaf_node* next = leaf->nextleaf;
      if (slot > 0 && parent && parentslot != 0 && prev && !prev->isfull()) {
        // Lend the smallest entries to the previous leaf; all are below the key.
        std::uint16_t cnt = static_cast<std::uint16_t>(leafslotmax - prev->slotuse);
        if (slot < cnt) cnt = slot;
        for (std::uint16_t i = 0; i < cnt; ++i) {
          prev->slotkey[prev->slotuse + i] = leaf->slotkey[i];
          prev->slotdata[prev->slotuse + i] = leaf->slotdata[i];
        }
        prev->slotuse = static_cast<std::uint16_t>(prev->slotuse + cnt);
        for (std::uint16_t i = cnt; i < leaf->slotuse; ++i) {
          leaf->slotkey[i - cnt] = leaf->slotkey[i];
          leaf->slotdata[i - cnt] = leaf->slotdata[i];
        }
        leaf->slotuse = static_cast<std::uint16_t>(leaf->slotuse - cnt);
        parent->slotkey[parentslot - 1] = prev->slotkey[prev->slotuse - 1];
        slot = static_cast<std::uint16_t>(slot - cnt);
      } else if (parent && parentslot < parent->slotuse && next && !next->isfull() &&
                 slot < leaf->slotuse) {
        // Lend the largest entry to the next leaf; it is above the key.
        for (std::uint16_t i = next->slotuse; i > 0; --i) {
          next->slotkey[i] = next->slotkey[i - 1];
          next->slotdata[i] = next->slotdata[i - 1];
        }
        next->slotkey[0] = leaf->slotkey[leaf->slotuse - 1];
        next->slotdata[0] = leaf->slotdata[leaf->slotuse - 1];
        next->slotuse++;
        leaf->slotuse--;
        parent->slotkey[parentslot] = leaf->slotkey[leaf->slotuse - 1];
        shiftedright = true;
      } else {
        split_leaf_node(leaf, splitnode);
        split = true;
        if (slot >= minleafslots) {
          target = static_cast<leaf_node*>(*splitnode);
          slot = static_cast<std::uint16_t>(slot - minleafslots);
        }
      }
    }

    for (std::uint16_t i = target->slotuse; i > slot; --i) {
      target->slotkey[i] = target->slotkey[i - 1];
      target->slotdata[i] = target->slotdata[i - 1];
    }
    target->slotkey[slot] = key;
    target->slotdata[slot] = data;
    target->slotuse++;

    if (shiftedright) parent->slotkey[parentslot] = leaf->slotkey[leaf->slotuse - 1];
    if (split) *splitkey = leaf->slotkey[leaf->slotuse - 1];
    return std::pair<iterator, bool>(iterator(target, slot), true);
  }

  // Moves the upper entries of a full leaf into a new leaf chained after it.
  void split_leaf_node(leaf_node* leaf, node** splitnode) {
    const std::uint16_t mid = minleafslots;
    leaf_node* newleaf = allocate_leaf();
    newleaf->slotuse = static_cast<std::uint16_t>(leaf->slotuse - mid);
    newleaf->nextleaf = leaf->nextleaf;
    if (newleaf->nextleaf)
      newleaf->nextleaf->prevleaf = newleaf;
    else
      m_tailleaf = newleaf;
    for (std::uint16_t i = mid; i < leaf->slotuse; ++i) {
      newleaf->slotkey[i - mid] = leaf->slotkey[i];
      newleaf->slotdata[i - mid] = leaf->slotdata[i];
    }
    leaf->slotuse = mid;
    leaf->nextleaf = newleaf;
    newleaf->prevleaf = leaf;
    *splitnode = newleaf;
  }

  // Splits a full inner node that must take a new child at addslot.
  void split_inner_node(inner_node* inner, key_type* splitkey, node** splitnode,
                        std::uint16_t addslot) {
    std::uint16_t mid = innerslotmax / 2;
    if (addslot <= mid && mid > innerslotmax - (mid + 1)) --mid;

    inner_node* newinner = allocate_inner(inner->level);
    newinner->slotuse = static_cast<std::uint16_t>(innerslotmax - (mid + 1));
    for (std::uint16_t i = mid + 1; i < innerslotmax; ++i)
      newinner->slotkey[i - (mid + 1)] = inner->slotkey[i];
    for (std::uint16_t i = mid + 1; i <= innerslotmax; ++i)
      newinner->childid[i - (mid + 1)] = inner->childid[i];
    inner->slotuse = mid;
    *splitkey = inner->slotkey[mid];
    *splitnode = newinner;
  }

  // Erase step on node curr, the child at parentslot of parent (null for the
  // root). left and right are curr's adjacent siblings under the same parent
  // (null where there is none); leftparent and rightparent the parent that
  // separates curr from each of them.
  result_t erase_one_descend(const key_type& key, node* curr, node* left, node* right,
                             inner_node* leftparent, inner_node* rightparent, inner_node* parent,
                             std::uint16_t parentslot) {
    if (curr->isleafnode()) {
      leaf_node* leaf = static_cast<leaf_node*>(curr);
      const std::uint16_t slot = find_lower(leaf, key);
      if (slot >= leaf->slotuse || !key_equal(key, leaf->slotkey[slot]))
        return result_t(btree_not_found);

      for (std::uint16_t i = slot + 1; i < leaf->slotuse; ++i) {
        leaf->slotkey[i - 1] = leaf->slotkey[i];
        leaf->slotdata[i - 1] = leaf->slotdata[i];
      }
      leaf->slotuse--;

      result_t myres(btree_ok);
      if (slot == leaf->slotuse && leaf->slotuse > 0) {
        const key_type& last = leaf->slotkey[leaf->slotuse - 1];
        if (parent && parentslot < parent->slotuse)
          parent->slotkey[parentslot] = last;
        else
          myres |= result_t(btree_update_lastkey, last);
      }

      if (parent && leaf->slotuse < minleafslots) {
        leaf_node* l = static_cast<leaf_node*>(left);
        leaf_node* r = static_cast<leaf_node*>(right);
        const bool lspare = l && l->slotuse > minleafslots;
        const bool rspare = r && r->slotuse > minleafslots;
        if (l && r) {
          if (!lspare && !rspare) {
            merge_leaves(l, leaf);
            myres |= result_t(btree_fixmerge);
          } else if (lspare && !rspare) {
            shift_right_leaf(l, leaf, leftparent, parentslot - 1);
          } else if (!lspare && rspare) {
            shift_left_leaf(leaf, r, rightparent, parentslot);
          } else if (l->slotuse <= r->slotuse) {
            shift_left_leaf(leaf, r, rightparent, parentslot);
          } else {
            shift_right_leaf(l, leaf, leftparent, parentslot - 1);
          }
        } else if (r) {
          if (rspare) {
            shift_left_leaf(leaf, r, rightparent, parentslot);
          } else {
            merge_leaves(leaf, r);
            myres |= result_t(btree_fixmerge);
          }
        } else if (l) {
          if (lspare) {
            shift_right_leaf(l, leaf, leftparent, parentslot - 1);
          } else {
            merge_leaves(l, leaf);
            myres |= result_t(btree_fixmerge);
          }
        }
      }
      return myres;
    }

    inner_node* inner = static_cast<inner_node*>(curr);
    const std::uint16_t slot = find_lower(inner, key);
    node* cl = slot > 0 ? inner->childid[slot - 1] : nullptr;
    node* cr = slot < inner->slotuse ? inner->childid[slot + 1] : nullptr;
    result_t r = erase_one_descend(key, inner->childid[slot], cl, cr, cl ? inner : nullptr,
                                   cr ? inner : nullptr, inner, slot);
    if (r.has(btree_not_found)) return r;

    result_t myres(btree_ok);
    if (r.has(btree_update_lastkey)) {
      if (parent && parentslot < parent->slotuse)
        parent->slotkey[parentslot] = r.lastkey;
      else
        myres |= result_t(btree_update_lastkey, r.lastkey);
    }

    if (r.has(btree_fixmerge)) {
      const std::uint16_t e = inner->childid[slot]->slotuse == 0 ? slot : slot + 1;
      free_node(inner->childid[e]);
      for (std::uint16_t i = e; i < inner->slotuse; ++i) {
        inner->slotkey[i - 1] = inner->slotkey[i];
        inner->childid[i] = inner->childid[i + 1];
      }
      inner->slotuse--;
      if (inner->level == 1 && e - 1 < inner->slotuse) {
        const leaf_node* c = static_cast<const leaf_node*>(inner->childid[e - 1]);
        inner->slotkey[e - 1] = c->slotkey[c->slotuse - 1];
      }
    }

    if (inner->slotuse < mininnerslots) {
      if (!parent) {
        if (inner->slotuse == 0) {
          // An inner root left with one child gives way to it.
          m_root = inner->childid[0];
          free_node(inner);
        }
        return myres;
      }
      inner_node* l = static_cast<inner_node*>(left);
      inner_node* rr = static_cast<inner_node*>(right);
      const bool lspare = l && l->slotuse > mininnerslots;
      const bool rspare = rr && rr->slotuse > mininnerslots;
      if (l && rr) {
        if (!lspare && !rspare) {
          merge_inner(l, inner, leftparent, parentslot - 1);
          myres |= result_t(btree_fixmerge);
        } else if (lspare && !rspare) {
          shift_right_inner(l, inner, leftparent, parentslot - 1);
        } else if (!lspare && rspare) {
          shift_left_inner(inner, rr, rightparent, parentslot);
        } else if (l->slotuse <= rr->slotuse) {
          shift_left_inner(inner, rr, rightparent, parentslot);
        } else {
          shift_right_inner(l, inner, leftparent, parentslot - 1);
        }
      } else if (rr) {
        if (rspare) {
          shift_left_inner(inner, rr, rightparent, parentslot);
        } else {
          merge_inner(inner, rr, rightparent, parentslot);
          myres |= result_t(btree_fixmerge);
        }
      } else if (l) {
        if (lspare) {
          shift_right_inner(l, inner, leftparent, parentslot - 1);
        } else {
          merge_inner(l, inner, leftparent, parentslot - 1);
          myres |= result_t(btree_fixmerge);
        }
      }
    }
    return myres;
  }

  // Appends right's entries to left and unchains right, which is left empty.
  void merge_leaves(leaf_node* left, leaf_node* right) {
    for (std::uint16_t i = 0; i < right->slotuse; ++i) {
      left->slotkey[left->slotuse + i] = right->slotkey[i];
      left->slotdata[left->slotuse + i] = right->slotdata[i];
    }
    left->slotuse = static_cast<std::uint16_t>(left->slotuse + right->slotuse);
    left->nextleaf = right->nextleaf;
    if (left->nextleaf)
      left->nextleaf->prevleaf = left;
    else
      m_tailleaf = left;
    right->slotuse = 0;
  }

  // Appends the parent's separator (key parentslot) and right's keys and
  // children to left; right is left without keys.
  void merge_inner(inner_node* left, inner_node* right, inner_node* parent,
                   std::uint16_t parentslot) {
    left->slotkey[left->slotuse] = parent->slotkey[parentslot];
    left->slotuse++;
    for (std::uint16_t i = 0; i < right->slotuse; ++i)
      left->slotkey[left->slotuse + i] = right->slotkey[i];
    for (std::uint16_t i = 0; i <= right->slotuse; ++i)
      left->childid[left->slotuse + i] = right->childid[i];
    left->slotuse = static_cast<std::uint16_t>(left->slotuse + right->slotuse);
    right->slotuse = 0;
  }

  // Moves half the difference of entries from right to left; key parentslot of
  // the parent separates the two.
  void shift_left_leaf(leaf_node* left, leaf_node* right, inner_node* parent,
                       std::uint16_t parentslot) {
    const std::uint16_t n = static_cast<std::uint16_t>((right->slotuse - left->slotuse) / 2);
    for (std::uint16_t i = 0; i < n; ++i) {
      left->slotkey[left->slotuse + i] = right->slotkey[i];
      left->slotdata[left->slotuse + i] = right->slotdata[i];
    }
    left->slotuse = static_cast<std::uint16_t>(left->slotuse + n);
    for (std::uint16_t i = n; i < right->slotuse; ++i) {
      right->slotkey[i - n] = right->slotkey[i];
      right->slotdata[i - n] = right->slotdata[i];
    }
    right->slotuse = static_cast<std::uint16_t>(right->slotuse - n);
    parent->slotkey[parentslot] = left->slotkey[left->slotuse - 1];
  }

  void shift_right_leaf(leaf_node* left, leaf_node* right, inner_node* parent,
                        std::uint16_t parentslot) {
    const std::uint16_t n = static_cast<std::uint16_t>((left->slotuse - right->slotuse) / 2);
    for (std::uint16_t i = right->slotuse; i > 0; --i) {
      right->slotkey[i - 1 + n] = right->slotkey[i - 1];
      right->slotdata[i - 1 + n] = right->slotdata[i - 1];
    }
    for (std::uint16_t i = 0; i < n; ++i) {
      right->slotkey[i] = left->slotkey[left->slotuse - n + i];
      right->slotdata[i] = left->slotdata[left->slotuse - n + i];
    }
    right->slotuse = static_cast<std::uint16_t>(right->slotuse + n);
    left->slotuse = static_cast<std::uint16_t>(left->slotuse - n);
    parent->slotkey[parentslot] = left->slotkey[left->slotuse - 1];
  }

  void shift_left_inner(inner_node* left, inner_node* right, inner_node* parent,
                        std::uint16_t parentslot) {
    const std::uint16_t n = static_cast<std::uint16_t>((right->slotuse - left->slotuse) / 2);
    left->slotkey[left->slotuse] = parent->slotkey[parentslot];
    for (std::uint16_t i = 0; i + 1 < n; ++i)
      left->slotkey[left->slotuse + 1 + i] = right->slotkey[i];
    for (std::uint16_t i = 0; i < n; ++i)
      left->childid[left->slotuse + 1 + i] = right->childid[i];
    left->slotuse = static_cast<std::uint16_t>(left->slotuse + n);
    parent->slotkey[parentslot] = right->slotkey[n - 1];
    for (std::uint16_t i = n; i < right->slotuse; ++i) right->slotkey[i - n] = right->slotkey[i];
    for (std::uint16_t i = n; i <= right->slotuse; ++i) right->childid[i - n] = right->childid[i];
    right->slotuse = static_cast<std::uint16_t>(right->slotuse - n);
  }

  void shift_right_inner(inner_node* left, inner_node* right, inner_node* parent,
                         std::uint16_t parentslot) {
    const std::uint16_t n = static_cast<std::uint16_t>((left->slotuse - right->slotuse) / 2);
    for (std::uint16_t i = right->slotuse; i > 0; --i)
      right->slotkey[i - 1 + n] = right->slotkey[i - 1];
    for (std::uint16_t i = right->slotuse + 1; i > 0; --i)
      right->childid[i - 1 + n] = right->childid[i - 1];
    right->slotkey[n - 1] = parent->slotkey[parentslot];
    for (std::uint16_t i = 0; i + 1 < n; ++i)
      right->slotkey[i] = left->slotkey[left->slotuse - n + 1 + i];
    for (std::uint16_t i = 0; i < n; ++i)
      right->childid[i] = left->childid[left->slotuse - n + 1 + i];
    parent->slotkey[parentslot] = left->slotkey[left->slotuse - n];
    right->slotuse = static_cast<std::uint16_t>(right->slotuse + n);
    left->slotuse = static_cast<std::uint16_t>(left->slotuse - n);
  }

  node* m_root;
  leaf_node* m_headleaf;
  leaf_node* m_tailleaf;
  stats_type m_stats;
  key_compare m_key_less;
};

}  // namespace stx
