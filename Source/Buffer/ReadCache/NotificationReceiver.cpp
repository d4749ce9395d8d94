/*
 * Relays evictions synchronously, so the owner receives the algorithm's temporary block copy by
 * reference.
 */
#include "Buffer/ReadCache/NotificationReceiver.h"

#include "Buffer/ReadCache/BlockReadCache.h"

namespace Cache {

void NotificationReceiver::onEvictPage(const CacheBlockKey& key, CacheBlock& block, u32 size) {
  if (m_Owner != nullptr) m_Owner->onEvictPage(key, block, size);
}

}  // namespace Cache
