// Cache::NotificationReceiver: the eviction handler the block read cache gives
// both of its eviction algorithms; it forwards every eviction notice to its
// owning cache.
//
// Holds a pointer to the owner (null: notices are dropped); the owner embeds
// the receiver, so it lives exactly as long as the cache.
#pragma once

#include "Buffer/ReadCache/CacheBlock.h"
#include "Buffer/ReadCache/CacheBlockKey.h"
#include "Buffer/ReadCache/EvictionHandler.h"

namespace Cache {

class BlockReadCache;

class NotificationReceiver : public EvictionHandler<CacheBlockKey, CacheBlock> {
 public:
  explicit NotificationReceiver(BlockReadCache* owner) : m_Owner(owner) {}
  void onEvictPage(const CacheBlockKey& key, CacheBlock& block, u32 size) override;

 private:
  BlockReadCache* m_Owner;
};

}  // namespace Cache
