/*
 * Saves a run's progress into the configuration so that TaskSettings can load it again, and clears
 * it for a fresh run. write checks the interval, removes the task's old statistics, then calls
 * writeGlobal, writeTask and writeResumeLists in that order. The snapshot is only read, while the
 * RunState carries the time of the last write and the start dates from one call to the next.
 */
#include "Ostrevin/Windows/TaskStateWrite.h"

#include <algorithm>

#include "Ostrevin/Windows/LocalTime.h"
#include "Ostrevin/Windows/TaskSettings.h"

namespace {

// The cast matches the argument to %llu, since uint64_t is a plain unsigned long on some
// platforms.
wxString decimal(uint64_t value) {
  return wxString::Format("%llu", static_cast<unsigned long long>(value));
}

wxString dateText(const wxDateTime& moment) {
  return LocalTime::text(static_cast<time_t>(moment.GetTicks()));
}

// The non-empty entries among the first `count` of `entries`, as group
// `group`'s entries "0", "1", ...
void writeNumbered(wxConfigBase& config, const wxString& group, const wxArrayString& entries,
                   size_t count) {
  // Numbered apart from the slot index, so "a", "", "b" become entries "0" = a and "1" = b. The
  // count must not exceed the array's size.
  size_t k = 0;
  for (size_t slot = 0; slot < count; ++slot) {
    if (entries[slot].empty()) continue;
    config.Write(group + "/" + decimal(k), entries[slot]);
    ++k;
  }
}

}  // namespace

bool TaskStateWrite::write(wxConfigBase& config, RunState& state, const Snapshot& snapshot,
                           bool force, time_t now) {
  // With a last write at second 1000, an unforced call at 1029 is refused and one at 1030 writes.
  if (!force && now - state.lastStateWrite < kMinimumInterval) return false;
  const bool hasTask = snapshot.currentTask != -1;
  // Deleting comes before the new values are written, because a shorter list would otherwise leave
  // old entries behind: two files after five would keep "2" to "4". The task's programState lies
  // outside this group and is not removed.
  if (hasTask) config.DeleteGroup(TaskSettings::taskKey(snapshot.currentTask, "Statistics"));
  state.lastStateWrite = now;
  // Kept in 64 bits: the run's time does not wrap after 24.8 days.
  const int64_t elapsed = snapshot.watchMillis + snapshot.counters.globalElapsedTimeOffset;
  // Has to run before writeTask, which formats the task start date that this call makes valid.
  writeGlobal(config, state, snapshot, elapsed, now);
  if (hasTask) {
    writeTask(config, state, snapshot, elapsed, now);
    writeResumeLists(config, state, snapshot);
  }
  config.Flush();
  return true;
}

void TaskStateWrite::writeGlobal(wxConfigBase& config, RunState& state, const Snapshot& snapshot,
                                 int64_t elapsed, time_t now) {
  const StatisticsCounters& counters = snapshot.counters;
  config.Write("/Statistics/globalBytesRead", decimal(counters.globalBytesRead));
  config.Write("/Statistics/globalBytesCompressed", decimal(counters.globalBytesCompressed));
  config.Write("/Statistics/globalNoOfFiles", decimal(counters.globalNoOfFiles));
  if (!state.taskStartDate.IsValid()) state.taskStartDate = wxDateTime(now);
  if (!state.globalStartTime.IsValid()) state.globalStartTime = wxDateTime(now);
  config.Write("/Statistics/globalStartDate", dateText(state.globalStartTime));
  config.Write("/Statistics/globalEndDate", LocalTime::text(now));
  config.Write("/Statistics/globalElapsedTimeOffset", decimal(uint64_t(elapsed)));
  config.Write("/Statistics/globalElapsedTime", snapshot.elapsedLine);
  config.Write("/Options/LogFileName", snapshot.logFileName);
}

void TaskStateWrite::writeTask(wxConfigBase& config, const RunState& state,
                               const Snapshot& snapshot, int64_t elapsed, time_t now) {
  const int task = snapshot.currentTask;
  const StatisticsCounters& counters = snapshot.counters;
  config.Write("/State/currentTask", wxString::Format("%d", task));
  config.Write(TaskSettings::taskKey(task, "Statistics/elapsedTimeOffset"),
               decimal(uint64_t(elapsed)));
  config.Write(TaskSettings::taskKey(task, "Statistics/startDate"), dateText(state.taskStartDate));
  config.Write(TaskSettings::taskKey(task, "Statistics/endDate"), LocalTime::text(now));
  config.Write(TaskSettings::taskKey(task, "Statistics/elapsedTime"), snapshot.elapsedLine);
  config.Write(TaskSettings::taskKey(task, "State/programState"), snapshot.runStatus);
  // Only the finished totals are stored; on loading, TaskSettings gives the progress companions
  // the same values.
  config.Write(TaskSettings::taskKey(task, "Statistics/totalBytesCompressed"),
               decimal(counters.totalBytesCompressed));
  config.Write(TaskSettings::taskKey(task, "Statistics/totalNoOfFiles"),
               decimal(counters.totalNoOfFiles));
  config.Write(TaskSettings::taskKey(task, "Statistics/totalBytesRead"),
               decimal(counters.totalBytesRead));
}

// Every slot's file counts for "Files"; only the first noOfThreads slots'
// entries are resume entries.
void TaskStateWrite::writeResumeLists(wxConfigBase& config, const RunState& state,
                                      const Snapshot& snapshot) {
  const int task = snapshot.currentTask;
  writeNumbered(config, TaskSettings::taskKey(task, "Statistics/Files"), state.slotFiles,
                state.slotFiles.size());
  // A negative count is raised to 0 before the cast; as a size_t it would become huge and let
  // every history slot through.
  const size_t threads = size_t(std::max(snapshot.noOfThreads, 0));
  writeNumbered(config, TaskSettings::taskKey(task, "Statistics/fileHistory"), state.slotHistory,
                std::min(threads, state.slotHistory.size()));
}

// The state is overwritten with an empty text, so a "Finished" task can be chosen again by
// nextTaskToRun. A task without a priority counts as "High" here and is reset too. The RunState in
// memory is not touched.
void TaskStateWrite::resetToPristine(wxConfigBase& config, int noOfTasks) {
  for (int task = 0; task < noOfTasks; ++task) {
    if (config.Read(TaskSettings::taskKey(task, "Options/priority"), "High") == "On Hold") continue;
    config.Write(TaskSettings::taskKey(task, "State/programState"), wxString());
    config.DeleteGroup(TaskSettings::taskKey(task, "Statistics"));
  }
  config.Write("/State/currentTask", "0");
  config.DeleteGroup("/Statistics");
  config.Flush();
}
