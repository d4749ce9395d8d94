// The engine's globals, in construction order; they are destroyed in reverse.
// Each constructor only sets defaults, so nothing here runs engine code before
// main.
//
// The block read cache FileReadCache comes first, so it is destroyed last: its
// destructor frees the page pool without tracing, after every other global
// is gone. It holds no memory until the program sizes it (40 MiB, in main).

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/Instance/DVInPlaceLogHandler.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/MemMgr.h"

Cache::BlockReadCache FileReadCache;

CCfgParams gCfgParams;
MemMgr glMemMgr;
Counters_ST gCounters;
// Opens nothing until init is called; the revert program never calls it.
DVInPlaceLogHandler gl_DVInPlaceLogHandler;
