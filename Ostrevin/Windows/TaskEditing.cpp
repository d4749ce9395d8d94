/*
 * Carries out the task list's commands on the configuration and keeps the stored task count and
 * the numbered task groups in step. A new or edited task passes through a TaskValues: filled from
 * defaults or from the stored keys, offered to the dialog, then written back. Deletion closes the
 * gap in the numbering at once, so the groups stay consecutive and later row numbers must be
 * corrected. The caller holds the count and passes it by reference; it has to match the stored
 * groups on entry.
 */
#include "Ostrevin/Windows/TaskEditing.h"

#include "Ostrevin/Windows/TaskSettings.h"

namespace {

// The bits of the task dialog's defaults word.
enum DefaultsBit {
  // Flags combine by OR: 0x85 means in place, verify and subdirectories.
  kInPlaceBit = 0x01,
  kCopyAttributesBit = 0x02,
  kVerifyBit = 0x04,
  kOnHoldBit = 0x08,
  kHighBit = 0x10,
  kMediumBit = 0x20,
  kLowBit = 0x40,
  kSubdirectoriesBit = 0x80,
};

wxString key(int task, const char* name) { return TaskSettings::taskKey(task, name); }

// Anything but "0" counts as set, the empty string included, so an empty fallback makes a missing
// key read as true.
bool readFlag(wxConfigBase& config, int task, const char* name, const char* fallback) {
  return config.Read(key(task, name), fallback) != "0";
}

void writeFlag(wxConfigBase& config, int task, const char* name, bool value) {
  config.Write(key(task, name), value ? "1" : "0");
}

void writeList(wxConfigBase& config, int task, const char* name, const wxArrayString& entries) {
  const wxString group = key(task, name);
  // The old group goes first, otherwise a shorter list would keep stale entries: going from three
  // entries to two would leave "2" behind.
  config.DeleteGroup(group);
  for (size_t k = 0; k < entries.size(); ++k) {
    config.Write(group + wxString::Format("/%zu", k), entries[k]);
  }
}

// Must give the same group that holds the task's keys, or deletion would move the wrong one; task
// 0 is "Task_01".
wxString groupName(int task) { return wxString::Format("Task_%02d", task + 1); }

}  // namespace

TaskValues TaskEditing::startValues(int taskDefaults) {
  TaskValues values;
  values.dirsToIgnore.Add(".snapshot");
  values.dirsToIgnore.Add("~snapshot");
  // Without a positive word the flags and the priority keep the initial values of TaskValues. A
  // positive word sets all four flags below, so 0x01 turns in place on and the other three off.
  if (taskDefaults <= 0) return values;
  // Each later priority bit wins over an earlier one.
  const std::pair<int, const char*> priorities[] = {
      {kHighBit, "High"}, {kMediumBit, "Medium"}, {kLowBit, "Low"}, {kOnHoldBit, "On Hold"}};
  // For 0x18, High is set first and then replaced by On Hold. With no priority bit the initial
  // priority stays.
  for (const auto& [bit, priority] : priorities) {
    if ((taskDefaults & bit) != 0) values.priority = priority;
  }
  values.inPlace = (taskDefaults & kInPlaceBit) != 0;
  values.copyAttributes = (taskDefaults & kCopyAttributesBit) != 0;
  values.recurseDirectories = (taskDefaults & kSubdirectoriesBit) != 0;
  values.verifyCopy = (taskDefaults & kVerifyBit) != 0;
  return values;
}

// A task without "Options/inPlace" runs as a copy and the list shows it as
// one; reading it as in place here would turn it into an in-place task at
// the write-back even when the dialog was cancelled.
TaskValues TaskEditing::read(wxConfigBase& config, int task) {
  TaskValues values;
  values.srcDirectory = config.Read(key(task, "Options/srcDirectory"), wxString());
  values.dstDirectory = config.Read(key(task, "Options/dstDirectory"), wxString());
  values.inPlace = readFlag(config, task, "Options/inPlace", "0");
  values.copyAttributes = readFlag(config, task, "Options/copyAttributes", "");
  values.verifyCopy = readFlag(config, task, "Options/verifyCopy", "");
  values.recurseDirectories = readFlag(config, task, "Options/recurseDirectories", "1");
  values.copyAllFiles = readFlag(config, task, "Options/copyAllFiles", "1");
  values.priority = config.Read(key(task, "Options/priority"), "High");
  values.dirsToIgnore = TaskSettings::listOf(config, key(task, "Options/DirsToIgnore"));
  values.filesToCopy = TaskSettings::listOf(config, key(task, "Options/FilesToCopy"));
  return values;
}

// Touches only keys under "Options", so the task's stored state survives a write.
void TaskEditing::write(wxConfigBase& config, int task, const TaskValues& values) {
  config.Write(key(task, "Options/srcDirectory"), values.srcDirectory);
  config.Write(key(task, "Options/dstDirectory"), values.dstDirectory);
  writeFlag(config, task, "Options/inPlace", values.inPlace);
  writeFlag(config, task, "Options/copyAttributes", values.copyAttributes);
  writeFlag(config, task, "Options/recurseDirectories", values.recurseDirectories);
  writeFlag(config, task, "Options/copyAllFiles", values.copyAllFiles);
  writeFlag(config, task, "Options/verifyCopy", values.verifyCopy);
  config.Write(key(task, "Options/priority"), values.priority);
  writeList(config, task, "Options/DirsToIgnore", values.dirsToIgnore);
  writeList(config, task, "Options/FilesToCopy", values.filesToCopy);
}

// With 4 tasks the dialog shows number 5 and the values go to index 4, group "Task_05". created
// must not be null; it is filled only on success.
bool TaskEditing::newTask(int& noOfTasks, int taskDefaults, TaskValues* created) {
  if (noOfTasks >= kMaxTasks) {
    prompts.showMessage(wxString::Format("Only %d tasks are allowed", kMaxTasks));
    return false;
  }
  TaskValues values = startValues(taskDefaults);
  if (!prompts.editTask(noOfTasks + 1, values)) return false;
  // Counted only after OK, so a cancelled dialog leaves both the count and the configuration as
  // they were.
  ++noOfTasks;
  write(config, noOfTasks - 1, values);
  config.Write("/Options/noOfTasks", wxString::Format("%d", noOfTasks));
  *created = values;
  return true;
}

TaskEditing::RowStatus TaskEditing::editTask(int task) {
  TaskValues values = read(config, task);
  // The values change only when the dialog ends with OK.
  prompts.editTask(task + 1, values);
  RowStatus status = RowStatus::kUnchanged;
  // Tested before the finished state, so a finished task put on hold keeps its stored state.
  if (values.priority == "On Hold") {
    status = RowStatus::kOnHold;
  } else if (TaskSettings::taskState(config, task) == "Finished") {
    // The empty state is what the list shows as "Ready to run".
    config.Write(key(task, "State/programState"), wxString());
    status = RowStatus::kReadyToRun;
  }
  write(config, task, values);
  return status;
}

void TaskEditing::deleteTasks(const std::vector<int>& rows, int& noOfTasks) {
  int deleted = 0;
  for (int row : rows) {
    // Rows were numbered before any deletion, so each agreed one shifts the rest down. For rows 1
    // and 3, deleting 1 makes the second call use 2; if the first is declined, it stays 3. This
    // holds only for ascending rows.
    if (deleteOne(row - deleted, noOfTasks)) ++deleted;
  }
}

bool TaskEditing::deleteOne(int task, int& noOfTasks) {
  const bool aborted = TaskSettings::taskState(config, task) == "Aborted";
  const bool agreed =
      aborted ? prompts.confirm("This task has not finished running. Do you want to delete it?",
                                "Delete Task")
              : prompts.confirm(
                    wxString::Format("Are you sure that you want to delete this entry (Task %d) ?",
                                     task + 1),
                    "Delete this entry?");
  if (!agreed) return false;
  // removeGroup needs the count from before the deletion to reach the last group, so the decrement
  // follows it. The window is told last, when groups and count already agree.
  removeGroup(task, noOfTasks);
  --noOfTasks;
  config.Write("/Options/noOfTasks", wxString::Format("%d", noOfTasks));
  prompts.taskDeleted(task);
  return true;
}

// Group names are renamed among the top-level groups, lowest first, so that
// each new name is free when it is taken.
void TaskEditing::removeGroup(int task, int noOfTasks) {
  const wxString path = config.GetPath();
  // RenameGroup works on direct children of the current path, so the path moves to the root and is
  // put back afterwards.
  config.SetPath("/");
  config.DeleteGroup(groupName(task));
  // With 4 tasks and task 1 deleted, "Task_03" becomes "Task_02", then "Task_04" becomes
  // "Task_03".
  for (int later = task + 1; later < noOfTasks; ++later) {
    config.RenameGroup(groupName(later), groupName(later - 1));
  }
  config.SetPath(path);
}
