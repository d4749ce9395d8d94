/*
 * Finds an item by hashing the file id to a bucket chain, and picks the item to reuse from a
 * second list that links the whole array. Set and Find move the item they touch to the tail of
 * that list, Remove moves it to the head, and AllocateItem takes the head, so recency needs no
 * timestamps. An item in no chain carries a marker in bucketNext, which is how AllocateItem tells
 * a free item from one to evict. The keyed calls check m_Valid first; the list helpers do not.
 */
#include "Buffer/SizeCache.h"

#include <cstdint>
#include <new>

namespace Buffer {

SizeCache::SizeCache()
    : m_Items(nullptr),
      m_Buckets(nullptr),
      m_First(nullptr),
      m_Last(nullptr),
      m_Valid(false),
      m_Capacity(0),
      m_InBuckets(0),
      m_LongestWalk(0),
      m_Counters(nullptr),
      m_OwnsCounters(false) {}

SizeCache::~SizeCache() {
  Free();
  if (m_OwnsCounters) delete m_Counters;
}

// A null bucketNext means the end of a chain, so being in no chain needs another value: the
// all-ones address.
SizeCache::FileSizeCacheStruct* SizeCache::NoBucket() {
  return reinterpret_cast<FileSizeCacheStruct*>(~std::uintptr_t(0));
}

// With 64-bit pointers an item takes 56 bytes, so 1000 bytes give 17 items, while 111 bytes give 1
// and are refused.
u64 SizeCache::get_expected_capacity(i64 bytes) {
  if (bytes <= 0) return 0;
  const u64 items = static_cast<u64>(bytes) / sizeof(FileSizeCacheStruct);
  // Moving an item within the allocation-order list needs a second item.
  return items < 2 ? 0 : items;
}

bool SizeCache::Init(i64 bytes) {
  Free();
  const u64 capacity = get_expected_capacity(bytes);
  if (capacity == 0 || capacity > SIZE_MAX / sizeof(FileSizeCacheStruct)) return false;

  // The trailing parentheses zero the heads, so each chain starts empty.
  m_Buckets = new (std::nothrow) FileSizeCacheStruct*[kBuckets]();
  if (!m_Buckets) return false;
  m_Items = new (std::nothrow) FileSizeCacheStruct[static_cast<std::size_t>(capacity)]();
  if (!m_Items) {
    delete[] m_Buckets;
    m_Buckets = nullptr;
    return false;
  }
  m_Capacity = capacity;
  for (u64 i = 0; i < capacity; ++i) {
    FileSizeCacheStruct& it = m_Items[i];
    it.bucketNext = NoBucket();
    it.allocPrev = i > 0 ? &m_Items[i - 1] : nullptr;
    it.allocNext = i + 1 < capacity ? &m_Items[i + 1] : nullptr;
  }
  m_First = &m_Items[0];
  m_Last = &m_Items[capacity - 1];
  m_InBuckets = 0;
  // Set last, so a failed Init leaves the cache answering as uninitialised.
  m_Valid = true;
  return true;
}

void SizeCache::KeyWords(const FileIDType& key, u32 words[4]) {
  for (unsigned w = 0; w < 4; ++w) {
    const u8* b = key.bytes + 4 * w;
    words[w] = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
  }
}

// kBuckets is a power of two, so the mask acts as a modulo: words 1, 2, 4 and 8 give bucket 15.
std::size_t SizeCache::BucketOf(const u32 words[4]) {
  return (words[0] ^ words[1] ^ words[2] ^ words[3]) & (kBuckets - 1);
}

void SizeCache::NoteWalk(unsigned steps) {
  // Clipped to fit the u8 maximum, which Free leaves standing.
  if (steps > 255) steps = 255;
  if (steps > m_LongestWalk) m_LongestWalk = static_cast<u8>(steps);
}

SizeCache::FileSizeCacheStruct* SizeCache::Lookup(const u32 words[4]) {
  unsigned steps = 0;
  FileSizeCacheStruct* it = m_Buckets[BucketOf(words)];
  for (; it; it = it->bucketNext) {
    ++steps;
    if (it->key[0] == words[0] && it->key[1] == words[1] && it->key[2] == words[2] &&
        it->key[3] == words[3])
      break;
  }
  NoteWalk(steps);
  return it;
}

SizeCache::FileSizeCacheStruct* SizeCache::FindItem(const FileIDType& key) {
  if (!m_Valid) return nullptr;
  u32 words[4];
  KeyWords(key, words);
  return Lookup(words);
}

bool SizeCache::Find(const FileIDType& key, u64& size, i64& second) {
  if (!m_Valid) return false;
  FileSizeCacheStruct* it = FindItem(key);
  if (!it) {
    if (m_Counters) ++m_Counters->misses;
    return false;
  }
  size = it->size;
  second = it->second;
  RemoveAllocOrder(it);
  AddEndAllocOrder(it);
  if (m_Counters) ++m_Counters->hits;
  return true;
}

void SizeCache::Set(const FileIDType& key, u64 size, i64 second) {
  if (!m_Valid) return;
  u32 words[4];
  KeyWords(key, words);
  FileSizeCacheStruct* it = Lookup(words);
  if (it) {
    it->size = size;
    it->second = second;
    RemoveAllocOrder(it);
    AddEndAllocOrder(it);
    return;
  }
  // AllocateItem returns the item unchained and already at the tail, so Set has only to fill it
  // and chain it.
  it = AllocateItem();
  for (unsigned w = 0; w < 4; ++w) it->key[w] = words[w];
  FileSizeCacheStruct*& head = m_Buckets[BucketOf(words)];
  it->bucketNext = head;
  head = it;
  it->size = size;
  it->second = second;
  ++m_InBuckets;
}

// The chain is found from the item's own key, so the key must stay unchanged until this has run.
void SizeCache::UnlinkFromBucket(FileSizeCacheStruct* item) {
  FileSizeCacheStruct** link = &m_Buckets[BucketOf(item->key)];
  while (*link && *link != item) link = &(*link)->bucketNext;
  if (*link) *link = item->bucketNext;
  item->bucketNext = NoBucket();
}

void SizeCache::RemoveItem(FileSizeCacheStruct* item) {
  UnlinkFromBucket(item);
  item->size = 0;
  RemoveAllocOrder(item);
  AddBeginAllocOrder(item);
  --m_InBuckets;
}

void SizeCache::Remove(const FileIDType& key) {
  if (!m_Valid) return;
  FileSizeCacheStruct* it = FindItem(key);
  if (it) RemoveItem(it);
}

SizeCache::FileSizeCacheStruct* SizeCache::AllocateItem() {
  if (!m_Valid) return nullptr;
  FileSizeCacheStruct* it = m_First;
  // A head that is in a chain means no free item is left, so its entry is evicted; RemoveItem puts
  // the item back at the head, ready for the move to the tail.
  if (it->bucketNext != NoBucket()) RemoveItem(it);
  RemoveAllocOrder(it);
  AddEndAllocOrder(it);
  return it;
}

void SizeCache::RemoveAllocOrder(FileSizeCacheStruct* item) {
  if (item->allocPrev)
    item->allocPrev->allocNext = item->allocNext;
  else
    m_First = item->allocNext;
  if (item->allocNext)
    item->allocNext->allocPrev = item->allocPrev;
  else
    m_Last = item->allocPrev;
  item->allocPrev = item->allocNext = nullptr;
}

void SizeCache::AddBeginAllocOrder(FileSizeCacheStruct* item) {
  item->allocPrev = nullptr;
  item->allocNext = m_First;
  if (m_First)
    m_First->allocPrev = item;
  else
    m_Last = item;
  m_First = item;
}

void SizeCache::AddEndAllocOrder(FileSizeCacheStruct* item) {
  item->allocNext = nullptr;
  item->allocPrev = m_Last;
  if (m_Last)
    m_Last->allocNext = item;
  else
    m_First = item;
  m_Last = item;
}

bool SizeCache::IsValid() const {
  u64 count = 0;
  for (const FileSizeCacheStruct* it = m_First; it; it = it->allocNext) {
    if (++count > m_Capacity) return false;  // longer than the array: the list is broken
  }
  // An uninitialised cache passes, with 0 items against a capacity of 0.
  return count == m_Capacity;
}

void SizeCache::SetCounters(CountersStruct* counters, bool owned) {
  // A record the cache owned is deleted on replacement, unless the same pointer is handed in
  // again.
  if (m_OwnsCounters && m_Counters != counters) delete m_Counters;
  m_Counters = counters;
  m_OwnsCounters = owned;
}

void SizeCache::Free() {
  m_Valid = false;
  delete[] m_Items;
  delete[] m_Buckets;
  m_Items = nullptr;
  m_Buckets = nullptr;
  m_First = m_Last = nullptr;
  m_Capacity = 0;
  m_InBuckets = 0;
}

}  // namespace Buffer
