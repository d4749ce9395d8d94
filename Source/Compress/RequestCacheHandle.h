// RequestCacheHandle: the read-cache allocation handle that a request holds
// while one of its blocks is read into the block read cache.
//
// Names the chain of cache pages reserved for the block: its first page, the
// number of pages and the priority they were reserved with. The pages belong
// to the read cache; the handle only records them between the allocation and
// the filing of the block. Cleared state: no page, count 0, priority 1.
#pragma once

#include "PagePool.h"
#include "SysTypes.h"

struct RequestCacheHandle {
  PagePool::Page* FirstPage = nullptr;
  u8 PageCount = 0;
  u8 Priority = 1;

  void Clear() {
    FirstPage = nullptr;
    PageCount = 0;
    Priority = 1;
  }
};
