// TaskEditing: the task list's commands against the task file: a new task,
// the edit of one task and the deletion of the selected ones. Each reads and
// writes the configuration in memory only (the file follows at the next
// save) and asks the user through TaskEditPrompts.
//
// Task numbers are 0-based; task n lives in the group "Task_%02d" of n + 1.
// A task's flags are written as "1" or "0" and read as set unless the value
// is "0"; its lists are the sub-groups "Options/DirsToIgnore" and
// "Options/FilesToCopy", whose entries are named "0", "1", ... in list
// order. "/Options/noOfTasks" follows every change of the count.
//
// The configuration and the prompts are borrowed for the object's life.
// Window thread only.
#pragma once

#include <vector>

#include <wx/confbase.h>

#include "Ostrevin/Windows/TaskEditPrompts.h"
#include "Ostrevin/Windows/TaskValues.h"

class TaskEditing {
 public:
  // The most tasks a task file may hold.
  static constexpr int kMaxTasks = 98;

  // What the edited task's row shows until the list is rebuilt.
  enum class RowStatus {
    kUnchanged,   // the stored state stays
    kOnHold,      // the priority is "On Hold"
    kReadyToRun,  // a finished task was edited and will run again
  };

  TaskEditing(wxConfigBase& config, TaskEditPrompts& prompts) : config(config), prompts(prompts) {}

  // A new task after `noOfTasks`: refused with a message at the limit; else
  // the dialog on the start values (the defaults word applied when above
  // 0). When it ends with OK the task is written as the last one, without a
  // state, `noOfTasks` grows by one, `created` gets its values, and the
  // answer is true.
  bool newTask(int& noOfTasks, int taskDefaults, TaskValues* created);
  // The dialog on task `task`'s stored values, which are then written back
  // whatever its ending (a missing key is written with its default).
  RowStatus editTask(int task);
  // Each of the `rows` (ascending) after its own question; the later tasks
  // move down over a deleted one and `noOfTasks` shrinks with each.
  void deleteTasks(const std::vector<int>& rows, int& noOfTasks);

  // The values a new task starts with for the defaults word `taskDefaults`.
  static TaskValues startValues(int taskDefaults);
  // Task `task`'s values with the editor's defaults: a missing
  // "Options/inPlace" reads as off, a missing "Options/copyAttributes" or
  // "Options/verifyCopy" as set, a missing "Options/recurseDirectories" or
  // "Options/copyAllFiles" as set, a missing priority as "High", a missing
  // list as empty.
  static TaskValues read(wxConfigBase& config, int task);
  // Writes task `task`'s options and replaces its two lists.
  static void write(wxConfigBase& config, int task, const TaskValues& values);

 private:
  bool deleteOne(int task, int& noOfTasks);
  void removeGroup(int task, int noOfTasks);

  wxConfigBase& config;
  TaskEditPrompts& prompts;
};
