/*
 * Defines the optimizer's mode and a plain setter without locking.
 */
#include "Compress/Segment/Optimize.h"

u32 FileOptimizationMode = 4;

void SetFileOptimizationMode(u32 value) { FileOptimizationMode = value; }
