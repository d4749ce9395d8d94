// BlockScanDamage: what the block log scan of recovery found behind a data
// block's valid logs, when it was not a clean end of the block's stream.
//
// A plain value. BlockID is the block, Offset the byte of the block where the
// damage starts (the first stream byte after the last valid log, or the first
// byte that should have been zero), BlockLen the plain bytes of the valid logs
// before it, and What a static text naming what was found there. Found() is
// false after a clean end: the stream ran to the block's end, ended with only
// zero bytes after it, or was followed by a valid log of the block's previous
// use (another version).
#pragma once

#include "SysUtils/SysTypes.h"

struct BlockScanDamage {
  u32 BlockID = 0xFFFFFFFF;
  u32 Offset = 0;
  u32 BlockLen = 0;
  const char* What = nullptr;

  bool Found() const { return What != nullptr; }
};
