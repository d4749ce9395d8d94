// ActiveWritesMap: the segment's write ranges in flight, shared by the segment
// and the helpers that must not move a log a write is about to change.

#pragma once

#include <map>

#include "Buffer/LogIndexStruct.h"
#include "SysUtils/SysTypes.h"

// Write ranges in flight: key = end of the range (0x7FFFFFFFFFFFFFFF for a
// set-end-of-file), value = its position and length; equal keys keep their
// order of arrival.
using ActiveWritesMap = std::multimap<i64, LogIndexStruct>;
