// The functions behind the trace-point macros (TracePoint.h) and the hooks the
// system log and the assertion routines use.
//
// The gates read gl_TRQSeqTracer's group trace levels and the trace option bits
// without a lock: a point that does not fire costs one or two integer
// comparisons. The writers take the trace buffer's lock for the whole record.
#pragma once

#include <tuple>

#include "Utils/LogGroups.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/TabulationHelper.h"

namespace trq {

// A point fires when its group's trace level reaches its threshold.
inline bool PointOn(int group, int threshold) {
  return gl_TRQSeqTracer.traceLevel(group) >= threshold;
}
// Detailed points also need trace option bit 2.
inline bool DetailOn() { return (SeqTracerDefs::SequenceTraceLevel & 2) != 0; }
// The trace level of a group (0: not traced).
inline int GroupTraceLevel(int group) { return gl_TRQSeqTracer.traceLevel(group); }
// Gate of the system log's trace copies: the message level is within the
// group's trace level.
inline bool CopyOn(int group, int level) { return level <= gl_TRQSeqTracer.traceLevel(group); }

// True while the tracer writes text records (the trace copies of LogMsgNoAlloc
// are made only then, so that they never create a point descriptor).
inline bool TextMode() { return gl_TRQSeqTracer.textMode(); }
// Called by SysAssert: with trace option bit 8 the trace keeps 10000 more records.
inline void InAssert() { gl_TRQSeqTracer.inAssert(); }

using ::TabulationHelper;

// Writes one record of the point whose id variable is rtb (0 until the point
// first fires; it must be a static of the point). The format has one conversion
// per argument; function and format are copied into the point line on the
// point's first record and need only live during the call. The caller has
// passed the point's gate.
template <typename... T>
void FirePoint(unsigned& rtb, int group, const char* function, int line, const char* format,
               T... args) {
  (void)group;
  unsigned id = __atomic_load_n(&rtb, __ATOMIC_ACQUIRE);
  if (id == 0) id = gl_TRQSeqTracer.pointId(rtb);
  gl_TRQSeqTracer.buffer().toBuf2(id, function, line, format, args...);
}

// A point whose format is an object that brings the arguments of its first
// conversions along: F::Format() is the whole format, F::Leading() a tuple of
// those arguments. The record is exactly the one of the whole format with the
// leading arguments before the point's own (Compress/Segment/SegmentPoint.h).
template <typename F, typename... T>
requires requires(const F& f) {
  f.Format();
  f.Leading();
}
void FirePoint(unsigned& rtb, int group, const char* function, int line, const F& format,
               T... args) {
  std::apply(
      [&](auto... leading) {
        FirePoint(rtb, group, function, line, format.Format(), leading..., args...);
      },
      format.Leading());
}

// A scope point: its record, then the thread's indentation goes up until tab ends.
inline void FireScope(unsigned& rtb, int group, const char* function, int line,
                      TabulationHelper& tab) {
  FirePoint(rtb, group, function, line, static_cast<const char*>(nullptr));
  tab.incTab(&gl_TRQSeqTracer.buffer());
}

}  // namespace trq
