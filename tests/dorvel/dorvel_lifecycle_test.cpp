// The library's containers from construction to destruction, through the
// exported API on all three: empty states, the first item, duplicates, erase
// and clear, the live statistics, a seeded run against std::map, and the
// allocation hooks that are stored but never called.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "Dorvel/libdorvel.h"
#include "tests/dorvel/DorvelKinds.h"
#include "tests/dorvel/DorvelLayout.h"

namespace {

using namespace dorvel_test;

// The fixture holds nothing; gtest runs each typed test once per entry of AllKinds. The bodies
// insert, erase and read back through TypeParam, so one body serves a set and a map alike with
// plain numbers as keys.
template <typename Kind>
class DorvelLifecycle : public ::testing::Test {};
TYPED_TEST_SUITE(DorvelLifecycle, AllKinds);

template <typename Stats>
void ExpectCounts(const Stats& s, unsigned items, unsigned leaves, unsigned inner) {
  EXPECT_EQ(s.itemcount, items);
  EXPECT_EQ(s.leaves, leaves);
  EXPECT_EQ(s.innernodes, inner);
}

// Takes a non-const reference so that both the plain and the const begin() and end() are compared.
// The != operator gets its own check because it is a separate function from ==.
template <typename Container>
void ExpectEmptyRange(Container& c) {
  EXPECT_TRUE(c.begin() == c.end());
  EXPECT_FALSE(c.begin() != c.end());
  const Container& cc = c;
  EXPECT_TRUE(cc.begin() == cc.end());
}

TYPED_TEST(DorvelLifecycle, ANewContainerIsEmptyAndHasNoNode) {
  typename TypeParam::Container c;
  ExpectEmptyRange(c);
  ExpectCounts(c.get_stats(), 0, 0, 0);
  EXPECT_EQ(c.get_stats().nodes(), 0u);
  // With no leaves, dividing items by slots would be 0/0, a NaN that never compares equal to 0.0,
  // so the average needs its own answer here.
  EXPECT_EQ(c.get_stats().avgfill_leaves(), 0.0);
  EXPECT_EQ(RootOf(c), nullptr);
  EXPECT_EQ(LeafOf(c.begin()), nullptr);
  EXPECT_EQ(SlotOf(c.end()), 0u);
}

TYPED_TEST(DorvelLifecycle, TheFirstInsertCreatesTheRootLeaf) {
  typename TypeParam::Container c;
  auto r = TypeParam::Insert(c, 7);
  EXPECT_TRUE(r.second);
  EXPECT_TRUE(r.first == c.begin());
  EXPECT_EQ(TypeParam::NumberOf(*r.first), 7u);
  ExpectCounts(c.get_stats(), 1, 1, 0);
  auto it = c.begin();
  ++it;
  EXPECT_TRUE(it == c.end());
}

TYPED_TEST(DorvelLifecycle, ADuplicateChangesNothing) {
  typename TypeParam::Container c;
  for (std::uint64_t n = 0; n < 50; ++n) TypeParam::Insert(c, n * 3);
  // A copy, not a reference: get_stats() returns the live statistics, and a reference would
  // compare them with themselves. The keys are 0, 3, ... 147, so 30 is already stored.
  const auto before = c.get_stats();
  auto r = TypeParam::Insert(c, 30);
  EXPECT_FALSE(r.second);
  EXPECT_EQ(TypeParam::NumberOf(*r.first), 30u);
  ExpectCounts(c.get_stats(), before.itemcount, before.leaves, before.innernodes);
}

TEST(DorvelLifecycleMaps, ADuplicateKeepsTheStoredValue) {
  BTreeMap2 m;
  // The two records must differ in their bytes, or the checks could not tell a kept value from an
  // overwritten one.
  const X02X03Struct first = RecordFor<X02X03Struct>(1), second = RecordFor<X02X03Struct>(2);
  m.insert(5, first);
  auto r = m.insert(5, second);
  EXPECT_FALSE(r.second);
  EXPECT_TRUE(SameBytes(r.first.data(), first));
  EXPECT_TRUE(SameBytes(m.find(5).data(), first));

  BTreeMap1 m1;
  const X01X03Struct a = RecordFor<X01X03Struct>(1), b = RecordFor<X01X03Struct>(2);
  m1.insert(5, a);
  EXPECT_FALSE(m1.insert(5, b).second);
  EXPECT_TRUE(SameBytes(m1.find(5).data(), a));
  ExpectCounts(m1.get_stats(), 1, 1, 0);
}

TYPED_TEST(DorvelLifecycle, EraseOnANewContainerFindsNothing) {
  typename TypeParam::Container c;
  EXPECT_FALSE(TypeParam::Erase(c, 0));
  ExpectCounts(c.get_stats(), 0, 0, 0);
}

TYPED_TEST(DorvelLifecycle, ErasingTheOnlyItemKeepsTheRootLeaf) {
  typename TypeParam::Container c;
  TypeParam::Insert(c, 4);
  EXPECT_FALSE(TypeParam::Erase(c, 5));
  EXPECT_TRUE(TypeParam::Erase(c, 4));
  // Erasing the last item leaves one empty leaf as the root, unlike a new or cleared container,
  // which has no node. Emptiness must therefore be judged by the item count or by begin() ==
  // end(), not by a null root.
  ExpectCounts(c.get_stats(), 0, 1, 0);
  ExpectEmptyRange(c);
  const void* leaf = RootOf(c);
  EXPECT_NE(leaf, nullptr);
  EXPECT_EQ(LeafOf(c.begin()), leaf);

  EXPECT_TRUE(TypeParam::Insert(c, 9).second);
  ExpectCounts(c.get_stats(), 1, 1, 0);
  // The same address shows that the insert filled the kept leaf instead of allocating a second
  // one.
  EXPECT_EQ(RootOf(c), leaf);
}

TYPED_TEST(DorvelLifecycle, ClearEmptiesAndTheContainerTakesItemsAgain) {
  typename TypeParam::Container c;
  c.clear();
  ExpectCounts(c.get_stats(), 0, 0, 0);
  ExpectEmptyRange(c);

  // The largest leaf holds 103 items, so 3000 items need at least 30 leaves and therefore an inner
  // node above them. Clear then has a real tree to take down, not just a root leaf.
  for (std::uint64_t n = 0; n < 3000; ++n) TypeParam::Insert(c, n);
  ASSERT_GT(c.get_stats().innernodes, 0u);
  c.clear();
  ExpectCounts(c.get_stats(), 0, 0, 0);
  EXPECT_EQ(RootOf(c), nullptr);
  ExpectEmptyRange(c);

  EXPECT_TRUE(TypeParam::Insert(c, 11).second);
  ExpectCounts(c.get_stats(), 1, 1, 0);
  EXPECT_EQ(TypeParam::NumberOf(*c.begin()), 11u);
}

TYPED_TEST(DorvelLifecycle, StatisticsTakenFirstFollowLaterChanges) {
  typename TypeParam::Container c;
  // Held by reference across inserts, erase and clear: the object stays in place and its numbers
  // follow the container.
  const auto& stats = c.get_stats();
  EXPECT_EQ(&stats, &c.get_stats());
  for (std::uint64_t n = 0; n < 500; ++n) TypeParam::Insert(c, n);
  EXPECT_EQ(stats.itemcount, 500u);
  EXPECT_GT(stats.leaves, 1u);
  EXPECT_EQ(stats.nodes(), stats.leaves + stats.innernodes);
  TypeParam::Erase(c, 3);
  EXPECT_EQ(stats.itemcount, 499u);
  c.clear();
  EXPECT_EQ(stats.nodes(), 0u);
}

// Random inserts and erases against std::map; the walk, the counts and find
// agree after every round.
TYPED_TEST(DorvelLifecycle, SeededRunAgreesWithAnOrderedMap) {
  typename TypeParam::Container c;
  std::map<std::uint64_t, bool> model;
  // The standard fixes the output of mt19937_64 for a given seed, so a failure repeats on every
  // platform. The plain % keeps that property, which a library distribution would not.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 1500; ++i) {
      // The 12000 steps draw from 6000 keys, and about one in three is an erase, so duplicate
      // inserts and erases of absent keys both occur often. Each step must give the same yes or no
      // as the model.
      const std::uint64_t n = rng() % 6000;
      if (rng() % 3 == 0)
        ASSERT_EQ(TypeParam::Erase(c, n), model.erase(n) == 1) << n;
      else
        ASSERT_EQ(TypeParam::Insert(c, n).second, model.emplace(n, true).second) << n;
    }
    ASSERT_EQ(c.get_stats().itemcount, model.size());
    auto it = c.begin();
    for (const auto& [n, unused] : model) {
      // Stops before reading past the end when the container has fewer items than the model. The
      // check after the loop covers the opposite case, items left over.
      ASSERT_TRUE(it != c.end());
      ASSERT_EQ(TypeParam::NumberOf(*it), n);
      ++it;
    }
    EXPECT_TRUE(it == c.end());
  }
}

TEST(DorvelStatistics, NodeSizesAndSlotCounts) {
  struct Row {
    std::size_t leaf, inner;
    unsigned leafslots, innerslots;
  };
  // Node bytes with 8-byte pointers; the i386 sizes are checked at build time.
  const Row set{BTreeSet1::tree_stats().leaf_size(), BTreeSet1::tree_stats().inner_size(),
                BTreeSet1::tree_stats::leafslots, BTreeSet1::tree_stats::innerslots};
  const Row map1{BTreeMap1::tree_stats().leaf_size(), BTreeMap1::tree_stats().inner_size(),
                 BTreeMap1::tree_stats::leafslots, BTreeMap1::tree_stats::innerslots};
  const Row map2{BTreeMap2::tree_stats().leaf_size(), BTreeMap2::tree_stats().inner_size(),
                 BTreeMap2::tree_stats::leafslots, BTreeMap2::tree_stats::innerslots};
  static_assert(sizeof(void*) == 8, "the sizes below are for 8-byte pointers");
  EXPECT_EQ(set.leaf, 1056u);
  EXPECT_EQ(set.inner, 1376u);
  EXPECT_EQ(map1.leaf, 1056u);
  EXPECT_EQ(map1.inner, 1576u);
  EXPECT_EQ(map2.leaf, 1056u);
  EXPECT_EQ(map2.inner, 1392u);
  // Other tests lean on these counts: with at most 103 items in a leaf, their 500 or 3000 items
  // are sure to split it.
  EXPECT_EQ(set.leafslots, 103u);
  EXPECT_EQ(set.innerslots, 80u);
  EXPECT_EQ(map1.leafslots, 21u);
  EXPECT_EQ(map1.innerslots, 130u);
  EXPECT_EQ(map2.leafslots, 57u);
  EXPECT_EQ(map2.innerslots, 86u);
}

// Counting hooks: stored by the setter, never called by any container.
int g_allocCalls = 0;
// Neither counter is reset between the typed runs, so zero at the end of a run also covers the
// kinds that ran before it.
int g_freeCalls = 0;
void* CountingAlloc(unsigned int) {
  ++g_allocCalls;
  return nullptr;
}
void CountingFree(void*) { ++g_freeCalls; }

// The hooks are global to the process. Each run expects them null at its start, so the reset at
// the end is what lets the next kind pass.
TYPED_TEST(DorvelLifecycle, AllocationHooksAreStoredAndNeverCalled) {
  EXPECT_EQ(libdorvel_alloc, nullptr);
  EXPECT_EQ(libdorvel_free, nullptr);
  libdorvel_set_alloc_and_free(CountingAlloc, CountingFree);
  EXPECT_EQ(libdorvel_alloc, &CountingAlloc);
  EXPECT_EQ(libdorvel_free, &CountingFree);
  {
    // The inner scope makes the destructor run while the hooks are still set. The insert after
    // clear() leaves it a leaf to free, so destruction is covered as well as clear and erase.
    typename TypeParam::Container c;
    for (std::uint64_t n = 0; n < 3000; ++n) TypeParam::Insert(c, n);
    EXPECT_EQ(c.get_stats().itemcount, 3000u);
    for (std::uint64_t n = 0; n < 3000; n += 2) EXPECT_TRUE(TypeParam::Erase(c, n));
    EXPECT_EQ(TypeParam::NumberOf(*c.begin()), 1u);
    c.clear();
    ExpectCounts(c.get_stats(), 0, 0, 0);
    TypeParam::Insert(c, 1);
  }
  EXPECT_EQ(g_allocCalls, 0);
  EXPECT_EQ(g_freeCalls, 0);
  libdorvel_set_alloc_and_free(nullptr, nullptr);
  EXPECT_EQ(libdorvel_alloc, nullptr);
}

}  // namespace
