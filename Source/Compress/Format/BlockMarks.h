// BlockMarks: two on-disk values that every road of a segment reads.
//
// kNone is the block number that names no block: the header's first index
// block when there is no index chain, the end of a chain, and every block
// number a segment holds while it has none. kDataBlockType is the type byte of
// a block that holds logs (index blocks carry IndexBlockLayout::kBlockType).
// Constants only; nothing is owned.
#pragma once

#include "Compress/Format/ContainerGeometry.h"
#include "SysUtils/SysTypes.h"

inline constexpr u32 kNone = ContainerGeometry::kNoBlock;
inline constexpr u8 kDataBlockType = 1;
