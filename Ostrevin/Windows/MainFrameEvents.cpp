// MainFrame's handling of the worker events: every report of the task's
// threads (and the few requests of the window's own dialogs) arrives here as
// a record that this handler owns and frees, whatever its type.
#include <wx/button.h>
#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/process.h>
#include <wx/textfile.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ostrevin/Files/CommandRun.h"
#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/alerts.h"

namespace {

// The log options' bits that choose extended-log lines.
constexpr int kExtendedLogOn = 0x4;
constexpr int kExtendedFiles = 0x2;
constexpr int kExtendedFolders = 0x1;
// The shortest interval between two directories shown.
constexpr int64_t kDirectoryIntervalMs = 250;

// When a directory was last shown; the process's first directory record
// only starts the clock.
int64_t gTimeForDirs = 0;
bool gTimeForDirsSet = false;

// The record's texts as the workers' side wrote them (bytes on Linux, UTF-16
// on Windows).
wxString fileOf(const WorkerEvent& record) {
  return Utils::bufferToString(record.text1, record.length1);
}
wxString messageOf(const WorkerEvent& record) {
  return Utils::bufferToString(record.text2, record.length2);
}

int64_t nowMs() { return wxGetUTCTimeMillis().GetValue(); }

bool hasBits(int word, int bits) { return (word & bits) == bits; }

}  // namespace

void MainFrame::AsyncExec(const wxArrayString& arguments, int slot) {
  if (m_engines) m_engines->AsyncExec(arguments, slot);
}

void MainFrame::OnTerminateProcess(wxProcessEvent& event) {
  if (m_engines) m_engines->OnTerminateProcess(event);
}

// Every field is read before the record goes; the record is freed whatever
// its type, an unknown type included.
void MainFrame::OnWorkerEvent(wxCommandEvent& event) {
  auto* record = static_cast<WorkerEvent*>(event.GetClientData());
  if (record == nullptr) {
    std::printf("NULL POINTER\n");
    std::fflush(stdout);
    return;
  }
  const int type = record->type;
  switch (type) {
    case WORKER_FILE_PROGRESS:
      onFileProgress(*record);
      break;
    case WORKER_VERIFY_PROGRESS:
      showInRow(record->slot,
                wxString::Format("Verifying : %llu%%  of file : ",
                                 static_cast<unsigned long long>(record->bytesRead)) +
                    fileOf(*record),
                true);
      break;
    case WORKER_WARNING:
      m_logLines.addItemLineWarning(m_currentTask, messageOf(*record));
      break;
    case WORKER_THREAD_FINISHED:
      showInRow(record->slot, wxString(), false);
      ShowStatistics(true);
      break;
    case WORKER_STATISTICS_FILE:
      onFileFinished(*record);
      break;
    case WORKER_REGISTER_FILE:
      showInRow(record->slot, messageOf(*record), true);
      if (record->slot >= 0 && size_t(record->slot) < m_runState.slotHistory.size()) {
        m_runState.slotHistory[record->slot] = messageOf(*record) + " R";
      }
      break;
    case WORKER_DIRECTORY:
      onDirectory(*record);
      break;
    case WORKER_START_ENGINE:
      onStartEngine(*record);
      break;
    case WORKER_TASK_DEFAULTS:
      m_taskDefaults = record->slot;
      optionsMenu->Enable(ID_SAVE_DEFAULTS, true);
      break;
    case WORKER_DIR_FOUND:
      if (hasBits(m_settings.ExtendedLog, kExtendedLogOn | kExtendedFolders)) {
        extendedLogLine(messageOf(*record));
      }
      break;
    case WORKER_TRUNCATE_LOG:
      m_logWriter->Truncate();
      break;
    case WORKER_DUMP_HANDLES:
      onDumpHandles();
      break;
    case WORKER_SET_LOG_FILE:
      m_logWriter->setFileName(messageOf(*record));
      break;
    case WORKER_ALERT:
      m_alertService->messageBox(FileNameConv::toBytes(messageOf(*record)).c_str(),
                                 FileNameConv::toBytes(fileOf(*record)).c_str(), record->style);
      break;
    case WORKER_ERROR:
    case WORKER_FATAL_ERROR: {
      const wxString message = messageOf(*record);
      WorkerEvent::release(record);
      onError(type, message);
      return;
    }
    case ALL_THREADS_FINISHED:
    case WORKER_RUN_FINISHED:
    case WORKER_RUN_STOPPED:
      // They carry nothing but their type.
      WorkerEvent::release(record);
      onRunBoundary(type);
      return;
    default:
      break;
  }
  WorkerEvent::release(record);
}

// Hours, minutes, seconds, "." and the last three digits of the
// millisecond clock, a blank, the text, the line end.
void MainFrame::extendedLogLine(const wxString& text) {
  const int64_t ms = nowMs();
  const wxDateTime moment(static_cast<time_t>(ms / 1000));
  m_logWriter->addMessage(moment.Format("%H:%M:%S") + wxString::Format(".%03d ", int(ms % 1000)) +
                              text + wxTextFile::GetEOL(),
                          false);
}

// A slot without a row is not shown.
void MainFrame::showInRow(int slot, const wxString& text, bool fit) {
  if (slot < 0 || slot >= processingList->GetItemCount()) return;
  processingList->SetItem(slot, 0, text);
  if (fit) processingList->SetColumnWidth(0, wxLIST_AUTOSIZE);
}

void MainFrame::onFileProgress(const WorkerEvent& record) {
  const wxString file = fileOf(record);
  if (hasBits(m_settings.ExtendedLog, kExtendedLogOn | kExtendedFiles)) extendedLogLine(file);
  if (record.messageNo == 1) showInRow(record.slot, file, false);
  m_settings.counters.globalBytesReadProgress += record.bytesRead;
  m_settings.counters.globalBytesCompressedProgress += record.bytesCompressed;
  if (record.messageNo == 1 && record.slot >= 0 &&
      size_t(record.slot) < m_runState.slotHistory.size()) {
    m_runState.slotHistory[record.slot] = file + " R";
  }
  ShowStatistics(false);
}

// The fields are not refreshed here.
void MainFrame::onFileFinished(const WorkerEvent& record) {
  StatisticsCounters& c = m_settings.counters;
  c.quotaBytesRead += record.bytesRead;
  c.totalNoOfFiles += 1;
  c.globalNoOfFiles += 1;
  c.totalBytesRead += record.bytesRead;
  c.totalBytesCompressed += record.bytesCompressed;
  c.globalBytesRead += record.bytesRead;
  c.globalBytesCompressed += record.bytesCompressed;
  const wxString file = fileOf(record);
  const size_t slot = static_cast<size_t>(record.slot);
  if (record.slot >= 0 && slot < m_runState.slotHistory.size()) {
    m_runState.slotHistory[slot] = file + (record.flag == 1 ? " R" : " F");
  }
  if (record.slot >= 0 && slot < m_runState.slotFiles.size()) m_runState.slotFiles[slot] = file;
  WriteStateFile(false);
}

void MainFrame::onDirectory(const WorkerEvent& record) {
  const int64_t now = nowMs();
  if (!gTimeForDirsSet) {
    gTimeForDirs = now;
    gTimeForDirsSet = true;
  }
  if (now - gTimeForDirs > kDirectoryIntervalMs) {
    showInRow(record.slot, fileOf(record), false);
    gTimeForDirs = now;
  }
  ShowStatistics(false);
}

void MainFrame::onStartEngine(const WorkerEvent& record) {
  wxArrayString arguments;
  const int count =
      record.argCount < WORKER_EVENT_MAX_ARGS ? record.argCount : WORKER_EVENT_MAX_ARGS;
  for (int i = 0; i < count; ++i) {
    arguments.Add(Utils::bufferToString(record.args[i].text, record.args[i].length));
  }
  AsyncExec(arguments, record.slot);
}

// The command is split into a program and its arguments as a command line
// is (quotes and backslashes as a Unix shell reads them), and run without a
// shell; its error lines come before its output lines, and a command that
// cannot be run leaves only the two framing lines.
void MainFrame::onDumpHandles() {
  wxString command;
  if (!wxGetEnv("QUILLANE_DUMP_HANDLES_COMMAND", &command)) return;
  std::vector<std::string> arguments;
  for (const wxString& word : wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX))
    arguments.push_back(FileNameConv::toBytes(word));
  const CommandRun run(arguments);
  m_logLines.addItemLineInfo(m_currentTask, "Start of dump file handles");
  for (const wxString& line : run.errorLines()) m_logLines.addItemLineInfo(m_currentTask, line);
  for (const wxString& line : run.outputLines()) m_logLines.addItemLineInfo(m_currentTask, line);
  m_logLines.addItemLineInfo(m_currentTask, "End of dump file handles");
}

void MainFrame::onError(int type, const wxString& message) {
  if (m_currentTask < 0) m_currentTask = 0;
  m_logLines.addItemLineError(m_currentTask, message);
  ShowStatistics(false);
  const unsigned errors = static_cast<unsigned>(messageTree->getTaskErrors(m_currentTask));
  const unsigned threshold = static_cast<unsigned>(m_settings.thresholdErrors);
  if (type == WORKER_FATAL_ERROR && !m_abortAllRequested) {
    m_logLines.addItemLineAbort(m_currentTask, "Fatal error encountered. Aborting all tasks.");
    stopSequence();
    m_abortAllRequested = true;
    return;
  }
  const wxString& action = m_settings.actionOnThresholdErrors;
  if (!m_nextTaskRequested && errors >= threshold && action == "Next Task") {
    m_logLines.addItemLineAbort(m_currentTask,
                                "There were too many error messages. Stopping this task.");
    stopSequence();
    m_nextTaskRequested = true;
  }
  if (!m_abortAllRequested && errors >= threshold && action == "Abort") {
    m_logLines.addItemLineAbort(m_currentTask,
                                "There were too many error messages. Aborting all tasks.");
    stopSequence();
    m_abortAllRequested = true;
  }
}

// While idle the timer stops too; it starts again with the next task.
void MainFrame::stopSequence() {
  m_tickTimer->Stop();
  if (stopButton->IsEnabled() && m_dirThread != nullptr) m_dirThread->stopThread();
  stopButton->Disable();
  m_stopRequested = true;
}
