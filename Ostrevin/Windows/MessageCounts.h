// MessageCounts: the message log's lines and counts without a display. It
// decides, for every line added, which headers the tree needs, whether the
// line is shown, which count it feeds and when a task overflows, writes every
// line to the log file, and drives a MessageView to show the result.
//
// The tree has a root "Task Messages", one header "Task #" + (index + 1) per
// task, and under each header its lines in arrival order. Per task it counts
// the lines shown other than errors and the errors shown, and keeps the error
// count at the start of the current run. An error or warning that leaves its
// task with more than maxTaskLines lines sets the task's overflow flag and
// adds the line "All further error messages for this task will be logged to
// the log file."; from then on that task's errors and warnings reach the log
// file only and are not shown; its errors are still counted, so that the run's
// error count and its threshold see every error. The start of a run clears
// the overflow flags. Information, start and abort lines are always shown and
// counted.
//
// A tree line is the stamp, a blank and the text; a log-file line the stamp,
// " task ", index + 1, a blank, the text and the platform's line end. The stamp
// is the local date and time in the C library's "%c" form unless a stamp
// source is given.
//
// The view and the log writer are borrowed: the view must outlive this
// object, the log writer its attachment (none attached: lines reach no file).
// Task indices below 0 name no task: such a line only reaches the log file,
// and removals ignore them. Window thread only.
#pragma once

#include <functional>
#include <vector>

#include <wx/string.h>

#include "Ostrevin/Windows/MessageType.h"

class MessageView;
class StoreMessages;

class MessageCounts {
 public:
  using StampSource = std::function<wxString()>;

  // All counts 0, no root; `stamp` null gives the local "%c" time.
  explicit MessageCounts(MessageView& view, StampSource stamp = nullptr);
  MessageCounts(const MessageCounts&) = delete;
  MessageCounts& operator=(const MessageCounts&) = delete;

  // Attaches the log writer that receives every line (null detaches).
  void addFileLogger(StoreMessages* logger) { fileLogger = logger; }
  void setStampSource(StampSource stamp);

  void addItemLineInfo(int task, const wxString& text) { addItemLine(task, text, MESSAGE_INFO); }
  void addItemLineError(int task, const wxString& text) { addItemLine(task, text, MESSAGE_ERROR); }
  void addItemLineStart(int task, const wxString& text) { addItemLine(task, text, MESSAGE_START); }
  void addItemLineWarning(int task, const wxString& text) {
    addItemLine(task, text, MESSAGE_WARNING);
  }
  void addItemLineAbort(int task, const wxString& text) { addItemLine(task, text, MESSAGE_ABORT); }
  // Shows a hidden tree, creates the root and the headers up to `task` when
  // they are missing, then adds the line as described above; a task's header
  // is expanded when it gets its first line.
  void addItemLine(int task, const wxString& text, MESSAGE_TYPE kind);

  // Replaces the root line; the headers under an earlier root go with it,
  // and their counts.
  void addRootLine(const wxString& text);
  // Appends the header "Task #" + (task + 1) and its counts, all 0 (the root
  // first when there is none).
  void addTaskHeader(int task);

  // Lines under the headers: lines shown plus errors shown.
  int getNoOfMessages() const { return lineTotal + errorTotal; }
  // Errors, shown or only logged, over every task and run.
  int errorCount() const { return errorTotal + hiddenErrorTotal; }
  // Errors of the task since the current run started; `task` must name a
  // header.
  int errorCountForTask(int task) const;
  int getTaskErrors(int task) const { return errorCountForTask(task); }
  // The current run starts: every task's errors so far become its offset,
  // and no task is overflowed any more.
  void setErrorCountOffsetForRun();

  // Deletes the task's lines and zeroes its counts, flag and offset; the
  // header stays. An index without a header changes nothing.
  void removeAllMessagesForTask(int task);
  // Hides the tree, then clears every task as above; the tree shows again
  // with the next line.
  void removeAllMessagesForAllTasks();
  // Deletes the task's header and lines and renumbers the later headers, so
  // that they stay "Task #1", "Task #2", ... An index without a header
  // changes nothing.
  void removeTask(int task);

  // What the counts hold, for the tree and its tests.
  int getNoOfTaskHeaders() const { return noOfTaskHeaders; }
  bool isRootAdded() const { return rootAdded; }
  int taskLineCount(int task) const { return taskLineCounts[task]; }
  int taskErrorCount(int task) const { return taskErrorCounts[task]; }
  bool taskOverflowed(int task) const { return taskOverflowFlags[task] != 0; }

  // The per-task line limit.
  static constexpr int maxTaskLines = 300;

 private:
  bool isTask(int task) const { return task >= 0 && task < noOfTaskHeaders; }
  void addMissingHeaders(int task);
  bool countLine(int task, MESSAGE_TYPE kind);
  void writeLogLine(int task, const wxString& stamp, const wxString& text);
  void overflowIfFull(int task, MESSAGE_TYPE kind);
  void recomputeTotals();
  void dropHeaders();

  MessageView& view;
  StampSource stampSource;
  StoreMessages* fileLogger = nullptr;
  bool rootAdded = false;
  int noOfTaskHeaders = 0;
  std::vector<int> taskLineCounts;
  std::vector<int> taskErrorCounts;
  std::vector<int> taskErrorOffsets;
  std::vector<int> taskOverflowFlags;
  std::vector<int> taskHiddenErrorCounts;  // errors of an overflowed task, not shown
  int lineTotal = 0;
  int errorTotal = 0;  // errors shown
  int hiddenErrorTotal = 0;
};
