// MainFrame's run control: Start, Resume and Stop, and the start of a task on
// its own task thread with the appliance poller beside it.
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/protocol/http.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/ThreshHoldGetter.h"
#include "Ostrevin/Windows/LocalTime.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/RunClock.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/TaskThreadFactory.h"
#include "Ostrevin/Windows/alerts.h"

namespace {

// The task that runs next of a running run.
constexpr int kNextTask = 1;
// The one-minute timer.
constexpr int kTickPeriodMs = 60000;
// Waits for a new task's traverser: 1 s, 2 s, ... up to five of them.
constexpr int kTraverserWaits = 5;

THREAD_SAFE_STRING copyOf(wxString text) {
  THREAD_SAFE_STRING record{0, nullptr};
  ThreadSafeString(text, &record, THREAD_SAFE_TO_RECORD);
  return record;
}

THREAD_SAFE_STRINGS copyOf(wxArrayString list) {
  THREAD_SAFE_STRINGS record{0, nullptr};
  ThreadSafeStrings(list, &record, THREAD_SAFE_TO_RECORD);
  return record;
}

void appendEmpty(wxArrayString& list, int count) {
  for (int i = 0; i < count; ++i) list.Add(wxString());
}

}  // namespace

void MainFrame::attachRunViews() {
  m_statisticsDisplay.attachFields(endDateText, elapsedText, currentTaskText, totalWrittenText,
                                   fileCountText);
  m_logLines.attach(messageTree, notebook);
}

// Flags an idle moment may have left (an error before Start) must not end
// the new run after its first task.
void MainFrame::OnButtonStartClick(wxCommandEvent&) {
  if (engineMissing()) return;
  m_settings.counters.taskElapsedTimeOffset = 0;
  m_settings.counters.globalElapsedTimeOffset = 0;
  m_stopRequested = false;
  m_nextTaskRequested = false;
  m_abortAllRequested = false;
  m_errorsAtRunStart = messageTree->errorCount();
  setAllTasksStatesToPristine();
  m_logWriter->reset();
  messageTree->setErrorCountOffsetForRun();
  startProcessing(ID_START);
}

void MainFrame::OnButtonResumeClick(wxCommandEvent&) {
  if (engineMissing()) return;
  m_stopRequested = false;
  m_nextTaskRequested = false;
  m_abortAllRequested = false;
  startProcessing(ID_RESUME);
}

void MainFrame::OnButtonStopClick(wxCommandEvent&) {
  m_tickTimer->Stop();
  if (m_poller != nullptr) m_poller->keepRunning(0);
  if (m_dirThread != nullptr) {
    if (DirProcess* traverser = m_dirThread->getDirProcess()) traverser->resetSleepFlag();
    m_dirThread->stopThread();
  }
  hideButton->Disable();
  m_stopRequested = true;
  stopButton->Disable();
}

// Without the engine every container would fail on its own: the run does
// not start, and nothing is changed.
bool MainFrame::engineMissing() {
  if (EngineLauncher::engineFound(m_startDirectory)) return false;
  // "Kestrune", on Windows "kestrunw" (the program's name without ".exe").
  const wxString engine = wxFileName(CCompressFile::engineName()).GetName();
  m_alertService->messageBox(
      "the revert engine " + engine + " was not found in " + m_startDirectory, "Message", wxOK);
  if (!IsShown()) Close();
  return true;
}

void MainFrame::startProcessing(int mode) {
  if (mode != kNextTask && (m_noOfTasks == 0 || getNextTaskToRun() == -1)) {
    m_alertService->messageBox("There are no tasks to run", "Message", wxOK);
    if (!IsShown()) Close();
    return;
  }
  setRunControls();
  if (mode == ID_START) {
    setAllTasksStatesToPristine();
    m_runState.globalStartTime = wxDateTime::Now();
  }
  if (mode != kNextTask) m_stopRequested = false;
  // Only the timer resets the interval quota's bytes.
  const uint64_t quotaBytesRead = m_settings.counters.quotaBytesRead;
  loadNextTask();
  m_settings.counters.quotaBytesRead = quotaBytesRead;
  m_runState.taskStartDate = wxDateTime::Now();
  startLines(mode);
  prepareSlots();
  endPreviousTask();
  createDirThread();
  startPoller();
  m_runWatch->Start();
  m_quotaWatch->Start();
  m_quotaStartMs = RunClock::nowMs();
  if (m_dirThread != nullptr) m_dirThread->Run();
  const wxString policy = taskConfig->Read("/Options/policy", wxString());
  waitForTraverser();
  wxTimerEvent tick(*m_tickTimer);
  OnTimer(tick);
  if (m_dirThread != nullptr) {
    if (DirProcess* traverser = m_dirThread->getDirProcess()) {
      traverser->setPolicy(FileNameConv::toBytes(policy).c_str());
    }
  }
  m_tickTimer->Start(kTickPeriodMs, wxTIMER_CONTINUOUS);
  ShowStatistics(true);
}

void MainFrame::setRunControls() {
  startButton->Disable();
  stopButton->Enable();
  resumeButton->Disable();
  newButton->Disable();
  deleteButton->Disable();
  taskList->setDisableEdit();
  hideButton->Enable();
}

// The start line of the task, and for a fresh run the cleared statistics;
// a resumed run carries its finished figures over into the progress ones.
void MainFrame::startLines(int mode) {
  const TaskSettings& s = m_settings;
  StatisticsCounters& c = m_settings.counters;
  if (mode == ID_RESUME) {
    resumeButton->Disable();
    c.totalBytesReadProgress = c.totalBytesRead;
    c.totalBytesCompressedProgress = c.totalBytesCompressed;
    c.globalBytesReadProgress = c.globalBytesRead;
    c.globalBytesCompressedProgress = c.globalBytesCompressed;
    m_logLines.addItemLineStart(m_currentTask, "Task Resumed", s.srcDirectory, s.dstDirectory,
                                s.inPlace);
    reportRefusedSettings();
    return;
  }
  m_logLines.addItemLineStart(m_currentTask, "Task Started", s.srcDirectory, s.dstDirectory,
                              s.inPlace);
  if (mode == ID_START) resetRunCounters();
  reportRefusedSettings();
}

void MainFrame::reportRefusedSettings() {
  if (m_settings.refusedDiskFreeSpaceMB.empty()) return;
  addInfoLine("DiskFreeSpaceMB=" + m_settings.refusedDiskFreeSpaceMB +
              " is not a free-space limit: the task runs without one");
}

void MainFrame::resetRunCounters() {
  startDateText->Clear();
  startDateText->SetValue(LocalTime::text(m_runState.globalStartTime.GetTicks()));
  const uint64_t quota = m_settings.counters.quotaBytesRead;
  m_settings.counters = StatisticsCounters();
  m_settings.counters.quotaBytesRead = quota;
  m_runState.slotFiles.Clear();
  m_runState.slotHistory.Clear();
  m_settings.fileHistory.Clear();
}

void MainFrame::prepareSlots() {
  const int slots = m_settings.noOfThreads;
  m_statisticsDisplay.setLastStatisticsTime(m_statisticsDisplay.now());
  appendEmpty(m_runState.slotFiles, slots);
  appendEmpty(m_runState.slotHistory, slots);
  appendEmpty(m_settings.fileHistory, slots);
  m_runStatus = "Running";
  taskList->setStatus(m_currentTask, m_runStatus);
  statusBar->SetStatusText("Running", 1);
  while (processingList->GetItemCount() < slots) {
    processingList->InsertItem(processingList->GetItemCount(), wxString());
  }
}

// The previous task's thread has posted its end; it is joined here.
void MainFrame::endPreviousTask() {
  if (m_dirThread != nullptr) {
    m_dirThread->Wait();
    delete m_dirThread;
    m_dirThread = nullptr;
  }
  if (m_poller != nullptr) {
    m_poller->keepRunning(0);
    ThreshHoldGetter::release(m_poller);
    m_poller = nullptr;
  }
}

// The task's `verifyCopy` does not reach the worker; there is no trace file.
void MainFrame::createDirThread() {
  const TaskSettings& s = m_settings;
  DirThreadArguments arguments{copyOf(s.srcDirectory),
                               copyOf(s.dstDirectory),
                               s.inPlace,
                               s.copyAttributes,
                               copyOf(s.DirsToIgnore),
                               RUNMODE_REVERT,
                               s.noOfThreads,
                               s.recurseDirectories,
                               copyOf(s.fileHistory),
                               s.copyAllFiles,
                               copyOf(s.FilesToCopy),
                               false,
                               s.thresholdErrors,
                               copyOf(s.actionOnThresholdErrors),
                               this,
                               nullptr};
  m_dirThread = TaskThreadFactory::build(arguments);
  // A thread that could not be created is never run, so it is not waited for.
  if (m_dirThread != nullptr && !m_dirThread->isCreated()) {
    delete m_dirThread;
    m_dirThread = nullptr;
  }
}

void MainFrame::startPoller() {
  m_poller = new ThreshHoldGetter(new wxHTTP, m_settings.appliances.wc_str(), this);
  m_poller->start();
}

void MainFrame::waitForTraverser() {
  for (int wait = 1; wait <= kTraverserWaits; ++wait) {
    if (m_dirThread == nullptr || m_dirThread->getDirProcess() != nullptr) return;
    RunClock::sleepMs(wait * 1000);
  }
}

void MainFrame::ShowStatistics(bool force) {
  m_statisticsDisplay.ShowStatistics(force, m_settings.counters, m_currentTask, m_runWatch->Time());
}

void MainFrame::endRunForDestruction() {
  m_tickTimer->Stop();
  if (m_dirThread != nullptr) {
    if (DirProcess* traverser = m_dirThread->getDirProcess()) traverser->resetSleepFlag();
    m_dirThread->stopThread();
  }
  endPreviousTask();
}
