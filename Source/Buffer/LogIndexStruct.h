// LogIndexStruct: one log of a block as the block listings hand it out.
#pragma once

#include "SysUtils/SysTypes.h"

struct LogIndexStruct {
  i64 Pos = 0;  // the log's position in the plain file
  u32 Len = 0;  // its length in plain bytes
};
