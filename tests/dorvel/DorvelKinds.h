// One adapter per container of the library, so that a typed test can run the
// same case on all three: Insert and Erase by a number that orders like the
// key, the item a number stands for, and the key and stored record of what a
// position shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Dorvel/libdorvel.h"

namespace dorvel_test {

// A record whose every byte depends on n.
template <typename Record>
Record RecordFor(std::uint64_t n) {
  Record r;
  for (unsigned i = 0; i < sizeof(Record); ++i)
    r.Bytes()[i] = static_cast<unsigned char>((n * 131 + i * 29 + 7) & 0xFF);
  return r;
}

template <typename Record>
bool SameBytes(const Record& a, const Record& b) {
  return std::memcmp(a.Bytes(), b.Bytes(), sizeof(Record)) == 0;
}

struct SetKind {
  typedef BTreeSet1 Container;
  typedef X01X02X03Struct Value;
  // Block id first: n above 2^20 changes the block id, below it the end position.
  static X01X02X03Struct KeyFor(std::uint64_t n) {
    return X01X02X03Struct(n & 0xFFFFF, static_cast<std::uint32_t>(n >> 20));
  }
  static auto Insert(Container& c, std::uint64_t n) { return c.insert(KeyFor(n)); }
  static bool Erase(Container& c, std::uint64_t n) { return c.erase_one(KeyFor(n)); }
  static std::uint64_t NumberOf(const Value& v) {
    return (std::uint64_t(v.BlockID()) << 20) | v.EndPos();
  }
};

template <typename C, typename Record>
struct MapKind {
  typedef C Container;
  typedef typename C::value_type Value;
  typedef typename Value::first_type Key;
  static auto Insert(Container& c, std::uint64_t n) {
    return c.insert(static_cast<Key>(n), RecordFor<Record>(n));
  }
  static bool Erase(Container& c, std::uint64_t n) { return c.erase_one(static_cast<Key>(n)); }
  static std::uint64_t NumberOf(const Value& v) { return v.first; }
};

typedef MapKind<BTreeMap1, X01X03Struct> Map1Kind;
typedef MapKind<BTreeMap2, X02X03Struct> Map2Kind;

// The three, for TYPED_TEST_SUITE.
typedef ::testing::Types<SetKind, Map1Kind, Map2Kind> AllKinds;

}  // namespace dorvel_test
