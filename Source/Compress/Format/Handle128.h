// Handle128: the 128-bit file handle by which the server endpoint keys its
// open-file instances.
//
// Two unsigned 64-bit halves, ordered by the first and then the second. The
// second half is the storage file handle that the engine passes to the client
// and server endpoints. A plain value; zero means "no handle".
#pragma once

#include "SysUtils/SysTypes.h"

struct Handle128 {
  u64 First = 0;
  u64 Second = 0;

  bool operator==(const Handle128& other) const {
    return First == other.First && Second == other.Second;
  }
  bool operator!=(const Handle128& other) const { return !(*this == other); }
  bool operator<(const Handle128& other) const {
    return First != other.First ? First < other.First : Second < other.Second;
  }
};
static_assert(sizeof(Handle128) == 16, "a file handle is exactly 16 bytes");
