// Trace points: the macros every engine subsystem uses to write trace records.
//
//   TRQ_MSG(group, threshold, format, args...)     message point
//   TRQ_DETAIL(group, threshold, format, args...)  detailed point (also needs trace option bit 2)
//   TRQ_SCOPE(group, threshold)                    scope point: indents the thread's later
//                                                  records until the enclosing scope ends
//   TRQ_MSG_IN(function, group, threshold, ...), TRQ_DETAIL_IN(...), TRQ_SCOPE_IN(...)
//                                                  the same, for the steps of an operation
//                                                  that run in helpers: the records name
//                                                  `function` (a literal), not the helper
//   TRQ_ACTION_START(group, request, format, args...)
//                                                  at threshold 255: the request's action
//                                                  id names a new child action
//   TRQ_ACTION_END(group, request, format, args...), TRQ_ACTION_END_IN(function, ...)
//                                                  at 255: ends the request's action with
//                                                  the text; at 100 to 254 the text is a
//                                                  message point of its own instead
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

#define TRQ_MSG(group, threshold, ...) TRQ_MSG_IN(__func__, group, threshold, __VA_ARGS__)
#define TRQ_MSG_IN(function, group, threshold, ...)                           \
  do {                                                                        \
    if (::trq::PointOn((group), (threshold))) {                               \
      static unsigned trq_rtb_ = 0;                                           \
      ::trq::FirePoint(trq_rtb_, (group), (function), __LINE__, __VA_ARGS__); \
    }                                                                         \
  } while (0)

#define TRQ_DETAIL(group, threshold, ...) TRQ_DETAIL_IN(__func__, group, threshold, __VA_ARGS__)
#define TRQ_DETAIL_IN(function, group, threshold, ...)                        \
  do {                                                                        \
    if (::trq::DetailOn() && ::trq::PointOn((group), (threshold))) {          \
      static unsigned trq_rtb_ = 0;                                           \
      ::trq::FirePoint(trq_rtb_, (group), (function), __LINE__, __VA_ARGS__); \
    }                                                                         \
  } while (0)

#define TRQ_SCOPE_CAT2(a, b) a##b
#define TRQ_SCOPE_CAT(a, b) TRQ_SCOPE_CAT2(a, b)
#define TRQ_SCOPE(group, threshold) TRQ_SCOPE_IN(__func__, group, threshold)
#define TRQ_SCOPE_IN(function, group, threshold)                                        \
  ::trq::TabulationHelper TRQ_SCOPE_CAT(trq_tab_, __LINE__);                            \
  if (::trq::PointOn((group), (threshold))) {                                           \
    static unsigned TRQ_SCOPE_CAT(trq_rtb_, __LINE__) = 0;                              \
    ::trq::FireScope(TRQ_SCOPE_CAT(trq_rtb_, __LINE__), (group), (function), __LINE__, \
                     TRQ_SCOPE_CAT(trq_tab_, __LINE__));                                \
  }

// Actions are started and ended only at the highest level; an end below it
// (from 100 on) is written as a message point with the end's text.
#define TRQ_ACTION_START(group, request, ...)                                            \
  do {                                                                                   \
    if (::trq::PointOn((group), 255))                                                    \
      ::trq::StartAction(__func__, __LINE__, (request)->ActionId, (request), __VA_ARGS__); \
  } while (0)

#define TRQ_ACTION_END(group, request, ...) TRQ_ACTION_END_IN(__func__, group, request, __VA_ARGS__)
#define TRQ_ACTION_END_IN(function, group, request, ...)                                   \
  do {                                                                                     \
    if (::trq::PointOn((group), 255)) {                                                    \
      ::trq::EndAction((function), __LINE__, (request)->ActionId, (request), __VA_ARGS__); \
    } else if (::trq::PointOn((group), 100)) {                                             \
      static unsigned trq_rtb_ = 0;                                                        \
      ::trq::FirePoint(trq_rtb_, (group), (function), __LINE__, __VA_ARGS__);              \
    }                                                                                      \
  } while (0)
