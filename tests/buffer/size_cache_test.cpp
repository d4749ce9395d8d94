// File size cache: budget, least-recently-used reuse, shared buckets, and the
// front end's counts.
#include <gtest/gtest.h>

#include <cstring>

#include "Buffer/FileSizeCache.h"
#include "Buffer/SizeCache.h"

namespace {

using Buffer::FileSizeCache;
using Buffer::SizeCache;

// Checks that the size cache stays inside a byte budget, replaces the entry unused for longest,
// and keeps its hit and miss counts right. Each test builds its own cache and passes Init a
// multiple of this item size, so it knows after how many keys the cache is full. A lookup through
// Has refreshes the entry it hits, so the checks themselves shape the order of eviction. The last
// test puts the front end before a cache and takes it through the uninitialised, filled and freed
// states.
constexpr i64 kItem = sizeof(SizeCache::FileSizeCacheStruct);

// A file id from four little-endian words.
FileIDType Key(u32 w0, u32 w1 = 0, u32 w2 = 0, u32 w3 = 0) {
  FileIDType id;
  const u32 w[4] = {w0, w1, w2, w3};
  // Writes each word low byte first, so (1u << 21) | 1 becomes the bytes 01 00 20 00.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) id.bytes[4 * i + b] = static_cast<u8>(w[i] >> (8 * b));
  return id;
}

bool Has(SizeCache& c, const FileIDType& k, u64* size = nullptr, i64* second = nullptr) {
  u64 s = 0;
  i64 v = 0;
  const bool hit = c.Find(k, s, v);
  if (size) *size = s;
  if (second) *second = v;
  return hit;
}

TEST(SizeCacheInit, Budget) {
  // The capacity is the budget divided by the item size, rounded down, but a result below two
  // counts as no cache: 2 * kItem - 1 gives 1 and so 0, while 5 * kItem + 3 gives 5. Init fails in
  // the rows with capacity 0.
  struct Case {
    i64 bytes;
    u64 capacity;
  } cases[] = {{0, 0},         {-100, 0},         {kItem, 0}, {2 * kItem - 1, 0},
               {2 * kItem, 2}, {5 * kItem + 3, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(SizeCache::get_expected_capacity(c.bytes), c.capacity) << c.bytes;
    SizeCache cache;
    EXPECT_EQ(cache.Init(c.bytes), c.capacity != 0) << c.bytes;
    EXPECT_EQ(cache.Capacity(), c.capacity);
    EXPECT_EQ(cache.Initialized(), c.capacity != 0);
    EXPECT_TRUE(cache.IsValid());
  }
  EXPECT_EQ(SizeCache::buckets_capacity(), 2097152u);
}

TEST(SizeCacheLru, FullCacheEvictsLeastRecentlyUsed) {
  SizeCache c;
  ASSERT_TRUE(c.Init(4 * kItem));
  for (u32 k = 1; k <= 4; ++k) c.Set(Key(k), k * 10, -static_cast<i64>(k));
  EXPECT_EQ(c.ItemsInBuckets(), 4u);
  c.Set(Key(5), 50, -5);
  EXPECT_EQ(c.ItemsInBuckets(), 4u);
  EXPECT_FALSE(Has(c, Key(1)));
  u64 size = 0;
  i64 second = 0;
  EXPECT_TRUE(Has(c, Key(5), &size, &second));
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(second, -5);
  EXPECT_TRUE(c.IsValid());
}

TEST(SizeCacheLru, FindRefreshes) {
  SizeCache c;
  ASSERT_TRUE(c.Init(3 * kItem));
  for (u32 k = 1; k <= 3; ++k) c.Set(Key(k), k, k);
  EXPECT_TRUE(Has(c, Key(1)));
  c.Set(Key(4), 4, 4);  // evicts 2, not the refreshed 1
  // This lookup also moves key 1 behind key 4, leaving the order 3, 4, 1 from oldest to newest.
  // Setting 3 below then makes 4 the oldest; without this hit, key 5 would push out 1 instead.
  EXPECT_TRUE(Has(c, Key(1)));
  EXPECT_FALSE(Has(c, Key(2)));
  // Setting a present key updates it in place and refreshes it too.
  c.Set(Key(3), 33, 34);
  c.Set(Key(5), 5, 5);  // evicts 4 (1 and 3 were used since)
  EXPECT_FALSE(Has(c, Key(4)));
  u64 size = 0;
  i64 second = 0;
  EXPECT_TRUE(Has(c, Key(3), &size, &second));
  EXPECT_EQ(size, 33u);
  EXPECT_EQ(second, 34);
  EXPECT_EQ(c.ItemsInBuckets(), 3u);
}

TEST(SizeCacheLru, RemovedItemIsReusedFirst) {
  SizeCache c;
  ASSERT_TRUE(c.Init(3 * kItem));
  for (u32 k = 1; k <= 3; ++k) c.Set(Key(k), k, 100 + k);
  // Keeps the record's address, because Remove leaves the record readable and the next new key is
  // expected at the same address.
  SizeCache::FileSizeCacheStruct* item = c.FindItem(Key(2));
  ASSERT_NE(item, nullptr);
  c.Remove(Key(2));
  EXPECT_EQ(c.ItemsInBuckets(), 2u);
  EXPECT_EQ(item->size, 0u);     // the size goes,
  EXPECT_EQ(item->second, 102);  // the second value stays
  EXPECT_FALSE(Has(c, Key(2)));
  c.Remove(Key(2));  // absent: nothing
  EXPECT_EQ(c.ItemsInBuckets(), 2u);
  c.Set(Key(9), 9, 9);
  EXPECT_EQ(c.FindItem(Key(9)), item);
  EXPECT_TRUE(Has(c, Key(1)));  // nothing was evicted
  EXPECT_TRUE(Has(c, Key(3)));
  EXPECT_TRUE(c.IsValid());
}

TEST(SizeCacheBuckets, SharedBucketKeepsBothKeys) {
  SizeCache c;
  ASSERT_TRUE(c.Init(8 * kItem));
  // All three exclusive-or to 1 in the low 21 bits.
  const FileIDType a = Key(1), b = Key(0, 1), d = Key((1u << 21) | 1);
  c.Set(a, 10, 1);
  c.Set(b, 20, 2);
  c.Set(d, 30, 3);
  u64 size = 0;
  EXPECT_TRUE(Has(c, a, &size));
  EXPECT_EQ(size, 10u);
  EXPECT_TRUE(Has(c, b, &size));
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(Has(c, d, &size));
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(c.LongestWalk(), 3u);  // a is last in its bucket: new items go in front
  // The chain runs d, b, a, so removing b must link d to a, or a could no longer be found.
  c.Remove(b);
  EXPECT_TRUE(Has(c, a));
  EXPECT_TRUE(Has(c, d));
  EXPECT_FALSE(Has(c, b));
}

TEST(SizeCacheCounters, OwnedRecordCountsHitsAndMisses) {
  SizeCache c;
  ASSERT_TRUE(c.Init(2 * kItem));
  c.SetCounters(new SizeCache::CountersStruct, true);
  c.Set(Key(1), 1, 1);
  EXPECT_TRUE(Has(c, Key(1)));
  EXPECT_FALSE(Has(c, Key(2)));
  EXPECT_FALSE(Has(c, Key(3)));
  EXPECT_EQ(c.Counters()->hits, 1u);
  EXPECT_EQ(c.Counters()->misses, 2u);
  SizeCache::CountersStruct mine;
  // This record lives on the stack, so the cache must not own it. It starts its own count: the
  // earlier hit is not carried over.
  c.SetCounters(&mine, false);  // deletes the owned record, borrows this one
  EXPECT_TRUE(Has(c, Key(1)));
  EXPECT_EQ(mine.hits, 1u);
}

TEST(SizeCacheFront, UninitialisedAndFreedCaches) {
  SizeCache c;
  u64 size = 0;
  i64 second = 0;
  EXPECT_FALSE(c.Find(Key(1), size, second));
  c.Set(Key(1), 1, 1);  // nothing happens
  c.Remove(Key(1));

  FileSizeCache none;
  EXPECT_FALSE(none.Find(Key(1), size, second));
  EXPECT_EQ(none.Misses(), 0u);  // no cache attached: not counted

  FileSizeCache front;
  EXPECT_TRUE(front.Init(&c));
  EXPECT_FALSE(front.Find(Key(1), size, second));
  EXPECT_EQ(front.Misses(), 1u);

  ASSERT_TRUE(c.Init(4 * kItem));
  front.Set(Key(7), 70, -7);
  EXPECT_TRUE(front.Find(Key(7), size, second));
  EXPECT_EQ(size, 70u);
  EXPECT_EQ(second, -7);
  EXPECT_FALSE(front.Find(Key(8), size, second));
  EXPECT_EQ(front.Hits(), 1u);
  EXPECT_EQ(front.Misses(), 2u);
  front.Remove(Key(7));
  EXPECT_FALSE(front.Find(Key(7), size, second));

  c.Free();
  EXPECT_FALSE(c.Find(Key(7), size, second));
  EXPECT_FALSE(front.Find(Key(7), size, second));
  // The four misses are the lookup before Init, key 8, the removed key 7 and the one after Free;
  // the direct call on the cache is not counted here.
  EXPECT_EQ(front.Misses(), 4u);
}

}  // namespace
