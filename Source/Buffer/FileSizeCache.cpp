/*
 * Passes calls on to the shared cache only once it is initialised, and counts lookups per front
 * end; before that, Set and Remove are dropped silently.
 */
#include "Buffer/FileSizeCache.h"

namespace Buffer {

bool FileSizeCache::Find(const FileIDType& key, u64& size, i64& second) {
  if (!m_Cache) return false;
  // This return leaves size and second unassigned.
  if (!m_Cache->Initialized()) {
    ++m_Misses;
    return false;
  }
  const bool hit = m_Cache->Find(key, size, second);
  if (hit)
    ++m_Hits;
  else
    ++m_Misses;
  return hit;
}

void FileSizeCache::Set(const FileIDType& key, u64 size, i64 second) {
  if (m_Cache && m_Cache->Initialized()) m_Cache->Set(key, size, second);
}

void FileSizeCache::Remove(const FileIDType& key) {
  if (m_Cache && m_Cache->Initialized()) m_Cache->Remove(key);
}

}  // namespace Buffer
