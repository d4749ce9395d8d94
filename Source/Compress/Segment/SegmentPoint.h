// SegmentPoint: the format of a segment's trace point that names the request,
// its instance, the compressed file and the segment first, put together at
// compile time, with the four addresses it prints.
//
//   TRQ_MSG(LOGFS, 100, SegmentPoint<" size=%lld\n">(req, this), size);
//   TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100, SegmentPoint<" x=%u\n">(req, this), x);
//   TRQ_MSG_IN(kRewrite, LOGFS, 200, SegmentPointAfter<"Start ", "\n">(req, this));
//
// writes the very record of
//
//   TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p segment=%p size=%lld\n",
//           P(req), P(req->finst), P(file), P(this), size);
//
// (same format text, same arguments in the same order and of the same types;
// trq::FirePoint takes the object's Format() and puts its Leading() addresses
// before the point's own arguments). SegmentPoint's template argument is the
// text after the four addresses; SegmentPointAfter's are the text before them
// (with no conversion: its arguments would have to come first) and the text
// after them. The two-argument constructor takes the request's instance and
// the segment's file; the four-argument one is for a point that prints another
// instance or file, or another segment than the one it runs on.
//
// No macro: the point's own macro (TRQ_MSG, TRQ_MSG_IN, TRQ_DETAIL,
// TRQ_DETAIL_IN) already gives the gate, the point's id and its function and
// line, and the text is joined by a constexpr function over the literals given
// as template arguments, so each point stays one call at its place and its
// arguments are evaluated only when it fires. Applying it to a point is
// mechanical: drop the prefix from the literal (keeping what follows, leading
// space included) and the four P(...) arguments, and pass the rest as above.
//
// Holds the four addresses only, for the duration of the point's call.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>

#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"

// A literal's text as a template argument.
template <std::size_t N>
struct SegmentPointText {
  char text[N] = {};
  consteval SegmentPointText(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  static constexpr std::size_t kLength = N - 1;
};

inline constexpr char kSegmentPointIds[] = "req=%p finst=%p file=%p segment=%p";

// The whole format: head, the four addresses' conversions, tail.
template <SegmentPointText Head, SegmentPointText Tail>
constexpr auto SegmentPointFormat() {
  constexpr std::size_t ids = sizeof(kSegmentPointIds) - 1;
  std::array<char, Head.kLength + ids + Tail.kLength + 1> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < Head.kLength; ++i) out[at++] = Head.text[i];
  for (std::size_t i = 0; i < ids; ++i) out[at++] = kSegmentPointIds[i];
  for (std::size_t i = 0; i < Tail.kLength; ++i) out[at++] = Tail.text[i];
  out[at] = '\0';
  return out;
}

template <SegmentPointText Head>
constexpr bool SegmentPointHeadTakesNoArgument() {
  for (std::size_t i = 0; i < Head.kLength; ++i)
    if (Head.text[i] == '%') return false;
  return true;
}

template <SegmentPointText Head, SegmentPointText Tail>
class SegmentPointAfter {
  static_assert(SegmentPointHeadTakesNoArgument<Head>(),
                "the text before the addresses takes no argument");

 public:
  SegmentPointAfter(const FileRequest* req, const FileSegment* segment)
      : m_Leading(P(req), P(req->finst), P(segment->file), P(segment)) {}
  SegmentPointAfter(const void* req, const void* finst, const void* file, const void* segment)
      : m_Leading(P(req), P(finst), P(file), P(segment)) {}

  const char* Format() const { return kFormat.data(); }
  const std::tuple<void*, void*, void*, void*>& Leading() const { return m_Leading; }

 private:
  static constexpr auto kFormat = SegmentPointFormat<Head, Tail>();

  std::tuple<void*, void*, void*, void*> m_Leading;
};

// The point whose format begins with the four addresses.
template <SegmentPointText Tail>
using SegmentPoint = SegmentPointAfter<"", Tail>;
