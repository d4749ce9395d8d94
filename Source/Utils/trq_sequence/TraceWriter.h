// The functions behind the trace-point macros (TracePoint.h).
// INTERIM: owned by the tracer work; the gate and writers are filled in there.
#pragma once

#include "LogGroups.h"

namespace trq {

// Trace level per log group (0: off) and the trace option bits, set by the
// tracer's configuration. Plain globals so that the gate is two comparisons.
extern int gGroupTraceLevel[kLogGroupCount];
extern unsigned gTraceOptions;

inline bool PointOn(int group, int threshold) { return gGroupTraceLevel[group] >= threshold; }
// Gate of the system log's trace copies: the message level is within the
// group's trace level (used by CSysLog; keep).
inline bool CopyOn(int group, int level) { return level <= gGroupTraceLevel[group]; }
inline bool DetailOn() { return (gTraceOptions & 2u) != 0; }

// True while the tracer writes text records (its trace copies of LogMsgNoAlloc
// are made only then).
inline bool TextMode() { return false; }
// Called by SysAssert: may start the record quota that freezes the trace.
inline void InAssert() {}

class TabulationHelper {
 public:
  TabulationHelper() = default;
  ~TabulationHelper() = default;
};

template <typename... T>
void FirePoint(unsigned& rtb, int group, const char* function, int line, const char* format,
               T... args) {
  (void)rtb; (void)group; (void)function; (void)line; (void)format;
  ((void)args, ...);
}

inline void FireScope(unsigned& rtb, int group, const char* function, int line,
                      TabulationHelper& tab) {
  (void)rtb; (void)group; (void)function; (void)line; (void)tab;
}

}  // namespace trq
