// MainFrame's side of the task file: loading the current task into the
// window, the choice of the next task and the task list's rows.
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Files/CommandRun.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/TimeRange.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/ProgramBuild.h"
#include "Ostrevin/Windows/TaskListCtl.h"

namespace {

// "mount -t nfs" run to its end without handling events meanwhile, its
// output lines each followed by a line end; nothing when it does not run.
wxString runMountCommand() {
  const CommandRun run({"mount", "-t", "nfs"});
  wxString text;
  for (const wxString& line : run.outputLines()) text += line + wxTextFile::GetEOL();
  return text;
}

MainFrame::MountQuery gMountQuery = nullptr;

wxString mountOutput() { return gMountQuery != nullptr ? gMountQuery() : runMountCommand(); }

wxString decimal(uint64_t value) {
  return wxString::Format("%llu", static_cast<unsigned long long>(value));
}

}  // namespace

void MainFrame::replaceMountQuery(MountQuery query) { gMountQuery = query; }

void MainFrame::loadNextTask() {
  m_currentTask = getNextTaskToRun();
  setValuesFromConfig(taskConfig.get());
}

void MainFrame::setValuesFromConfig(wxConfigBase* config) {
  m_settings = TaskSettings();
  m_settings.load(*config, m_currentTask);
  g_lockFile = m_settings.lockFile;
  keepTimeRange(m_settings.timeranges);
  openLogFile();
  m_applianceAddress = ProgramBuild::applianceAddress(m_settings.dstDirectory, mountOutput);
  if (m_settings.logCapMB > 0) m_logWriter->setMaxFileSize(m_settings.logCapMB);
  showStatus();
  showStoredStatistics();
  if (!m_engines) m_engines = std::make_unique<EngineLauncher>(*this, m_startDirectory);
  writeLogHeader(*config);
}

// A compiled range stays while the text is not empty, even when the text
// has changed since.
void MainFrame::keepTimeRange(const wxString& text) {
  if (!m_timeRange) {
    m_timeRange = std::make_unique<TimeRange>(text);
    m_timeRange->Compile();
  }
  if (!m_timeRange->isOk() || text.empty()) m_timeRange.reset();
}

// Without a current task there is no row to show a status in.
void MainFrame::showStatus() {
  m_runStatus = m_settings.runStatus;
  if (m_noOfTasks < 1 || m_currentTask < 0) return;
  taskList->setStatus(m_currentTask, m_runStatus);
  if (m_runStatus == "Running") m_runStatus = "Aborted";
  if (m_runStatus == "Aborted") resumeButton->Enable();
}

void MainFrame::showStoredStatistics() {
  const StatisticsCounters& counters = m_settings.counters;
  fileCountText->SetValue(decimal(counters.globalNoOfFiles));
  totalWrittenText->SetValue(Calcs::scaleBytes(counters.globalBytesCompressedProgress));
  currentTaskText->SetValue(decimal(m_settings.currentTaskShown));
  startDateText->SetValue(m_settings.globalStartDate);
  endDateText->SetValue(m_settings.globalEndDate);
  elapsedText->SetValue(m_settings.globalElapsedTime);
}

void MainFrame::writeLogHeader(wxConfigBase& config) {
  if (m_logHeaderTask < 0) {
    m_logWriter->addMessage(m_settings.programHeaderLines(m_noOfTasks), false);
    m_logHeaderTask = 0;
  }
  if (m_currentTask < 0 || m_logHeaderTask == m_currentTask + 1) return;
  m_logWriter->addMessage(TaskSettings::taskHeaderLines(config, m_currentTask), false);
  m_logHeaderTask = m_currentTask + 1;
}

wxString MainFrame::getTaskState(int task) { return TaskSettings::taskState(*taskConfig, task); }

int MainFrame::getNextTaskToRun() { return TaskSettings::nextTaskToRun(*taskConfig, m_noOfTasks); }

// A task without "Options/inPlace" shows as a copy, the mode it runs in.
void MainFrame::redisplayTasks() {
  constexpr int kProbe = 99;
  taskList->deleteAllTasks();
  m_noOfTasks = int(TaskSettings::leadingNumber(taskConfig->Read("/Options/noOfTasks", "0")));
  if (m_noOfTasks == 0) m_noOfTasks = kProbe;
  int rows = 0;
  for (int task = 0; task < m_noOfTasks; ++task) {
    wxString src = taskConfig->Read(TaskSettings::taskKey(task, "Options/srcDirectory"), "");
    if (src.empty()) break;
    wxString dst = taskConfig->Read(TaskSettings::taskKey(task, "Options/dstDirectory"), "");
    const bool inPlace =
        taskConfig->Read(TaskSettings::taskKey(task, "Options/inPlace"), "0") != "0";
    wxString status = getTaskState(task);
    wxString priority = taskConfig->Read(TaskSettings::taskKey(task, "Options/priority"), "");
    if (priority == "On Hold") status = "On Hold";
    taskList->appendTask(src, dst, inPlace, status, priority);
    ++rows;
  }
  if (m_noOfTasks == kProbe) m_noOfTasks = rows;
  taskList->setNoOfTasks(m_noOfTasks);
}

void MainFrame::selectAllTasks(bool select) {
  for (long row = 0; row < taskList->GetItemCount(); ++row) {
    taskList->SetItemState(row, select ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
  }
}
