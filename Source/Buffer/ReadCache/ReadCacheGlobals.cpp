// The block read cache of the engine, declared in BlockReadCache.h. Its
// constructor only sets defaults, so nothing here runs engine code before main.

#include "Buffer/ReadCache/BlockReadCache.h"

Cache::BlockReadCache FileReadCache;
