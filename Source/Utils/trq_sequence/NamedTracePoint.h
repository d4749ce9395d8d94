// Trace points that name their operation themselves, and the action points.
//
//   TRQ_MSG_IN(function, group, threshold, format, args...)     message point
//   TRQ_DETAIL_IN(function, group, threshold, format, args...)  detailed point (option bit 2)
//   TRQ_ACTION_START(function, group, idSlot, context, format, args...)
//   TRQ_ACTION_END(function, group, idSlot, context, text, args...)
//   TRQ_SCOPE_IN(function, group, threshold)                    scope point (entry record)
//
// An operation whose steps are split into private helpers reports every step
// under the operation's own name: the first two macros are TRQ_MSG and
// TRQ_DETAIL with the function name given instead of the enclosing one. The
// name must be a literal (it lives for the process).
//
// An action start (group level above 254) spawns a child of the action whose id
// idSlot holds and writes the child's id into it. An action end above 254 ends
// that action and puts the parent's id back; at levels 100 to 254 it writes its
// text instead as a detail record of its own (the twin record, with its own
// point id), and below 100 it does nothing. The text of an end is a literal, a
// format when the end carries arguments (both the action's text and the twin
// record are formatted from it).
// Neither costs more than the gate test when it does not fire.
#pragma once

#include "Utils/ActionTracker.h"
#include "Utils/trq_sequence/TracePoint.h"

#define TRQ_MSG_IN(fn, group, threshold, ...)                           \
  do {                                                                  \
    if (::trq::PointOn((group), (threshold))) {                         \
      static unsigned trq_rtb_ = 0;                                     \
      ::trq::FirePoint(trq_rtb_, (group), (fn), __LINE__, __VA_ARGS__); \
    }                                                                   \
  } while (0)

#define TRQ_DETAIL_IN(fn, group, threshold, ...)                        \
  do {                                                                  \
    if (::trq::DetailOn() && ::trq::PointOn((group), (threshold))) {    \
      static unsigned trq_rtb_ = 0;                                     \
      ::trq::FirePoint(trq_rtb_, (group), (fn), __LINE__, __VA_ARGS__); \
    }                                                                   \
  } while (0)

#define TRQ_ACTION_START(fn, group, idSlot, context, ...)                                \
  do {                                                                                   \
    if (::trq::PointOn((group), 255)) {                                                  \
      ActionTracker::Params trq_params_;                                                 \
      trq_params_.line = __LINE__;                                                       \
      trq_params_.function = (fn);                                                       \
      gActionTracker.spawn(trq_params_.multiArgStart((idSlot), (context), __VA_ARGS__)); \
    }                                                                                    \
  } while (0)

#define TRQ_ACTION_END(fn, group, idSlot, context, ...)                                    \
  do {                                                                                     \
    if (::trq::PointOn((group), 255)) {                                                    \
      ActionTracker::Params trq_params_;                                                   \
      trq_params_.line = __LINE__;                                                         \
      trq_params_.function = (fn);                                                         \
      gActionTracker.endAction(trq_params_.multiArgEnd((idSlot), (context), __VA_ARGS__)); \
    } else if (::trq::PointOn((group), 100)) {                                             \
      static unsigned trq_rtb_ = 0;                                                        \
      ::trq::FirePoint(trq_rtb_, (group), (fn), __LINE__, __VA_ARGS__);                    \
    }                                                                                      \
  } while (0)

// TRQ_SCOPE with the operation's name: its entry record, then the thread's
// indentation goes up until the enclosing scope ends.
#define TRQ_SCOPE_IN(fn, group, threshold)                                       \
  ::trq::TabulationHelper TRQ_SCOPE_CAT(trq_tab_, __LINE__);                     \
  if (::trq::PointOn((group), (threshold))) {                                    \
    static unsigned TRQ_SCOPE_CAT(trq_rtb_, __LINE__) = 0;                       \
    ::trq::FireScope(TRQ_SCOPE_CAT(trq_rtb_, __LINE__), (group), (fn), __LINE__, \
                     TRQ_SCOPE_CAT(trq_tab_, __LINE__));                         \
  }
