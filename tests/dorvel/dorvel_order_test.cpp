// Key order and key width of the three containers, and where find and
// lower_bound land: one table per container of keys inserted out of order and
// the order a walk from begin() must give them back in.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "Dorvel/libdorvel.h"
#include "tests/dorvel/DorvelKinds.h"

namespace {

using namespace dorvel_test;

struct BlockEnd {
  std::uint32_t block;
  std::uint64_t end;
};

std::vector<std::pair<std::uint32_t, std::uint64_t>> Walk(BTreeSet1& s) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  for (auto it = s.begin(); it != s.end(); ++it) out.emplace_back(it->BlockID(), it->EndPos());
  return out;
}

template <typename Map>
std::vector<typename Map::value_type::first_type> Keys(Map& m) {
  std::vector<typename Map::value_type::first_type> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it->first);
  return out;
}

TEST(DorvelOrder, TheSetOrdersByBlockIdThenEndPosition) {
  const std::uint64_t endMax = (std::uint64_t(1) << 44) - 1;
  const std::uint32_t blockMax = (1u << 27) - 1;
  const BlockEnd inserted[] = {{2, 5}, {1, 9}, {blockMax, 0}, {1, endMax}, {0, endMax}, {1, 0}};
  BTreeSet1 s;
  for (const BlockEnd& r : inserted) EXPECT_TRUE(s.insert(X01X02X03Struct(r.end, r.block)).second);
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
      {0, endMax}, {1, 0}, {1, 9}, {1, endMax}, {2, 5}, {blockMax, 0}};
  EXPECT_EQ(Walk(s), expected);
}

TEST(DorvelOrder, TheSpareBitMakesNoNewElement) {
  BTreeSet1 s;
  X01X02X03Struct stored(9, 1);
  ASSERT_TRUE(s.insert(stored).second);
  X01X02X03Struct spare = stored;
  spare.SetSpare(true);
  auto r = s.insert(spare);
  EXPECT_FALSE(r.second);
  EXPECT_FALSE(r.first->Spare());  // the stored element stays as it was
  EXPECT_EQ(s.get_stats().itemcount, 1u);
  EXPECT_TRUE(s.lower_bound(spare) == s.begin());
  EXPECT_TRUE(s.erase_one(spare));
}

TEST(DorvelOrder, Map2ComparesUnsigned64BitKeys) {
  const unsigned long long top = std::numeric_limits<unsigned long long>::max();
  BTreeMap2 m;
  for (unsigned long long k : {top, 1ull << 32, 5ull, top - 1, (1ull << 63)})
    m.insert(k, RecordFor<X02X03Struct>(k));
  EXPECT_EQ(Keys(m), (std::vector<unsigned long long>{5, 1ull << 32, 1ull << 63, top - 1, top}));
}

TEST(DorvelOrder, Map1ComparesUnsigned32BitKeys) {
  BTreeMap1 m;
  for (unsigned k : {0x80000000u, 0xFFFFFFFFu, 1u, 0x7FFFFFFFu})
    m.insert(k, RecordFor<X01X03Struct>(k));
  EXPECT_EQ(Keys(m), (std::vector<unsigned>{1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu}));
}

// Stored keys are the multiples of 10 from 10 to 5000, enough for several
// leaves, so that a key between two may sit at a leaf's end.
TEST(DorvelOrder, LowerBoundAndFindLandOnTheRightItem) {
  BTreeMap1 m1;
  BTreeMap2 m2;
  BTreeSet1 s;
  for (unsigned k = 10; k <= 5000; k += 10) {
    m1.insert(k, RecordFor<X01X03Struct>(k));
    m2.insert(k, RecordFor<X02X03Struct>(k));
    s.insert(X01X02X03Struct(k, 3));
  }
  ASSERT_GT(m1.get_stats().leaves, 10u);
  struct Case {
    unsigned key;
    unsigned lowerBound;  // 0: end()
    bool found;
  } cases[] = {{10, 10, true},    {5000, 5000, true},  {0, 10, false},   {11, 20, false},
               {219, 220, false}, {4999, 5000, false}, {5001, 0, false}, {0xFFFFFFFFu, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto lb1 = m1.lower_bound(c.key);
    auto lb2 = m2.lower_bound(c.key);
    auto lbs = s.lower_bound(X01X02X03Struct(c.key, 3));
    if (c.lowerBound == 0) {
      EXPECT_TRUE(lb1 == m1.end());
      EXPECT_TRUE(lb2 == m2.end());
      EXPECT_TRUE(lbs == s.end());
    } else {
      ASSERT_TRUE(lb1 != m1.end());
      EXPECT_EQ(lb1->first, c.lowerBound);
      ASSERT_TRUE(lb2 != m2.end());
      EXPECT_EQ(lb2->first, c.lowerBound);
      ASSERT_TRUE(lbs != s.end());
      EXPECT_EQ(lbs->EndPos(), c.lowerBound);
    }
    EXPECT_EQ(m1.find(c.key) != m1.end(), c.found);
    EXPECT_EQ(m2.find(c.key) != m2.end(), c.found);
    if (c.found) {
      EXPECT_TRUE(m1.find(c.key) == lb1);
    }
  }
  // The set's order puts block 3 after every end position of block 2.
  EXPECT_TRUE(s.lower_bound(X01X02X03Struct(999999, 2)) == s.begin());
  EXPECT_TRUE(s.lower_bound(X01X02X03Struct(0, 4)) == s.end());
}

TEST(DorvelOrder, AMap2KeyAbove32BitsIsNotCut) {
  BTreeMap2 m;
  m.insert(7, RecordFor<X02X03Struct>(7));
  EXPECT_TRUE(m.find((1ull << 32) + 7) == m.end());
  EXPECT_TRUE(m.lower_bound((1ull << 32) + 7) == m.end());
}

}  // namespace
