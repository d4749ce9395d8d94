// TaskStateWrite: records in the task file where a run stands (the run's and
// the current task's statistics, the task's state and its resume entries)
// and resets every task's state for a fresh run. Both change the
// configuration in memory; the file on disk follows at the next save.
//
// Dates are written as LocalTime's text of the local date and time, numbers
// as unsigned decimals. The configuration and the state are the caller's;
// the clock is the `now` each call is given. Window thread only.
#pragma once

#include <cstdint>
#include <ctime>

#include <wx/confbase.h>
#include <wx/string.h>

#include "Ostrevin/Windows/RunState.h"
#include "Ostrevin/Windows/StatisticsCounters.h"

class TaskStateWrite {
 public:
  // What the window holds at the moment of a write, besides the RunState.
  struct Snapshot {
    int currentTask = -1;  // 0-based, -1 for none
    wxString runStatus;
    int noOfThreads = 0;
    StatisticsCounters counters;
    int64_t watchMillis = 0;  // the run's stopwatch
    wxString elapsedLine;     // the first line of the "Elapsed Time" field
    wxString logFileName;
  };

  // Unforced, nothing happens when fewer than 30 seconds have passed since
  // the last write (a clock set back counts as too soon). Otherwise the
  // current task's Statistics sub-group is replaced as a whole, the global
  // keys overwritten in place, invalid start dates set to `now` first, and
  // the resume entries numbered from 0 without gaps. Without a current task
  // only the global keys and the log file name are written. True when it
  // wrote.
  static bool write(wxConfigBase& config, RunState& state, const Snapshot& snapshot, bool force,
                    time_t now);
  // Every task of the first `noOfTasks` that is not "On Hold" loses its
  // state and its statistics; "/State/currentTask" becomes "0" and the
  // run's statistics go.
  static void resetToPristine(wxConfigBase& config, int noOfTasks);

  // The seconds that must pass between two unforced writes.
  static constexpr int64_t kMinimumInterval = 30;

 private:
  static void writeGlobal(wxConfigBase& config, RunState& state, const Snapshot& snapshot,
                          int64_t elapsed, time_t now);
  static void writeTask(wxConfigBase& config, const RunState& state, const Snapshot& snapshot,
                        int64_t elapsed, time_t now);
  static void writeResumeLists(wxConfigBase& config, const RunState& state,
                               const Snapshot& snapshot);
};
