// TaskListCtl: the list of the task file's tasks on the main window's first
// page, one row per task: its number, status, source directory, destination
// directory ("-", centred, for a task that works in place) and priority, in
// five report columns. A stored state "TASK_NEVER_RUN" or empty shows as
// "Ready to run". Activating a row posts the edit request for it (event 527,
// Utils::sendEditTask); dragging a column border marks the columns as sized
// by the user, after which appending a row widens a column only for its
// contents.
//
// A child of the window it is created in, which owns and deletes it. It keeps
// the row count, whether the task dialog may accept changes (allow-edit) and
// the run mode it hands to the task dialog. It can also be created by its
// class name "TaskListCtl" (the default constructor makes no window). Window
// thread only.
#pragma once

#include <wx/listctrl.h>

#include "Ostrevin/Files/RunMode.h"

class TaskListCtl : public wxListCtrl {
 public:
  TaskListCtl();
  // The control always takes the id 10001, whatever `id` says, and the name
  // "listCtrl"; the five columns have their header texts only.
  TaskListCtl(wxWindow* parent, wxWindowID id, RUNMODE runMode);

  // The list's window id.
  static constexpr int kId = 10001;

  // Appends a row; `status` "TASK_NEVER_RUN" or empty becomes "Ready to run",
  // in the caller's string too. Always true.
  bool appendTask(wxString& src, wxString& dst, bool inPlace, wxString& status, wxString& priority);
  // Column 1 of `row` (row 0 when negative), after the same replacement of
  // `status`. A row that is not in the list is left alone.
  void setStatus(int row, wxString& status);
  // Column 1 := "On Hold"; a negative row does nothing, a row at or beyond the
  // row count prints "taskNo error - too high" on standard output.
  void setStatusToOnHold(int row);
  void deleteAllTasks();
  void setNoOfTasks(int count) { m_rowCount = count; }
  void setAllowEdit() { m_allowEdit = true; }
  void setDisableEdit() { m_allowEdit = false; }
  // The task dialog "Edit Task Parameters" over the list's parent, bound to
  // the given values of the task numbered `taskNumber` (1-based), centred on
  // its parent, its OK focused while editing is allowed and greyed while it
  // is not; shown modally and destroyed. True when it ended with OK, the only
  // ending that changes the values. The dialog takes no run mode: `runMode`
  // is not used.
  bool editTaskNo(int taskNumber, wxString* src, wxString* dst, bool* inPlace, bool* copyAttributes,
                  bool* recurse, wxArrayString* dirsToIgnore, bool* copyAllFiles,
                  wxArrayString* filesToCopy, wxString* priority, bool* verify, RUNMODE runMode);

  int rowCount() const { return m_rowCount; }
  bool editAllowed() const { return m_allowEdit; }
  bool userResized() const { return m_userResized; }
  RUNMODE runMode() const { return m_runMode; }

 private:
  static void readyToRun(wxString& status);
  void fitColumns();
  void OnActivated(wxListEvent& event);
  void OnUserResized(wxListEvent& event);

  int m_rowCount = 0;
  bool m_allowEdit = true;
  bool m_userResized = false;
  RUNMODE m_runMode = RUNMODE_REVERT;

  wxDECLARE_DYNAMIC_CLASS(TaskListCtl);
  wxDECLARE_EVENT_TABLE();
};
