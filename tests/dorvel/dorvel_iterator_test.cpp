// The containers' positions: stepping and its end, the cached item (zero in a
// fresh position, refreshed by operator*, with BTreeMap1's spare bits left out
// of it), data() as the stored value, copies, and the const forms agreeing
// with the plain ones.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "Dorvel/libdorvel.h"
#include "tests/dorvel/DorvelKinds.h"
#include "tests/dorvel/DorvelLayout.h"

namespace {

using namespace dorvel_test;

template <typename Kind>
class DorvelIterator : public ::testing::Test {};
TYPED_TEST_SUITE(DorvelIterator, AllKinds);

// True when the key and record bytes of a position's cache are all zero.
bool CacheIsZero(const BTreeSet1::iterator& p) {
  const unsigned char* c = CacheOf<X01X02X03Struct>(p);
  for (unsigned i = 0; i < X01X02X03Struct::kSize; ++i)
    if (c[i] != 0) return false;
  return true;
}
template <typename Position, typename Value>
bool MapCacheIsZero(const Position& p) {
  typedef typename Value::first_type Key;
  const unsigned char* c = CacheOf<Value>(p);
  for (unsigned i = 0; i < sizeof(Key) + sizeof(typename Value::second_type); ++i)
    if (c[i] != 0) return false;
  return true;
}
bool CacheIsZero(const BTreeMap1::iterator& p) {
  return MapCacheIsZero<BTreeMap1::iterator, BTreeMap1::value_type>(p);
}
bool CacheIsZero(const BTreeMap2::iterator& p) {
  return MapCacheIsZero<BTreeMap2::iterator, BTreeMap2::value_type>(p);
}

// The item a position's cache holds, read as the value it caches.
template <typename Value, typename Position>
const Value& CachedValue(const Position& p) {
  return *reinterpret_cast<const Value*>(CacheOf<Value>(p));
}
// Two cached items agree in their key and record bytes; the padding a pair
// carries behind its record is not part of the item and holds whatever the
// stack held before.
bool SameValue(const X01X02X03Struct& a, const X01X02X03Struct& b) { return SameBytes(a, b); }
template <typename Key, typename Record>
bool SameValue(const std::pair<Key, Record>& a, const std::pair<Key, Record>& b) {
  return a.first == b.first && SameBytes(a.second, b.second);
}

TYPED_TEST(DorvelIterator, PostIncrementReturnsTheOldPositionAndEndStays) {
  typename TypeParam::Container c;
  for (std::uint64_t n = 1; n <= 30; ++n) TypeParam::Insert(c, n);
  auto it = c.begin();
  auto old = it++;
  EXPECT_TRUE(old == c.begin());
  EXPECT_EQ(TypeParam::NumberOf(*old), 1u);
  EXPECT_EQ(TypeParam::NumberOf(*it), 2u);
  EXPECT_TRUE(&++it == &it);

  auto last = c.begin();
  for (int i = 0; i < 29; ++i) ++last;
  EXPECT_EQ(TypeParam::NumberOf(*last), 30u);
  ++last;
  EXPECT_TRUE(last == c.end());
  ++last;
  EXPECT_TRUE(last == c.end());
  last++;
  EXPECT_TRUE(last == c.end());
}

TYPED_TEST(DorvelIterator, ReturnedPositionsHaveAZeroCache) {
  typename TypeParam::Container c;
  auto inserted = TypeParam::Insert(c, 77);
  EXPECT_TRUE(CacheIsZero(inserted.first));
  for (std::uint64_t n = 1; n < 300; ++n) TypeParam::Insert(c, n * 5);
  EXPECT_TRUE(CacheIsZero(c.begin()));
  EXPECT_TRUE(CacheIsZero(c.end()));
  auto it = c.begin();
  ++it;
  const auto stepped = TypeParam::NumberOf(*it);  // fills the cache
  EXPECT_FALSE(CacheIsZero(it));
  EXPECT_EQ(stepped, 10u);
  auto copy = it;
  EXPECT_FALSE(CacheIsZero(copy));
  auto duplicate = TypeParam::Insert(c, 77);
  EXPECT_FALSE(duplicate.second);
  EXPECT_TRUE(CacheIsZero(duplicate.first));
}

TYPED_TEST(DorvelIterator, CopiesTakeLeafSlotAndCache) {
  typename TypeParam::Container c;
  for (std::uint64_t n = 1; n <= 40; ++n) TypeParam::Insert(c, n);
  auto it = c.begin();
  ++it;
  ++it;
  static_cast<void>(*it);  // operator* fills the cache with item 3
  auto copy(it);
  auto assigned = c.end();
  assigned = it;
  for (const auto* p : {&copy, &assigned}) {
    EXPECT_TRUE(*p == it);
    EXPECT_EQ(LeafOf(*p), LeafOf(it));
    EXPECT_EQ(SlotOf(*p), SlotOf(it));
    EXPECT_TRUE(SameValue(CachedValue<typename TypeParam::Value>(*p),
                          CachedValue<typename TypeParam::Value>(it)));
  }
  EXPECT_EQ(&*it, it.operator->());
  // Changing the cache changes nothing in the container; operator* refreshes it.
  *it = *c.begin();
  EXPECT_EQ(TypeParam::NumberOf(*c.begin()), 1u);
  EXPECT_EQ(TypeParam::NumberOf(*it), 3u);
  EXPECT_EQ(c.get_stats().itemcount, 40u);
}

TEST(DorvelIteratorMap1, SpareBitsStayInTheTreeAndOutOfTheCache) {
  BTreeMap1 m;
  X01X03Struct stored = RecordFor<X01X03Struct>(3);
  for (unsigned g = 0; g < X01X03Struct::kFields; ++g) {
    stored.SetField(g, 0x123456789ABull + g);
    stored.Bytes()[X01X03Struct::kHeadBytes + 6 * g + 5] |= 0xF0;  // the spare bits
  }
  // Enough keys on both sides for leaves to lend and split around it.
  for (unsigned k = 0; k < 400; ++k)
    m.insert(k * 2, k == 100 ? stored : RecordFor<X01X03Struct>(k));
  for (unsigned k = 0; k < 400; ++k) m.insert(k * 2 + 1, RecordFor<X01X03Struct>(k));

  BTreeMap1::iterator it = m.find(200);
  ASSERT_TRUE(it != m.end());
  EXPECT_TRUE(SameBytes(it.data(), stored));
  const BTreeMap1::value_type& cached = *it;
  EXPECT_EQ(cached.first, 200u);
  EXPECT_EQ(std::memcmp(cached.second.Bytes(), stored.Bytes(), X01X03Struct::kHeadBytes), 0);
  for (unsigned g = 0; g < X01X03Struct::kFields; ++g) {
    EXPECT_EQ(cached.second.Field(g), stored.Field(g));
    EXPECT_EQ(cached.second.Bytes()[X01X03Struct::kHeadBytes + 6 * g + 5] & 0xF0, 0);
  }
  const BTreeMap1& cm = m;
  BTreeMap1::const_iterator cit = cm.find(200);
  EXPECT_TRUE(SameBytes(cit.data(), stored));
  EXPECT_TRUE(SameBytes(cit->second, cached.second));
}

TEST(DorvelIteratorMaps, DataIsTheStoredValue) {
  BTreeMap2 m;
  for (unsigned long long k = 0; k < 100; ++k) m.insert(k, RecordFor<X02X03Struct>(k));
  BTreeMap2::iterator it = m.find(42);
  const X02X03Struct replacement = RecordFor<X02X03Struct>(1000);
  it.data() = replacement;
  EXPECT_TRUE(SameBytes(m.find(42).data(), replacement));
  EXPECT_TRUE(SameBytes(m.find(42)->second, replacement));
  EXPECT_EQ(&m.find(42).data(), &it.data());
}

// For every way to get a position, the const form has the same leaf and slot
// and shows the same item.
template <typename Container, typename Key, typename Show>
void ExpectConstAgrees(Container& c, const Key& key, Show show) {
  const Container& cc = c;
  const std::pair<typename Container::iterator, typename Container::const_iterator> pairs[] = {
      {c.begin(), cc.begin()}, {c.lower_bound(key), cc.lower_bound(key)}};
  for (const auto& [p, q] : pairs) {
    EXPECT_EQ(LeafOf(p), LeafOf(q));
    EXPECT_EQ(SlotOf(p), SlotOf(q));
    EXPECT_EQ(show(*p), show(*q));
  }
  EXPECT_EQ(LeafOf(c.end()), LeafOf(cc.end()));
  EXPECT_EQ(SlotOf(c.end()), SlotOf(cc.end()));
  auto q = cc.begin();
  auto q2 = q++;
  EXPECT_TRUE(q2 == cc.begin());
  EXPECT_TRUE(++q2 == q);
  EXPECT_TRUE(q2 != cc.begin());
  auto q3 = cc.end();
  q3 = q2;
  EXPECT_TRUE(q3 == q);
}

TEST(DorvelIteratorConst, ConstAndPlainFormsAgree) {
  BTreeSet1 s;
  BTreeMap1 m1;
  BTreeMap2 m2;
  for (unsigned k = 0; k < 500; ++k) {
    s.insert(X01X02X03Struct(k, k % 7));
    m1.insert(k, RecordFor<X01X03Struct>(k));
    m2.insert(k, RecordFor<X02X03Struct>(k));
  }
  ExpectConstAgrees(s, X01X02X03Struct(250, 3), [](const X01X02X03Struct& v) {
    return std::make_pair(v.BlockID(), v.EndPos());
  });
  ExpectConstAgrees(m1, 250u, [](const BTreeMap1::value_type& v) {
    return std::make_pair(v.first, v.second.Field(5));
  });
  ExpectConstAgrees(m2, 250ull, [](const BTreeMap2::value_type& v) {
    return std::make_pair(v.first, int(v.second.Bytes()[9]));
  });
  const BTreeMap1& c1 = m1;
  EXPECT_EQ(LeafOf(c1.find(250)), LeafOf(m1.find(250)));
  EXPECT_EQ(&c1.find(250).data(), &m1.find(250).data());
  EXPECT_TRUE(c1.find(9999) == c1.end());
  const BTreeMap2& c2 = m2;
  EXPECT_EQ(&c2.find(250).data(), &m2.find(250).data());
}

}  // namespace
