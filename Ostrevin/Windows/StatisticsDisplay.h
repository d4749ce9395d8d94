// StatisticsDisplay: the refresh of the statistics fields of the main
// window's "Run and Statistics" page: End Date, Elapsed Time, Current Task,
// Total Written and Number Of Files (Start Date is the run control's).
//
// An unforced refresh happens at most once per 250 ms: it is skipped while
// the clock is less than 250 ms past the last refresh, and while it stands
// before it (a clock set back). A forced one always happens and starts the
// interval again. The clock answers milliseconds since the epoch; End Date is
// its moment as local time in the C library's "%c" form. Elapsed Time is the
// run's stopwatch plus the offset of the earlier runs, to the nearest second,
// "HH:MM:SS" with as many hour digits as needed.
//
// The fields are borrowed from the window, which owns them and must keep them
// while they are attached; a field not attached is not written. Window thread
// only.
#pragma once

#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "Ostrevin/Windows/StatisticsCounters.h"

class wxTextCtrl;

class StatisticsDisplay {
 public:
  using Clock = std::function<int64_t()>;

  // `clock` null is the system's clock. The last refresh is at 0, so the
  // first one always happens.
  explicit StatisticsDisplay(Clock clock = nullptr);

  // The fields to write; any may be null.
  void attachFields(wxTextCtrl* endDateText, wxTextCtrl* elapsedText, wxTextCtrl* currentTaskText,
                    wxTextCtrl* totalWrittenText, wxTextCtrl* fileCountText);

  // Refreshes the fields from the counters, the current task (0-based) and
  // the stopwatch's milliseconds, as described above.
  void ShowStatistics(bool force, const StatisticsCounters& counters, int currentTask,
                      int64_t runWatchMs);

  // The clock's time now.
  int64_t now() const;
  // When the fields were last refreshed (the run control sets it when a run
  // starts).
  int64_t getLastStatisticsTime() const { return lastStatisticsTime; }
  void setLastStatisticsTime(int64_t ms) { lastStatisticsTime = ms; }

  // Elapsed Time's text for `ms` milliseconds (negative counts as 0).
  static wxString elapsedTimeText(int64_t ms);

  // The shortest interval between unforced refreshes.
  static constexpr int64_t kRefreshIntervalMs = 250;

 private:
  Clock clock;
  int64_t lastStatisticsTime = 0;
  wxTextCtrl* endDateText = nullptr;
  wxTextCtrl* elapsedText = nullptr;
  wxTextCtrl* currentTaskText = nullptr;
  wxTextCtrl* totalWrittenText = nullptr;
  wxTextCtrl* fileCountText = nullptr;
};
