// Cache::ReadCacheCounters: a snapshot of the block read cache's counters,
// returned by value by BlockReadCache::getCounters().
//
// The first six are the cache's own; hits, misses and the histogram combine
// the two eviction algorithms as the caller sees them (a read past a block's
// length counts as a miss, a block found in the temporary algorithm as a
// hit). Percentages are of the pool's data bytes.
#pragma once

#include <vector>

#include "SysUtils/SysTypes.h"

namespace Cache {

struct ReadCacheCounters {
  u32 ReadsPassedBlockSize = 0;  // block found, but read offset beyond its length
  u32 MaxAlloc = 0;              // highest in-flight percentage after an allocation
  u32 MaxAllocLowPriority = 0;   // highest low-priority percentage after a low allocation
  u32 Evictions = 0;             // evictions that gave pages back to the pool
  // Base of the pending percentage of the status dump. Every successful
  // allocation sets it to 0 and nothing raises it, so that percentage reads 0.
  u32 PendingPercentBase = 0;
  u32 PendingCount = 0;  // allocation requests that were queued
  u32 Hits = 0;
  u32 Misses = 0;
  std::vector<u32> Histogram;
};

}  // namespace Cache
