// Reads what the library's headers promise about object layout, for checks the
// member functions cannot make: a container holds its tree at its start (the
// root pointer first), a position holds the leaf pointer, the 16-bit slot and
// then the cached item, aligned for its type. A node starts with its 16-bit
// level and 16-bit slot use; an inner node's keys follow, aligned for the key.
// Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dorvel_test {

constexpr std::size_t RoundUp(std::size_t n, std::size_t align) {
  return (n + align - 1) / align * align;
}

template <typename T>
T ReadAt(const void* base, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof(T));
  return v;
}

template <typename Position>
const void* LeafOf(const Position& p) {
  return ReadAt<const void*>(&p, 0);
}

template <typename Position>
std::uint16_t SlotOf(const Position& p) {
  return ReadAt<std::uint16_t>(&p, sizeof(void*));
}

// The bytes of a position's cached item of type Value, at its offset.
template <typename Value, typename Position>
const unsigned char* CacheOf(const Position& p) {
  return reinterpret_cast<const unsigned char*>(&p) +
         RoundUp(sizeof(void*) + sizeof(std::uint16_t), alignof(Value));
}

template <typename Container>
const void* RootOf(const Container& c) {
  return ReadAt<const void*>(&c, 0);
}

inline std::uint16_t NodeLevel(const void* node) { return ReadAt<std::uint16_t>(node, 0); }

// The used keys of an inner node.
template <typename Key>
std::vector<Key> InnerKeys(const void* node) {
  const std::uint16_t used = ReadAt<std::uint16_t>(node, 2);
  std::vector<Key> keys;
  for (std::uint16_t i = 0; i < used; ++i)
    keys.push_back(ReadAt<Key>(node, RoundUp(4, alignof(Key)) + i * sizeof(Key)));
  return keys;
}

// The root's keys when the root is an inner node, else none.
template <typename Key, typename Container>
std::vector<Key> RootKeys(const Container& c) {
  const void* root = RootOf(c);
  if (!root || NodeLevel(root) == 0) return {};
  return InnerKeys<Key>(root);
}

// The number of items in each leaf, in key order, from the positions a walk
// from begin() passes.
template <typename Container>
std::vector<int> LeafFill(Container& c) {
  std::vector<int> fill;
  const void* leaf = nullptr;
  for (auto it = c.begin(); it != c.end(); ++it) {
    if (fill.empty() || LeafOf(it) != leaf) fill.push_back(0);
    leaf = LeafOf(it);
    ++fill.back();
  }
  return fill;
}

}  // namespace dorvel_test
