// BlockIntervalSet: an ordered set of 32-bit block ids kept as disjoint runs.
//
// A container of terabytes has hundreds of millions of blocks, and its free
// lists are mostly long runs of consecutive ids, so the set stores one node per
// run [first, last] instead of one per id. Runs never touch or overlap: an
// insertion that closes a gap merges the neighbours, an erasure inside a run
// splits it. Smallest, largest, membership, insertion and erasure of one id cost
// logarithmic time in the number of runs; Size() is kept as a count of ids.
// Iteration walks the ids in ascending order; iterators stay valid only until
// the set changes. Owns its nodes; not thread-safe.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>

#include "SysUtils/SysTypes.h"

class BlockIntervalSet {
 public:
  using RunMap = std::map<u32, u32>;  // first id of a run -> last id of the run

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = u32;
    using difference_type = std::ptrdiff_t;
    using pointer = const u32*;
    using reference = u32;

    const_iterator() = default;
    u32 operator*() const { return m_Id; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const {
      return m_Run == o.m_Run && (m_Run == m_End || m_Id == o.m_Id);
    }

   private:
    friend class BlockIntervalSet;
    const_iterator(RunMap::const_iterator run, RunMap::const_iterator end)
        : m_Run(run), m_End(end), m_Id(run == end ? 0 : run->first) {}
    RunMap::const_iterator m_Run;
    RunMap::const_iterator m_End;
    u32 m_Id = 0;
  };

  BlockIntervalSet() = default;

  bool Empty() const { return m_Runs.empty(); }
  // Number of ids (not runs).
  u64 Size() const { return m_Count; }
  std::size_t RunCount() const { return m_Runs.size(); }
  // Smallest and largest id; the set must not be empty.
  u32 Smallest() const { return m_Runs.begin()->first; }
  u32 Largest() const { return m_Runs.rbegin()->second; }
  bool Contains(u32 id) const;

  // True when the id was not yet in the set.
  bool Insert(u32 id) { return InsertRange(id, id) != 0; }
  // Adds the ids first..last (inclusive; nothing when first > last); returns
  // how many of them were new.
  u64 InsertRange(u32 first, u32 last);
  // Adds every id of `other`.
  void InsertAll(const BlockIntervalSet& other);
  // True when the id was in the set.
  bool Erase(u32 id) { return EraseRange(id, id) != 0; }
  // Removes the ids first..last (inclusive); returns how many were present.
  u64 EraseRange(u32 first, u32 last);
  // Removes every id at or above `first`.
  u64 EraseFrom(u32 first) { return EraseRange(first, 0xFFFFFFFF); }
  void Clear() {
    m_Runs.clear();
    m_Count = 0;
  }
  void Swap(BlockIntervalSet& other) {
    m_Runs.swap(other.m_Runs);
    std::swap(m_Count, other.m_Count);
  }

  const_iterator begin() const { return const_iterator(m_Runs.begin(), m_Runs.end()); }
  const_iterator end() const { return const_iterator(m_Runs.end(), m_Runs.end()); }
  // The runs, ascending, for callers that work run by run.
  const RunMap& Runs() const { return m_Runs; }

  bool operator==(const BlockIntervalSet& o) const { return m_Runs == o.m_Runs; }

 private:
  RunMap m_Runs;
  u64 m_Count = 0;
};
