// Buffer::SizeCache: a fixed-capacity hash cache from a 16-byte file id to the
// file's size and a second signed value, recycling items least recently used
// first.
//
// Init allocates one block of items (budget / sizeof(item)) and one block of
// 2^21 bucket heads; nothing is allocated afterwards, and Free or the
// destructor releases both. The allocation-order list runs through every item:
// its first item is the next one reused (free items first, then the least
// recently used), its last the most recently used. A counters record handed to
// SetCounters is borrowed unless the cache is told it owns it. Operations on a
// cache that is not initialised do nothing and find nothing. No lock: callers
// serialise access.
#pragma once

#include <cstddef>

#include "Utils/FileIDType.h"
#include "SysUtils/SysTypes.h"

namespace Buffer {

class SizeCache {
 public:
  struct FileSizeCacheStruct {
    u32 key[4];                       // the file id as four little-endian words
    u64 size;                         // the file's size
    i64 second;                       // the value stored beside it
    FileSizeCacheStruct* bucketNext;  // next item of the bucket; kNoBucket when in none
    FileSizeCacheStruct* allocNext;   // next item in allocation order
    FileSizeCacheStruct* allocPrev;   // previous item in allocation order
  };

  struct CountersStruct {
    u32 hits = 0;
    u32 misses = 0;
  };

  static constexpr std::size_t kBuckets = std::size_t(1) << 21;

  SizeCache();
  ~SizeCache();
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  // Sets up capacity = bytes / sizeof(FileSizeCacheStruct) empty items. False,
  // with the cache left uninitialised, for a budget below two items or when an
  // allocation fails. A cache already set up is freed first.
  bool Init(i64 bytes);
  // The capacity Init(bytes) would give; 0 where Init would refuse.
  static u64 get_expected_capacity(i64 bytes);
  static std::size_t buckets_capacity() { return kBuckets; }

  // On a hit copies both values out, makes the item the most recently used and
  // returns true. Counted in the counters record, when there is one.
  bool Find(const FileIDType& key, u64& size, i64& second);
  // Stores both values under the key, reusing the first item of the
  // allocation-order list (evicting its entry) for a new key.
  void Set(const FileIDType& key, u64 size, i64 second);
  // Drops the key's entry; its item becomes the next one reused.
  void Remove(const FileIDType& key);

  FileSizeCacheStruct* AllocateItem();
  FileSizeCacheStruct* FindItem(const FileIDType& key);
  void RemoveAllocOrder(FileSizeCacheStruct* item);
  void AddBeginAllocOrder(FileSizeCacheStruct* item);
  void AddEndAllocOrder(FileSizeCacheStruct* item);

  // True when the allocation-order list holds exactly capacity items.
  bool IsValid() const;
  // True between a successful Init and Free.
  bool Initialized() const { return m_Valid; }

  void SetCounters(CountersStruct* counters, bool owned);
  const CountersStruct* Counters() const { return m_Counters; }
  // Clears the initialised flag and frees both arrays; the counters stay.
  void Free();

  u64 Capacity() const { return m_Capacity; }
  u64 ItemsInBuckets() const { return m_InBuckets; }
  u8 LongestWalk() const { return m_LongestWalk; }

 private:
  static FileSizeCacheStruct* NoBucket();
  static void KeyWords(const FileIDType& key, u32 words[4]);
  static std::size_t BucketOf(const u32 words[4]);
  FileSizeCacheStruct* Lookup(const u32 words[4]);
  void NoteWalk(unsigned steps);
  // Unlinks the item from its bucket chain (it must be in one).
  void UnlinkFromBucket(FileSizeCacheStruct* item);
  void RemoveItem(FileSizeCacheStruct* item);

  FileSizeCacheStruct* m_Items;
  FileSizeCacheStruct** m_Buckets;
  FileSizeCacheStruct* m_First;
  FileSizeCacheStruct* m_Last;
  bool m_Valid;
  u64 m_Capacity;
  u64 m_InBuckets;
  u8 m_LongestWalk;
  CountersStruct* m_Counters;
  bool m_OwnsCounters;
};

}  // namespace Buffer
