// Buffer::FileSizeCache: a front end over one shared Buffer::SizeCache that
// keeps its own hit and miss counts.
//
// The shared cache is borrowed: it must outlive this object (or the next
// Init). Without a cache every operation does nothing and Find counts nothing;
// with a cache that is not initialised Find counts a miss.
#pragma once

#include "Buffer/SizeCache.h"

namespace Buffer {

class FileSizeCache {
 public:
  FileSizeCache() : m_Cache(nullptr), m_Hits(0), m_Misses(0) {}

  bool Init(SizeCache* cache) {
    m_Cache = cache;
    return true;
  }
  bool Find(const FileIDType& key, u64& size, i64& second);
  void Set(const FileIDType& key, u64 size, i64 second);
  void Remove(const FileIDType& key);

  u32 Hits() const { return m_Hits; }
  u32 Misses() const { return m_Misses; }

 private:
  SizeCache* m_Cache;
  u32 m_Hits;
  u32 m_Misses;
};

}  // namespace Buffer
