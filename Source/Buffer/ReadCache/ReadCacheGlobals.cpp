// The block read cache of the engine, declared in BlockReadCache.h. Its
// constructor only sets defaults, so nothing here runs engine code before main,
// and it holds no memory until the program sizes it (40 MiB, in main). Its
// destructor frees the page pool without tracing and reaches no other global,
// so its place among the globals' destructors does not matter.

#include "Buffer/ReadCache/BlockReadCache.h"

Cache::BlockReadCache FileReadCache;
