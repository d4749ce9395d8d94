// MainFrame's task commands (New, the edit request, Delete, Reset Task
// Defaults) and the state write: the rules are TaskEditing's and
// TaskStateWrite's, the dialogs and controls the window's.
#include <ctime>

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MessageLogLines.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/TaskEditing.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/TaskStateWrite.h"

namespace {

// The window's answers to the task commands.
class WindowPrompts : public TaskEditPrompts {
 public:
  explicit WindowPrompts(MainFrame& frame) : frame(frame) {}

  bool editTask(int shownNumber, TaskValues& v) override {
    return frame.taskList->editTaskNo(shownNumber, &v.srcDirectory, &v.dstDirectory, &v.inPlace,
                                      &v.copyAttributes, &v.recurseDirectories, &v.dirsToIgnore,
                                      &v.copyAllFiles, &v.filesToCopy, &v.priority, &v.verifyCopy,
                                      frame.runMode());
  }
  void showMessage(const wxString& text) override {
    wxMessageBox(text, "Message", wxOK | wxCENTRE, &frame);
  }
  bool confirm(const wxString& text, const wxString& caption) override {
    wxMessageDialog question(&frame, text, caption, wxOK | wxCANCEL | wxICON_EXCLAMATION);
    return question.ShowModal() == wxID_OK;
  }
  void taskDeleted(int task) override { frame.taskDeleted(task); }

 private:
  MainFrame& frame;
};

}  // namespace

void MainFrame::OnNewTaskButtonClick(wxCommandEvent&) {
  WindowPrompts prompts(*this);
  TaskValues values;
  if (!TaskEditing(*taskConfig, prompts).newTask(m_noOfTasks, m_taskDefaults, &values)) return;
  wxString status = "Ready to run";
  taskList->appendTask(values.srcDirectory, values.dstDirectory, values.inPlace, status,
                       values.priority);
  redisplayTasks();
  relayout();
}

void MainFrame::relayout() {
  const wxSize size = GetSize();
  SetSize(wxSize(size.x + 1, size.y));
  SetSize(size);
}

// The request's record carries the row in length2.
void MainFrame::TrapEditRequest(wxCommandEvent& event) {
  auto* record = static_cast<WorkerEvent*>(event.GetClientData());
  if (record == nullptr) return;
  const int row = record->length2;
  WorkerEvent::release(record);
  WindowPrompts prompts(*this);
  switch (TaskEditing(*taskConfig, prompts).editTask(row)) {
    case TaskEditing::RowStatus::kOnHold:
      taskList->setStatusToOnHold(row);
      break;
    case TaskEditing::RowStatus::kReadyToRun: {
      wxString status = "Ready to run";
      taskList->setStatus(row, status);
      break;
    }
    case TaskEditing::RowStatus::kUnchanged:
      break;
  }
  redisplayTasks();
}

std::vector<int> MainFrame::selectedRows() const {
  std::vector<int> rows;
  for (long row = taskList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = taskList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    rows.push_back(int(row));
  }
  return rows;
}

void MainFrame::TrapDeleteRequest(wxCommandEvent&) {
  WindowPrompts prompts(*this);
  TaskEditing(*taskConfig, prompts).deleteTasks(selectedRows(), m_noOfTasks);
}

void MainFrame::taskDeleted(int task) {
  messageTree->removeTask(task);
  MessageLogLines header;
  header.attach(messageTree, notebook);
  header.setMessageLogHeader();
  taskPanel->Layout();
  Layout();
  redisplayTasks();
  followDeletedTask(task);
}

// Without this the next state write would put the current task's state and
// statistics into the group of the task that moved into its place.
void MainFrame::followDeletedTask(int task) {
  if (m_currentTask > task) {
    --m_currentTask;
  } else if (m_currentTask == task) {
    loadNextTask();
  }
}

void MainFrame::OnMenuSaveDefaultsClick(wxCommandEvent&) {
  m_taskDefaults = 0;
  optionsMenu->Enable(ID_SAVE_DEFAULTS, false);
}

void MainFrame::WriteStateFile(bool force) {
  if (!m_controlsReady) return;
  TaskStateWrite::Snapshot snapshot;
  snapshot.currentTask = m_currentTask;
  snapshot.runStatus = m_runStatus;
  snapshot.noOfThreads = m_settings.noOfThreads;
  snapshot.counters = m_settings.counters;
  snapshot.watchMillis = m_runWatch->Time();
  snapshot.elapsedLine = elapsedText->GetLineText(0);
  snapshot.logFileName = m_logWriter->getFileName();
  TaskStateWrite::write(*taskConfig, m_runState, snapshot, force, time(nullptr));
}

void MainFrame::setAllTasksStatesToPristine() {
  TaskStateWrite::resetToPristine(*taskConfig, m_noOfTasks);
}
