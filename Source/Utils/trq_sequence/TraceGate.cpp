/*
 * Defines zero-initialised per-group trace levels and a zero option word.
 */
#include "TraceWriter.h"

namespace trq {
int gGroupTraceLevel[kLogGroupCount] = {};
unsigned gTraceOptions = 0;
}  // namespace trq
