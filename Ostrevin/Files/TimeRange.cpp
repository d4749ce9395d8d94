#include "Ostrevin/Files/TimeRange.h"

#include <cstdio>
#include <string>
#include <utility>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/regex.h>
#include <wx/tokenzr.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

// Compiling puts a blank on each side of every match, so that a day name and
// its time separate even when written together.
const char kPartPattern[] = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun|[0-9][0-9]:[0-9][0-9]|,|-)";
const char kDayNames[] = "SunMonTueWedThuFriSat";
const char kEveryDayCode[] = "99";

constexpr int kEveryDay = 99;
constexpr int kDay = 2400;        // hhmm units in one day
constexpr int kWeek = 7 * 10000;  // dhhmm units in one week

// The day of a three-letter name, found at a multiple of 3 in kDayNames; -1
// for any other text.
int dayOfName(const wxString& name) {
  const int at = wxString(kDayNames).Find(name);
  if (at == wxNOT_FOUND || at % 3 != 0 || name.length() != 3) return -1;
  return at / 3;
}

// The number that the leading digits of `text` spell, 0 when there are none;
// what follows them is ignored. Large values stop growing once they are out of
// every valid range.
int leadingNumber(const wxString& text) {
  int value = 0;
  for (wxUniChar c : text) {
    if (c < '0' || c > '9') break;
    if (value < 10000) value = value * 10 + static_cast<int>(c.GetValue() - '0');
  }
  return value;
}

bool within(int start, int end, int now, int wrap) {
  return (start <= now && now <= end) || (start <= now + wrap && now + wrap <= end);
}

void printLine(const wxString& text) {
  std::string line = FileNameConv::toBytes(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

TimeRange::TimeRange(wxString expression)
    : m_expression(std::move(expression)),
      m_error(0),
      m_forceLocaltime(false),
      m_forcedDay(0),
      m_forcedHour(0),
      m_forcedMinute(0) {}

void TimeRange::Compile() {
  wxString spaced = m_expression;
  wxRegEx(kPartPattern, wxRE_EXTENDED).Replace(&spaced, " \\1 ");
  // Every piece counts, the one after a trailing comma too; only an empty text
  // has none.
  for (const wxString& range : wxStringTokenize(spaced, ",", wxTOKEN_RET_EMPTY_ALL)) {
    compileRange(range);
    if (m_error) return;
  }
}

void TimeRange::compileRange(const wxString& range) {
  const wxArrayString points = wxStringTokenize(range, "-", wxTOKEN_RET_EMPTY_ALL);
  wxString codes[2];
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 2) {
      SetError("Too many minuses", range);
      return;
    }
    codes[i] = splitIntoDayTime(points[i]);
    if (m_error) return;
  }
  validateDayStartEnd(range, codes[0], codes[1]);
}

wxString TimeRange::splitIntoDayTime(const wxString& point) {
  const wxArrayString pieces = wxStringTokenize(point, " ", wxTOKEN_STRTOK);
  if (pieces.empty() || pieces.size() > 2) {
    SetError("Invalid range", point);
    return wxString();
  }
  const int day = pieces.size() == 2 ? dayOfName(pieces[0]) : kEveryDay;
  if (day < 0) {
    SetError("Invalid day of week", pieces[0]);
    return wxString();
  }
  const wxString& time = pieces.back();
  const int hour = leadingNumber(time.BeforeFirst(':'));
  const int minute = leadingNumber(time.AfterFirst(':'));
  if (hour > 23 || minute > 59) {
    SetError("Invalid time", time);
    return wxString();
  }
  m_times.push_back(hour * 100 + minute);
  m_days.push_back(day);
  return wxString::Format("%02d%02d%02d", day, hour, minute);
}

void TimeRange::validateDayStartEnd(const wxString& range, const wxString& start,
                                    const wxString& end) {
  const wxString startDay = start.Left(2);
  const wxString endDay = end.Left(2);
  const bool startEveryDay = startDay == kEveryDayCode;
  if (startEveryDay != (endDay == kEveryDayCode)) {
    SetError("Inconsistent range", range);
  } else if (startDay == endDay && !startEveryDay && !(start.Mid(2) < end.Mid(2))) {
    SetError("Inconsistent range", range);
  } else if (end.empty()) {
    // A lone weekday point would leave an entry that pairs with the next
    // range's start.
    SetError("Inconsistent range", range);
  }
}

bool TimeRange::check() const {
  if (m_error) return false;
  int day, hour, minute;
  if (m_forceLocaltime) {
    day = static_cast<int>(m_forcedDay);
    hour = static_cast<int>(m_forcedHour);
    minute = static_cast<int>(m_forcedMinute);
  } else {
    const wxDateTime now = wxDateTime::Now();
    day = static_cast<int>(now.GetWeekDay());
    hour = now.GetHour();
    minute = now.GetMinute();
  }
  for (size_t i = 0; i + 1 < m_times.size(); i += 2) {
    if (rangeHolds(i, day, hour * 100 + minute)) return true;
  }
  return false;
}

bool TimeRange::rangeHolds(size_t start, int day, int time) const {
  const int startTime = m_times[start];
  const int endTime = m_times[start + 1];
  if (m_days[start] == kEveryDay) {
    return within(startTime, endTime < startTime ? endTime + kDay : endTime, time, kDay);
  }
  const int s = m_days[start] * 10000 + startTime;
  int e = m_days[start + 1] * 10000 + endTime;
  if (e < s) e += kWeek;
  return within(s, e, day * 10000 + time, kWeek);
}

bool TimeRange::isOk() const { return m_error == 0; }

wxString TimeRange::GetReason() const { return m_reason + " : " + m_detail; }

void TimeRange::SetError(const wxString& reason, const wxString& detail) {
  m_error = 1;
  m_reason = reason;
  m_detail = detail;
}

void TimeRange::forceLocaltime(unsigned int day, unsigned int hour, unsigned int minute) {
  m_forceLocaltime = true;
  m_forcedDay = day;
  m_forcedHour = hour;
  m_forcedMinute = minute;
}

void TimeRange::dumpTimeRanges() const {
  printLine("Dump m_timeRange");
  for (size_t i = 0; i < m_times.size(); ++i) {
    printLine(wxString::Format("Day %02d ", m_days[i]) + wxString::Format("Time %04d", m_times[i]));
  }
}
