// Cache::EvictionHandler: told by an eviction algorithm about every block it
// evicts, so that the block's owner can give the block's memory back.
//
// The algorithm calls onEvictPage synchronously, once per evicted block, after
// the block has left the algorithm's books, and never while it is being
// cleared or destroyed. `block` refers to a copy that the algorithm discards
// after the call; the handler may change it freely but must not call back
// into the same algorithm. The handler must outlive every algorithm it is
// given to (or be replaced first).
#pragma once

#include "SysUtils/SysTypes.h"

namespace Cache {

template <typename Key, typename Block>
class EvictionHandler {
 public:
  virtual void onEvictPage(const Key& key, Block& block, u32 size) = 0;
  virtual ~EvictionHandler() = default;
};

}  // namespace Cache
