// The weekly time windows: what compiles, the errors with their details, and
// which moments of the week each text holds.
#include <gtest/gtest.h>

#include <string>

#include "Ostrevin/Files/TimeRange.h"

namespace {

enum Day : unsigned { kSun, kMon, kTue, kWed, kThu, kFri, kSat };

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace

// Each row: the text, a moment (day, hour, minute), the recorded error as
// GetReason gives it (null when the text compiles), and whether the moment is
// inside. The details hold the blanks that compiling inserts.
TEST(TimeRange, CompilesAndChecksAsTheLanguageSays) {
  struct Case {
    const char* text;
    unsigned day, hour, minute;
    const char* reason;
    bool holds;
  } cases[] = {
      {"08:00-18:00", kMon, 7, 59, nullptr, false},
      {"08:00-18:00", kMon, 8, 0, nullptr, true},
      {"08:00-18:00", kSun, 18, 0, nullptr, true},
      {"08:00-18:00", kMon, 18, 1, nullptr, false},
      {"22:00-06:00", kWed, 23, 0, nullptr, true},
      {"22:00-06:00", kWed, 3, 0, nullptr, true},
      {"22:00-06:00", kWed, 6, 0, nullptr, true},
      {"22:00-06:00", kWed, 12, 0, nullptr, false},
      {"22:00-06:00", kWed, 21, 59, nullptr, false},
      {"Fri 20:00-Mon 06:00", kFri, 19, 59, nullptr, false},
      {"Fri 20:00-Mon 06:00", kFri, 20, 0, nullptr, true},
      {"Fri 20:00-Mon 06:00", kSat, 0, 0, nullptr, true},
      {"Fri 20:00-Mon 06:00", kSun, 12, 0, nullptr, true},
      {"Fri 20:00-Mon 06:00", kMon, 6, 0, nullptr, true},
      {"Fri 20:00-Mon 06:00", kMon, 6, 1, nullptr, false},
      {"Fri 20:00-Mon 06:00", kWed, 12, 0, nullptr, false},
      {"Mon 08:00-Mon 06:00", kMon, 9, 0, "Inconsistent range :  Mon   08:00  -  Mon   06:00 ",
       false},
      {"Mon 08:00-Mon 08:00", kMon, 8, 0, "Inconsistent range :  Mon   08:00  -  Mon   08:00 ",
       false},
      {"Mon 08:00-18:00", kMon, 9, 0, "Inconsistent range :  Mon   08:00  -  18:00 ", false},
      {"08:00", kMon, 8, 0, "Inconsistent range :  08:00 ", false},
      // A lone weekday point is refused as well.
      {"Mon 08:00", kMon, 8, 0, "Inconsistent range :  Mon   08:00 ", false},
      {"Mon 08:00, Tue 09:00-Tue 10:00", kTue, 9, 30, "Inconsistent range :  Mon   08:00  ", false},
      {"mon 08:00-mon 09:00", kMon, 8, 30, "Invalid day of week : mon", false},
      {"Mo 08:00-Mo 09:00", kMon, 8, 30, "Invalid day of week : Mo", false},
      {"unM 08:00-unM 09:00", kMon, 8, 30, "Invalid day of week : unM", false},
      {"Monday 08:00", kMon, 8, 0, "Invalid range :  Mon day  08:00 ", false},
      {"Mon 24:00-Tue 01:00", kMon, 23, 0, "Invalid time : 24:00", false},
      {"Mon 08:60-Tue 01:00", kMon, 23, 0, "Invalid time : 08:60", false},
      {"Mon 0800-Mon 0900", kMon, 8, 30, "Invalid time : 0800", false},
      // One-digit hours, and minutes read from their leading digits.
      {"Mon 8:00-Mon 9:30", kMon, 7, 59, nullptr, false},
      {"Mon 8:00-Mon 9:30", kMon, 8, 0, nullptr, true},
      {"Mon 8:00-Mon 9:30", kMon, 9, 30, nullptr, true},
      {"Mon 8:00-Mon 9:30", kMon, 9, 31, nullptr, false},
      {"Mon 08:xx-Mon 09:00", kMon, 8, 0, nullptr, true},
      {"Mon 08:xx-Mon 09:00", kMon, 7, 59, nullptr, false},
      {"Mon 8-Mon 9", kMon, 8, 0, nullptr, true},
      {"08:00-09:00-10:00", kMon, 8, 30, "Too many minuses :  08:00  -  09:00  -  10:00 ", false},
      {"08:00-09:00,", kMon, 8, 30, "Invalid range :  ", false},
      {"08:00-", kMon, 8, 30, "Invalid range :  ", false},
      {",08:00-09:00", kMon, 8, 30, "Invalid range :  ", false},
      // Two ranges: either one holds.
      {"Sat 10:00-Sat 12:00, 22:00-02:00", kSat, 11, 0, nullptr, true},
      {"Sat 10:00-Sat 12:00, 22:00-02:00", kTue, 23, 0, nullptr, true},
      {"Sat 10:00-Sat 12:00, 22:00-02:00", kTue, 1, 0, nullptr, true},
      {"Sat 10:00-Sat 12:00, 22:00-02:00", kSat, 13, 0, nullptr, false},
      {"Sat 10:00-Sat 12:00, 22:00-02:00", kSat, 9, 59, nullptr, false},
      // No range: nothing holds.
      {"", kMon, 8, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    TimeRange range(c.text);
    range.Compile();
    range.forceLocaltime(c.day, c.hour, c.minute);
    EXPECT_EQ(range.isOk(), c.reason == nullptr) << '"' << c.text << '"';
    if (c.reason) {
      EXPECT_EQ(text(range.GetReason()), c.reason) << '"' << c.text << '"';
    }
    EXPECT_EQ(range.check(), c.holds)
        << '"' << c.text << "\" at " << c.day << ' ' << c.hour << ':' << c.minute;
  }
}

// Without a forced moment the clock decides: these windows hold at any time.
TEST(TimeRange, ChecksTheLocalClock) {
  for (const char* always : {"00:00-23:59", "Sun 00:00-Sat 23:59"}) {
    TimeRange range(always);
    range.Compile();
    ASSERT_TRUE(range.isOk()) << always;
    EXPECT_TRUE(range.check()) << always;
  }
}

TEST(TimeRange, PointsCompileToTheirCodes) {
  TimeRange range("");
  EXPECT_EQ(text(range.splitIntoDayTime(" Fri  8:05 ")), "050805");
  EXPECT_EQ(text(range.splitIntoDayTime("23:59")), "992359");
  EXPECT_EQ(text(range.splitIntoDayTime("Sun 00:00")), "000000");
  EXPECT_TRUE(range.isOk());
  EXPECT_EQ(text(range.splitIntoDayTime("Sun Mon 00:00")), "");
  EXPECT_EQ(text(range.GetReason()), "Invalid range : Sun Mon 00:00");
}

// The compiled points, those before an error included.
TEST(TimeRange, DumpsItsPoints) {
  TimeRange range("Mon 08:00-Fri 18:00, 22:00-06:00, 07:00-08:00-09:00");
  range.Compile();
  EXPECT_EQ(text(range.GetReason()), "Too many minuses :    07:00  -  08:00  -  09:00 ");
  testing::internal::CaptureStdout();
  range.dumpTimeRanges();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dump m_timeRange\n"
            "Day 01 Time 0800\nDay 05 Time 1800\nDay 99 Time 2200\nDay 99 Time 0600\n"
            "Day 99 Time 0700\nDay 99 Time 0800\n");
  range.forceLocaltime(kMon, 9, 0);
  EXPECT_FALSE(range.check());
}
