// The trees behind libdorvel's containers: their traits (slot counts, the
// statistics type, how a map's position fills its cache) and the tree types,
// plus the helpers that keep a tree or a tree position in a container's or an
// iterator's storage. Internal to the library: the public headers never name
// the template. Used by the library's sources and by its i386 node-size check.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "Dorvel/BTreeMap1.h"
#include "Dorvel/BTreeMap2.h"
#include "Dorvel/BTreeSet1.h"
#include "stx_revert/stx/btree_map.h"
#include "stx_revert/stx/btree_set.h"

struct traits_X01X02X03 {
  static constexpr int leafslots = 103;
  static constexpr int innerslots = 80;
  typedef BTreeSet1::tree_stats stats_type;
};

struct traits_X01X03 {
  static constexpr int leafslots = 21;
  static constexpr int innerslots = 130;
  typedef BTreeMap1::tree_stats stats_type;

  // The cache gets the key, bytes 0-8 and the six 44-bit fields; the spare
  // top bits of the six groups stay zero there.
  static void load_value(BTreeMap1::value_type& cache, const unsigned int& key,
                         const X01X03Struct& data) {
    X01X03Struct copy;
    std::memcpy(copy.Bytes(), data.Bytes(), X01X03Struct::kHeadBytes);
    for (unsigned g = 0; g < X01X03Struct::kFields; ++g) copy.SetField(g, data.Field(g));
    cache.first = key;
    cache.second = copy;
  }
};

struct traits_X02X03 {
  static constexpr int leafslots = 57;
  static constexpr int innerslots = 86;
  typedef BTreeMap2::tree_stats stats_type;
};

typedef stx::btree_set<X01X02X03Struct, X01X02X03Cmp, traits_X01X02X03>::btree_impl Set1Tree;
typedef stx::btree_map<unsigned int, X01X03Struct, std::less<unsigned int>,
                       traits_X01X03>::btree_impl Map1Tree;
typedef stx::btree_map<unsigned long long, X02X03Struct, std::less<unsigned long long>,
                       traits_X02X03>::btree_impl Map2Tree;

namespace dorvel {

// The object of type T that lives in the storage.
template <typename T>
T& Held(void* storage) {
  return *std::launder(static_cast<T*>(storage));
}
template <typename T>
const T& Held(const void* storage) {
  return *std::launder(static_cast<const T*>(storage));
}

// Puts a copy of a tree position into an iterator's storage. Positions hold
// plain pointers and records, so nothing has to end them.
template <typename Position>
void PlacePosition(void* storage, const void* from) {
  static_assert(std::is_trivially_destructible_v<Position>, "a position needs no destructor");
  ::new (storage) Position(Held<Position>(from));
}

// A container's result built from a tree position, handed to the iterator's
// constructor by its address.
template <typename Result, typename Position>
Result Wrap(Position position) {
  return Result(&position);
}

template <typename Result, typename Position>
std::pair<Result, bool> Wrap(std::pair<Position, bool> inserted) {
  return std::pair<Result, bool>(Wrap<Result>(inserted.first), inserted.second);
}

// Items / (leaves * leafslots), the product taken in 32 bits; 0.0 without leaves.
template <typename Stats>
double AverageFill(const Stats& stats) {
  if (stats.leaves == 0) return 0.0;
  const std::uint32_t capacity = stats.leaves * static_cast<std::uint32_t>(Stats::leafslots);
  return static_cast<double>(stats.itemcount) / static_cast<double>(capacity);
}

}  // namespace dorvel
