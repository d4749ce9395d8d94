// Cache::AlgSettings: which eviction algorithm the block read cache uses for
// its ordinary blocks, fixed before the cache is set up.
//
// algorithm 1 selects ARC, any other value LRU; a non-zero topOfT1Rule keeps
// repeated hits on the newest first-side ARC block from promoting it.
#pragma once

#include "SysUtils/SysTypes.h"

namespace Cache {

struct AlgSettings {
  u32 algorithm = 1;
  u32 topOfT1Rule = 1;
};

}  // namespace Cache
