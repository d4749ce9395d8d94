// Cache::BufferHandler: the allocation handle a caller of the block read cache
// owns and passes in, from allocBlock() until setBlock() or freeUnusedPages()
// has given its chain away.
//
// It names the chain of pool pages reserved for one block, the chain's page
// count and the priority it was reserved with. The count is 8-bit, so one
// handle covers at most 255 pages (4,176,900 data bytes); the cache refuses
// larger allocations. The cleared state is no page, count 0, priority 1.
#pragma once

#include "Buffer/PagePool.h"
#include "SysUtils/SysTypes.h"

namespace Cache {

struct BufferHandler {
  static constexpr u32 kMaxPages = 255;  // the most pages a handle can count

  PagePool::Page* FirstPage = nullptr;  // the reserved chain; null when none
  u8 PageCount = 0;                     // pages in the chain
  u8 Priority = 1;                      // priority of the allocation (0 low, 1 normal)

  void Clear() {
    FirstPage = nullptr;
    PageCount = 0;
    Priority = 1;
  }
};

}  // namespace Cache
