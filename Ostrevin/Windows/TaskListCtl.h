// TaskListCtl: the list of the task file's tasks on the main window's first
// page, one row per task: its number, status, source directory, destination
// directory and priority, in five report columns.
//
// A child of the window it is created in, which owns and deletes it. It keeps
// the row count, whether the task dialog may accept changes (allow-edit) and
// whether the user has resized a column, and the run mode it hands to the
// task dialog. Window thread only.
#pragma once

#include <wx/listctrl.h>

#include "Ostrevin/Files/RunMode.h"

class TaskListCtl : public wxListCtrl {
 public:
  // The control always takes the id 10001, whatever `id` says, and the name
  // "listCtrl"; the five columns have their header texts only.
  TaskListCtl(wxWindow* parent, wxWindowID id, RUNMODE runMode);

  // The list's window id.
  static constexpr int kId = 10001;

  int rowCount() const { return m_rowCount; }
  bool editAllowed() const { return m_allowEdit; }
  bool userResized() const { return m_userResized; }
  RUNMODE runMode() const { return m_runMode; }

 private:
  int m_rowCount = 0;
  bool m_allowEdit = true;
  bool m_userResized = false;
  RUNMODE m_runMode;
};
