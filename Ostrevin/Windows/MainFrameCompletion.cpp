// MainFrame's end of a task's walk (510) and of a run (511 finished, 512
// stopped): the task is marked, the next one started or the run reported,
// its task thread joined and the window put back into its idle state.
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <cstdio>
#include <cstdlib>

#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ThreshHoldGetter.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/alerts.h"

namespace {

// The report's message-dialog style: an OK button.
constexpr int kReportStyle = 4;

wxString summaryOf(int errors) {
  if (errors < 0) return wxString();
  if (errors == 0) return "All tasks finished successfully";
  if (errors == 1) return "Tasks finished with 1 error";
  return wxString::Format("Tasks finished with %d errors", errors);
}

}  // namespace

void MainFrame::onRunBoundary(int type) {
  if (type == ALL_THREADS_FINISHED) {
    onTaskWalkEnded();
  } else {
    onRunEnded(type);
  }
}

// A task stopped by the threshold's "Next Task" counts as finished, and the
// run goes on; any other stop ends the run.
void MainFrame::onTaskWalkEnded() {
  ShowStatistics(true);
  if (!m_stopRequested || m_nextTaskRequested) {
    m_runStatus = "Finished";
    taskConfig->Write(wxString::Format("/Task_%02d/%s", m_currentTask + 1, "/Options/priority"),
                      "On Hold");
    m_logLines.addStatsToItemLineInfo(m_currentTask, m_settings.counters);
    m_logLines.addItemLineInfo(m_currentTask,
                               wxString::Format("Task Finished with %d Errors",
                                                messageTree->getTaskErrors(m_currentTask)));
    taskList->setStatus(m_currentTask, m_runStatus);
  }
  WriteStateFile(true);
  const int next = getNextTaskToRun();
  if (m_abortAllRequested) {
    m_abortAllRequested = false;
    Utils::sendStopTaskMessage(WORKER_RUN_STOPPED);
    return;
  }
  if (m_nextTaskRequested) {
    m_nextTaskRequested = false;
    m_stopRequested = false;
  }
  if (m_stopRequested) {
    Utils::sendStopTaskMessage(WORKER_RUN_STOPPED);
  } else if (next == -1) {
    Utils::sendStopTaskMessage(WORKER_RUN_FINISHED);
  } else {
    startProcessing(1);
  }
}

void MainFrame::onRunEnded(int type) {
  const bool stopped = type == WORKER_RUN_STOPPED;
  for (int row = 0; row < m_settings.noOfThreads && row < processingList->GetItemCount(); ++row) {
    processingList->SetItem(row, 0, wxString());
  }
  wxString status = stopped ? "Aborted" : "Finished";
  if (stopped) {
    m_logLines.addStatsToItemLineInfo(m_currentTask, m_settings.counters);
    m_logLines.addItemLineAbort(m_currentTask, "Task Aborted");
  }
  taskList->setStatus(m_currentTask, status);
  const wxString summary = summaryOf(messageTree->errorCount() - m_errorsAtRunStart);
  accountRunningTime();
  m_runStatus = "Finished";
  taskList->setStatus(m_currentTask, m_runStatus);
  WriteStateFile(true);
  endPreviousTask();
  statusBar->SetStatusText(wxString(), 1);
  wxString text = summary;
  wxString title = "Finished";
  if (stopped) {
    text = "The task was aborted";
    title = "Aborted";
    m_runStatus = "Aborted";
    statusBar->SetStatusText("Aborted", 1);
    taskList->setStatus(m_currentTask, m_runStatus);
  }
  if (!m_quitRequested) {
    m_alertService->messageDialog(this, FileNameConv::toBytes(text).c_str(),
                                  FileNameConv::toBytes(title).c_str(), kReportStyle);
  }
  WriteStateFile(true);
  m_settings.fileHistory = m_runState.slotHistory;
  if (m_quitRequested) {
    std::fflush(nullptr);
    std::exit(0);
  }
  setIdleControls(stopped);
  if (!IsShown()) Close(false);
}

// The Elapsed Time field then shows the accumulated time and stands still.
void MainFrame::accountRunningTime() {
  m_runWatch->Pause();
  const long ms = m_runWatch->Time();
  m_settings.counters.taskElapsedTimeOffset += ms;
  m_settings.counters.globalElapsedTimeOffset += ms;
  m_runWatch->Start(0);
  m_runWatch->Pause();
  m_quotaWatch->Pause();
}

void MainFrame::setIdleControls(bool stopped) {
  stopButton->Disable();
  startButton->Enable();
  hideButton->Disable();
  optionsMenu->Enable(ID_CONFIGURATION, true);
  resumeButton->Enable(stopped);
  newButton->Enable();
  deleteButton->Enable();
  taskList->setAllowEdit();
}
