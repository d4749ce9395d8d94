// FindLogInfoStruct: one log as a range lookup of the log list hands it out,
// the value of the map from plain position to log that a read fills.
//
// A plain value; it owns nothing.
#pragma once

#include <map>

#include "SysUtils/SysTypes.h"

struct FindLogInfoStruct {
  i64 Pos;       // the log's position in the plain file (also the map key)
  u32 Len;       // plain bytes of the log
  u32 BlockID;   // container block that holds the log
  u32 BlockPos;  // offset in the block's plain stream of the byte at Pos
};

// The map a range lookup fills: plain position -> log.
using FindLogMapType = std::map<i64, FindLogInfoStruct>;
