/*
 * Turns each message into a log-file entry and, while its task still accepts it, a counted line in
 * the tree. addItemLine is the path every line takes: it creates missing headers, counts, logs,
 * shows and finally tests for overflow. The per-task vectors grow and shrink together with
 * noOfTaskHeaders and the view's headers, so index k must mean the same task in all of them.
 * Totals rise line by line and are summed afresh after removals.
 */
#include "Ostrevin/Windows/MessageCounts.h"

#include <numeric>

#include <wx/textfile.h>

#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/LocalTime.h"
#include "Ostrevin/Windows/MessageView.h"

namespace {

wxString headerText(int task) { return wxString::Format("Task #%d", task + 1); }

bool isErrorOrWarning(MESSAGE_TYPE kind) {
  return kind == MESSAGE_ERROR || kind == MESSAGE_WARNING;
}

}  // namespace

MessageCounts::MessageCounts(MessageView& view, StampSource stamp) : view(view) {
  setStampSource(std::move(stamp));
}

void MessageCounts::setStampSource(StampSource stamp) {
  // Calling an empty std::function throws, so null is replaced here and addItemLine can call
  // stampSource without a check.
  stampSource = stamp ? std::move(stamp) : StampSource(&LocalTime::now);
}

void MessageCounts::addItemLine(int task, const wxString& text, MESSAGE_TYPE kind) {
  if (!view.viewShown()) view.showView(true);
  // Taken once, so that the tree and the log file carry the same time for a line.
  const wxString stamp = stampSource();
  if (task < 0) {
    // No header can take it; the log file still gets it.
    writeLogLine(task, stamp, text);
    return;
  }
  addMissingHeaders(task);
  // Must be read before countLine raises the counts, or a task's first line would look like a
  // later one and its header would not be expanded.
  const bool hadLines = taskLineCounts[task] + taskErrorCounts[task] > 0;
  const bool shown = countLine(task, kind);
  writeLogLine(task, stamp, text);
  if (shown) view.appendLine(task, stamp + " " + text, kind);
  overflowIfFull(task, kind);
  if (!hadLines) view.expandHeader(task);
}

void MessageCounts::addMissingHeaders(int task) {
  if (task < noOfTaskHeaders) return;
  if (!rootAdded) addRootLine("Task Messages");
  for (int k = noOfTaskHeaders; k <= task; ++k) addTaskHeader(k);
}

// Counts the line and answers whether it is shown: errors and warnings of an
// overflowed task are neither.
// An error that is not shown is still counted, for the run's error count and
// its threshold.
bool MessageCounts::countLine(int task, MESSAGE_TYPE kind) {
  if (isErrorOrWarning(kind) && taskOverflowFlags[task] != 0) {
    if (kind == MESSAGE_ERROR) {
      ++taskHiddenErrorCounts[task];
      ++hiddenErrorTotal;
    }
    return false;
  }
  if (kind == MESSAGE_ERROR) {
    ++taskErrorCounts[task];
    ++errorTotal;
  } else {
    ++taskLineCounts[task];
    ++lineTotal;
  }
  return true;
}

void MessageCounts::writeLogLine(int task, const wxString& stamp, const wxString& text) {
  if (fileLogger == nullptr) return;
  fileLogger->addMessage(
      stamp + wxString::Format(" task %d ", task + 1) + text + wxTextFile::GetEOL(), false);
}

void MessageCounts::overflowIfFull(int task, MESSAGE_TYPE kind) {
  if (!isErrorOrWarning(kind) || taskOverflowFlags[task] != 0) return;
  // The line just counted is included: an error that brings the sum to 300 passes, one that brings
  // it to 301 is still shown and then sets the flag. Information lines raise the sum without
  // setting the flag.
  if (taskLineCounts[task] + taskErrorCounts[task] <= maxTaskLines) return;
  taskOverflowFlags[task] = 1;
  // Comes back through addItemLine as an information line, which the kind test above stops from
  // overflowing again.
  addItemLineInfo(task, "All further error messages for this task will be logged to the log file.");
}

void MessageCounts::addRootLine(const wxString& text) {
  view.replaceRoot(text);
  dropHeaders();
  rootAdded = true;
}

void MessageCounts::dropHeaders() {
  noOfTaskHeaders = 0;
  taskLineCounts.clear();
  taskErrorCounts.clear();
  taskErrorOffsets.clear();
  taskOverflowFlags.clear();
  taskHiddenErrorCounts.clear();
  recomputeTotals();
}

void MessageCounts::addTaskHeader(int task) {
  if (!rootAdded) addRootLine("Task Messages");
  taskLineCounts.push_back(0);
  taskErrorCounts.push_back(0);
  taskOverflowFlags.push_back(0);
  taskHiddenErrorCounts.push_back(0);
  taskErrorOffsets.push_back(0);
  view.appendHeader(headerText(task));
  ++noOfTaskHeaders;
}

int MessageCounts::errorCountForTask(int task) const {
  // With 301 errors shown, 9 hidden and an offset of 300, the current run has 10.
  return taskErrorCounts[task] + taskHiddenErrorCounts[task] - taskErrorOffsets[task];
}

void MessageCounts::setErrorCountOffsetForRun() {
  for (int k = 0; k < noOfTaskHeaders; ++k) {
    taskErrorOffsets[k] = taskErrorCounts[k] + taskHiddenErrorCounts[k];
    // The line counts stay, so a task already at 300 lines or more shows one further error or
    // warning in the new run and then overflows again.
    taskOverflowFlags[k] = 0;
  }
}

void MessageCounts::removeAllMessagesForTask(int task) {
  if (!isTask(task)) return;
  view.deleteLines(task);
  taskLineCounts[task] = 0;
  taskErrorCounts[task] = 0;
  taskOverflowFlags[task] = 0;
  taskHiddenErrorCounts[task] = 0;
  taskErrorOffsets[task] = 0;
  recomputeTotals();
}

void MessageCounts::removeAllMessagesForAllTasks() {
  if (view.viewShown()) view.showView(false);
  for (int k = 0; k < noOfTaskHeaders; ++k) removeAllMessagesForTask(k);
}

void MessageCounts::removeTask(int task) {
  if (!isTask(task)) return;
  removeAllMessagesForTask(task);
  view.deleteHeader(task);
  --noOfTaskHeaders;
  taskLineCounts.erase(taskLineCounts.begin() + task);
  taskErrorCounts.erase(taskErrorCounts.begin() + task);
  taskErrorOffsets.erase(taskErrorOffsets.begin() + task);
  taskOverflowFlags.erase(taskOverflowFlags.begin() + task);
  taskHiddenErrorCounts.erase(taskHiddenErrorCounts.begin() + task);
  recomputeTotals();
  // After task 1 of three is removed, the old task 2 sits at index 1 and its text changes from
  // Task #3 to Task #2.
  for (int k = 0; k < noOfTaskHeaders; ++k) view.setHeaderText(k, headerText(k));
}

void MessageCounts::recomputeTotals() {
  lineTotal = std::accumulate(taskLineCounts.begin(), taskLineCounts.end(), 0);
  errorTotal = std::accumulate(taskErrorCounts.begin(), taskErrorCounts.end(), 0);
  hiddenErrorTotal = std::accumulate(taskHiddenErrorCounts.begin(), taskHiddenErrorCounts.end(), 0);
}
