// CSizeCacheDBFile: a loaded size-cache database file as the endpoints see it.
//
// Only its leading handle is known here: the server endpoint keys its registry
// by it and the client endpoint addresses the record's blocks through its
// second half. Whoever opens size-cache database files owns the rest of the
// format. Records are plain memory (no destructor work); the server's
// registry owns those it holds.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Compress/Format/Handle128.h"

class CSizeCacheDBFile {
 public:
  Handle128 FileHandle;
};
static_assert(std::is_standard_layout_v<CSizeCacheDBFile>, "the handle leads the record");
static_assert(offsetof(CSizeCacheDBFile, FileHandle) == 0, "the handle leads the record");
