// Trace points: the macros every engine subsystem uses to write trace records.
//
//   TRQ_MSG(group, threshold, format, args...)     message point
//   TRQ_DETAIL(group, threshold, format, args...)  detailed point (also needs trace option bit 2)
//   TRQ_SCOPE(group, threshold)                    scope point: indents the thread's later
//                                                  records until the enclosing scope ends
//
// Thresholds in use: 1, 50, 100, 150, 200, 255. A point fires when its group's trace
// level reaches its threshold. When it does not fire it costs at most two integer
// comparisons and evaluates none of its arguments. Each point keeps its own static
// trace-point id, given on its first firing. The format is a literal with exactly
// one conversion per argument, each matching its argument's type (binary records
// are decoded by it). Macros are needed here: a function would evaluate its
// arguments and could not capture the calling function's name and line.
#pragma once

#include "Utils/trq_sequence/TraceWriter.h"

#define TRQ_MSG(group, threshold, ...)                                      \
  do {                                                                      \
    if (::trq::PointOn((group), (threshold))) {                             \
      static unsigned trq_rtb_ = 0;                                         \
      ::trq::FirePoint(trq_rtb_, (group), __func__, __LINE__, __VA_ARGS__); \
    }                                                                       \
  } while (0)

#define TRQ_DETAIL(group, threshold, ...)                                   \
  do {                                                                      \
    if (::trq::DetailOn() && ::trq::PointOn((group), (threshold))) {        \
      static unsigned trq_rtb_ = 0;                                         \
      ::trq::FirePoint(trq_rtb_, (group), __func__, __LINE__, __VA_ARGS__); \
    }                                                                       \
  } while (0)

#define TRQ_SCOPE_CAT2(a, b) a##b
#define TRQ_SCOPE_CAT(a, b) TRQ_SCOPE_CAT2(a, b)
#define TRQ_SCOPE(group, threshold)                                                  \
  ::trq::TabulationHelper TRQ_SCOPE_CAT(trq_tab_, __LINE__);                         \
  if (::trq::PointOn((group), (threshold))) {                                        \
    static unsigned TRQ_SCOPE_CAT(trq_rtb_, __LINE__) = 0;                           \
    ::trq::FireScope(TRQ_SCOPE_CAT(trq_rtb_, __LINE__), (group), __func__, __LINE__, \
                     TRQ_SCOPE_CAT(trq_tab_, __LINE__));                             \
  }
