// TaskEditPrompts: what the task list's commands ask of the user and tell
// the window, so that their rules run without a display. The main window
// answers with its dialogs and controls; tests answer from a script. Window
// thread only.
#pragma once

#include <wx/string.h>

#include "Ostrevin/Windows/TaskValues.h"

class TaskEditPrompts {
 public:
  virtual ~TaskEditPrompts() = default;

  // The task dialog on `values` for the task numbered `shownNumber` (1-based,
  // as the user sees it). True when it ended with OK; only then may it have
  // changed `values`.
  virtual bool editTask(int shownNumber, TaskValues& values) = 0;
  // A message box with OK alone, captioned "Message".
  virtual void showMessage(const wxString& text) = 0;
  // A question with OK and Cancel; true on OK.
  virtual bool confirm(const wxString& text, const wxString& caption) = 0;
  // Task `task` (0-based) has left the task file; the later tasks have moved
  // down by one.
  virtual void taskDeleted(int task) = 0;
};
