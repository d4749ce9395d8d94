// Cache::CacheBlock: what the block read cache stores per cached block: the
// first page of the block's chain in the page pool and the number of valid
// data bytes in that chain.
//
// The chain belongs to the cache while the block is cached; the record only
// names it. A copy handed to an eviction handler may have its first page
// cleared once the chain has gone back to the pool.
#pragma once

#include "Buffer/PagePool.h"
#include "SysUtils/SysTypes.h"

namespace Cache {

struct CacheBlock {
  PagePool::Page* FirstPage = nullptr;  // first page of the chain
  u32 Length = 0;                       // bytes of valid data in the chain
};

}  // namespace Cache
