// How the library's trees grow under ascending inserts, seen through the
// exported containers: a full leaf lends to its neighbour under the same
// parent before it splits, so the node counts and the leaf fills follow the
// slot counts of each container exactly.
#include <gtest/gtest.h>

#include <vector>

#include "Dorvel/libdorvel.h"
#include "tests/dorvel/DorvelKinds.h"
#include "tests/dorvel/DorvelLayout.h"

namespace {

using namespace dorvel_test;

template <typename Kind>
void InsertRange(typename Kind::Container& c, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t n = from; n <= to; ++n) ASSERT_TRUE(Kind::Insert(c, n).second) << n;
}

TEST(DorvelGrowth, Map1LendsBeforeItSplits) {
  BTreeMap1 m;
  const auto& stats = m.get_stats();

  InsertRange<Map1Kind>(m, 0, 20);
  EXPECT_EQ(LeafFill(m), (std::vector<int>{21}));
  EXPECT_EQ(stats.leaves, 1u);
  EXPECT_EQ(stats.innernodes, 0u);

  // The full leaf splits at 10 and a root inner node appears.
  InsertRange<Map1Kind>(m, 21, 21);
  EXPECT_EQ(LeafFill(m), (std::vector<int>{10, 12}));
  EXPECT_EQ(stats.leaves, 2u);
  EXPECT_EQ(stats.innernodes, 1u);
  EXPECT_EQ(RootKeys<unsigned int>(m), (std::vector<unsigned int>{9}));

  InsertRange<Map1Kind>(m, 22, 30);
  EXPECT_EQ(LeafFill(m), (std::vector<int>{10, 21}));

  // 31 meets the full second leaf, which lends 11 entries to the first: no node.
  InsertRange<Map1Kind>(m, 31, 31);
  EXPECT_EQ(LeafFill(m), (std::vector<int>{21, 11}));
  EXPECT_EQ(stats.leaves, 2u);
  EXPECT_EQ(stats.innernodes, 1u);
  EXPECT_EQ(RootKeys<unsigned int>(m), (std::vector<unsigned int>{20}));

  InsertRange<Map1Kind>(m, 32, 199);
  std::vector<int> expected(9, 21);
  expected.push_back(11);
  EXPECT_EQ(LeafFill(m), expected);
  EXPECT_EQ(stats.leaves, 10u);
  EXPECT_EQ(stats.innernodes, 1u);
  EXPECT_EQ(stats.itemcount, 200u);
  EXPECT_DOUBLE_EQ(stats.avgfill_leaves(), 200.0 / 210.0);
}

TEST(DorvelGrowth, Map2AndTheSetFollowTheirSlotCounts) {
  BTreeMap2 m;
  InsertRange<Map2Kind>(m, 1, 58);
  EXPECT_EQ(LeafFill(m), (std::vector<int>{28, 30}));
  EXPECT_EQ(RootKeys<unsigned long long>(m), (std::vector<unsigned long long>{28}));
  InsertRange<Map2Kind>(m, 59, 86);  // the 86th lends 29 entries to the first leaf
  EXPECT_EQ(LeafFill(m), (std::vector<int>{57, 29}));
  EXPECT_EQ(RootKeys<unsigned long long>(m), (std::vector<unsigned long long>{57}));
  EXPECT_EQ(m.get_stats().nodes(), 3u);

  BTreeSet1 s;
  InsertRange<SetKind>(s, 0, 103);
  EXPECT_EQ(LeafFill(s), (std::vector<int>{51, 53}));
  const std::vector<X01X02X03Struct> root = RootKeys<X01X02X03Struct>(s);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].EndPos(), 50u);
  EXPECT_EQ(s.get_stats().nodes(), 3u);
}

// Erasing ascending keys from a grown map merges nodes away until only the
// root leaf is left, and the counts follow.
TEST(DorvelGrowth, ErasingEverythingShrinksToTheRootLeaf) {
  BTreeMap1 m;
  InsertRange<Map1Kind>(m, 0, 5999);
  ASSERT_GT(m.get_stats().innernodes, 1u);
  for (unsigned k = 0; k < 6000; ++k) ASSERT_TRUE(m.erase_one(k)) << k;
  EXPECT_EQ(m.get_stats().itemcount, 0u);
  EXPECT_EQ(m.get_stats().leaves, 1u);
  EXPECT_EQ(m.get_stats().innernodes, 0u);
  EXPECT_TRUE(m.begin() == m.end());
}

}  // namespace
