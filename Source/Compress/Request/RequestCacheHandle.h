// RequestCacheHandle: the old name of the read-cache allocation handle that a
// request holds (FileRequest::CacheHandle), kept for the code that still uses
// it. It is the cache's own handle type.
#pragma once

#include "Buffer/ReadCache/BufferHandler.h"

using RequestCacheHandle = Cache::BufferHandler;
