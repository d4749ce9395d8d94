// TaskSettings: the program options and one task's settings as the task file
// gives them, read by their full key paths with each key's default and
// reading rule; what the main window loads into its working copy of the
// current task. Also the task file's choice of the next task and a task's
// stored state.
//
// A task's keys are "/Task_%02d/<key>" with the task's 0-based index plus
// one; a task index below 0 names group Task_00, which never exists, so its
// keys take their defaults. A leading-number read takes the decimal number at
// the start of the text (leading blanks and a sign allowed), 0 when there is
// none; counts go through Calcs::wxStringToUnsignedLongLong. Lists are the
// values of a sub-group's entries in the group's order, whatever their names.
// Reading leaves the configuration's current group as it was. A plain value;
// window thread only (the configuration is not locked).
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/confbase.h>
#include <wx/string.h>

#include "Ostrevin/Windows/StatisticsCounters.h"

struct TaskSettings {
  // Program options.
  wxString logFileName;
  wxString throttles;
  wxString appliances;
  bool lockFile = true;  // "/Options/lockfile" is not exactly "0"
  wxString timeranges;
  uint64_t QuotaMB = 0;
  int QuotaHours = 0;
  int noOfThreads = 3;       // 1 to 3
  int thresholdErrors = 10;  // never 0
  wxString actionOnThresholdErrors;
  int ExtendedLog = 0;
  int logCapMB = 0;  // the highest size bit's cap; 0 when none is set
  wxString policy;

  // The current task.
  wxString srcDirectory;
  wxString dstDirectory;
  int DiskFreeSpacePercent = -1;
  uint64_t DiskFreeSpaceMB = UINT64_MAX;
  // The DiskFreeSpaceMB text that could not be a free-space limit (negative,
  // not a number, more bytes than 64 bits hold) and so set none; empty when
  // the value was taken.
  wxString refusedDiskFreeSpaceMB;
  bool inPlace = false;
  bool copyAllFiles = true;
  bool recurseDirectories = false;
  bool copyAttributes = false;
  bool verifyCopy = false;
  // The stored state, or "On Hold" when the priority is "On Hold".
  wxString runStatus;
  wxArrayString fileHistory;
  wxArrayString DirsToIgnore;  // ".snapshot", "~snapshot" when the sub-group does not exist
  wxArrayString FilesToCopy;

  // Statistics: each finished counter and its progress companion from one key.
  StatisticsCounters counters;
  uint64_t currentTaskShown = 1;  // "/State/currentTask" + 1
  wxString globalStartDate;
  wxString globalEndDate;
  wxString globalElapsedTime;

  // Reads everything above from `config` for task `task` (0-based).
  void load(wxConfigBase& config, int task);

  // The program's header lines of the log file, each with its line end.
  wxString programHeaderLines(int noOfTasks) const;
  // The task's header lines: the texts as they stand in the file.
  static wxString taskHeaderLines(wxConfigBase& config, int task);

  // "/Task_%02d/" + key for the 0-based `task`.
  static wxString taskKey(int task, const wxString& key);
  // The stored state of task `task`; "TASK_NEVER_RUN" when there is none.
  static wxString taskState(wxConfigBase& config, int task);
  // The task to run next among the first `noOfTasks`: "High", then "Medium",
  // then "Low", the lowest number first within one priority, a "Finished"
  // task passed over, a missing priority counting as "High" and any other
  // text never chosen. -1 when there is none. The scan starts at task 0.
  static int nextTaskToRun(wxConfigBase& config, int noOfTasks);
  // The decimal number at the start of `text`, 0 when there is none.
  static long leadingNumber(const wxString& text);
  // The values of the entries of group `group`, in the group's order; none
  // when the group does not exist (it is not created).
  static wxArrayString listOf(wxConfigBase& config, const wxString& group);

 private:
  static bool isFreeSpaceLimit(const wxString& text, uint64_t megabytes);
  void loadOptions(wxConfigBase& config);
  void loadTask(wxConfigBase& config, int task);
  void loadStatistics(wxConfigBase& config, int task);
  void loadLists(wxConfigBase& config, int task);
};
