// TimeRange: the weekly time windows in which tasks may run, compiled from a
// one-line text such as "Mon 08:00-Fri 18:00, Sat 10:00-Sat 12:00" into pairs
// of points, and the question whether the local time lies inside one of them.
//
// A point is a day ("Sun" to "Sat", or none for every day) and a time hh:mm,
// kept as parallel entries: the time as hours * 100 + minutes, the day as 0
// (Sunday) to 6, or 99 for every day; a range is two consecutive entries,
// start first. A weekday range may wrap over the end of the week, an every-day
// range over midnight; both ends are included, to the minute.
//
// Errors are recorded in the object, never thrown: the first one ends Compile,
// is permanent, and makes check false; the points compiled before it stay.
// The detail of an error is the piece of text it concerns, with the blanks
// that compiling put around every day name, time, "," and "-". A range of one
// point without "-" is inconsistent, as a range mixing a weekday point with an
// every-day point is. The owner keeps only an object that is OK. Used on one
// thread; dumpTimeRanges prints to the standard output.
#pragma once

#include <wx/dynarray.h>
#include <wx/string.h>

class TimeRange {
 public:
  explicit TimeRange(wxString expression);

  // Compiles the text given to the constructor. Call once: a second call
  // appends the points again.
  void Compile();

  // No compile error recorded.
  bool isOk() const;
  // Whether the local time (or the forced one) lies inside one of the ranges;
  // false with a compile error or no range.
  bool check() const;
  // The error's reason + " : " + its detail.
  wxString GetReason() const;
  void SetError(const wxString& reason, const wxString& detail);
  // Makes check use this day of the week (0 Sunday), hour and minute instead
  // of the clock.
  void forceLocaltime(unsigned int day, unsigned int hour, unsigned int minute);
  // Prints every compiled point, one a line.
  void dumpTimeRanges() const;

  // The steps of Compile. splitIntoDayTime compiles one point and returns its
  // code, day, hour and minute as "%02d%02d%02d" (every day "99"), or an empty
  // text on error. validateDayStartEnd checks the pair of codes of one range
  // (the end's is empty when the range has no "-").
  wxString splitIntoDayTime(const wxString& point);
  void validateDayStartEnd(const wxString& range, const wxString& start, const wxString& end);

 private:
  void compileRange(const wxString& range);
  bool rangeHolds(size_t start, int day, int time) const;

  wxString m_expression;
  wxArrayInt m_times;
  wxArrayInt m_days;
  wxString m_reason;
  wxString m_detail;
  int m_error;
  bool m_forceLocaltime;
  unsigned int m_forcedDay;
  unsigned int m_forcedHour;
  unsigned int m_forcedMinute;
};
