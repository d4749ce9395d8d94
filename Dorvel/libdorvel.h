// libdorvel: ordered containers over the records of a container's log index,
// as a shared library (libdorvel.so). Include this header and link the
// library; it needs nothing else but the C++ runtime.
//
//   BTreeSet1  a set of X01X02X03Struct, ordered by block id, then end position
//   BTreeMap1  unsigned 32-bit key -> X01X03Struct
//   BTreeMap2  unsigned 64-bit key -> X02X03Struct
//
// and the allocation hooks (AllocationHooks.h). Each container's header says
// what it owns and how long its positions live.
#pragma once

#include "Dorvel/AllocationHooks.h"
#include "Dorvel/BTreeMap1.h"
#include "Dorvel/BTreeMap2.h"
#include "Dorvel/BTreeSet1.h"
#include "Dorvel/X01X02X03Struct.h"
#include "Dorvel/X01X03Struct.h"
#include "Dorvel/X02X03Struct.h"
