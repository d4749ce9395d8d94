// The process-wide switch of the optimizer.
//
// FileOptimizationMode starts at 4; only SetFileOptimizationMode changes it,
// and nothing in the engine calls that. Its readers test it for non-zero: the
// close on the open-segment limit and the compressed file's close. Touched only
// on the engine's request thread.
#pragma once

#include "SysUtils/SysTypes.h"

extern u32 FileOptimizationMode;

void SetFileOptimizationMode(u32 value);
