/*
 * Starts one engine per slot and carries its end back to the slot's processInfo entry. AsyncExec
 * clears what an earlier run left, then starts the engine; a failed start or an end seen during
 * the start call is recorded there at once, while a running engine passes to watch and is recorded
 * later by OnTerminateProcess. The process object and its drain stay in the slot's array entries
 * until release or abandon empties them.
 */
#include "Ostrevin/Files/EngineLauncher.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include <wx/file.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/ProcessHandle.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"

namespace {

constexpr int kHighestSignal = 64;

}  // namespace

EngineLauncher::EngineLauncher(wxEvtHandler& window, const wxString& startDirectory)
    : m_window(window), m_startDirectory(startDirectory) {
  // The id range is inclusive and carries the slot: an event with id 10603 belongs to slot 3.
  m_window.Bind(wxEVT_END_PROCESS, &EngineLauncher::OnTerminateProcess, this, ENGINE_PROCESS_ID,
                ENGINE_PROCESS_ID + PROCESS_SLOTS - 1);
}

EngineLauncher::~EngineLauncher() {
  m_window.Unbind(wxEVT_END_PROCESS, &EngineLauncher::OnTerminateProcess, this, ENGINE_PROCESS_ID,
                  ENGINE_PROCESS_ID + PROCESS_SLOTS - 1);
  for (int slot = 0; slot < PROCESS_SLOTS; ++slot) abandon(slot);
}

void EngineLauncher::AsyncExec(const wxArrayString& args, int slot) {
  if (slot < 0 || slot >= PROCESS_SLOTS) return;
  abandon(slot);  // a slot is started again only after its engine ended
  // A handle left from the previous run is closed here, or each restart of the slot would leak a
  // descriptor.
  const int left = processInfo[slot].takeHandle();
  if (left >= 0) close(left);
  if (args.GetCount() <= kTransferFileArgument) {
    startFailed(args, slot);
    return;
  }
  wxProcess* process = new wxProcess(&m_window, ENGINE_PROCESS_ID + slot);
  process->Redirect();
  // Stored before the start, because OnTerminateProcess may run inside it and release the object
  // through this entry; `process` then dangles and must not be used.
  m_processes[slot] = process;
  const bool logging = wxLog::EnableLogging(false);
  m_startingSlot = slot;
  m_endedWhileStarting = false;
  const long pid = start(args, process);
  m_startingSlot = -1;
  wxLog::EnableLogging(logging);

  if (pid == 0) {
    startFailed(args, slot);
  } else if (m_endedWhileStarting) {
    processInfo[slot].pid.store(static_cast<int32_t>(pid), std::memory_order_release);
    processInfo[slot].markEnded(m_codeWhileStarting);
  } else {
    watch(slot, pid);
  }
}

// The child has not been reaped yet (only this thread reaps), so the handle
// names it and nothing else.
void EngineLauncher::watch(int slot, long pid) {
  wxProcess* process = m_processes[slot];
  process->CloseOutput();
  m_drains[slot] =
      std::make_unique<ChildOutputDrain>(process->GetInputStream(), process->GetErrorStream());
  const int handle = ProcessHandle::open(static_cast<pid_t>(pid));
  processInfo[slot].markStarted(static_cast<int32_t>(pid), handle);
}

// With too short a list no process object exists yet; the entry is null after abandon and the
// delete does nothing.
void EngineLauncher::startFailed(const wxArrayString& args, int slot) {
  wxString text = "FATAL: The command could not be executed ";
  for (const wxString& arg : args) text += arg + " ";
  Utils::sendErrorMessage(text);
  delete m_processes[slot];  // never started: the toolkit does not know it
  m_processes[slot] = nullptr;
  processInfo[slot].markEnded(ENGINE_NOT_STARTED);
}

void EngineLauncher::OnTerminateProcess(wxProcessEvent& event) {
  const int slot = event.GetId() - ENGINE_PROCESS_ID;
  if (slot < 0 || slot >= PROCESS_SLOTS) {
    event.Skip();
    return;
  }
  const int code = exitCodeOf(event.GetExitCode());
  // The pid is not known until the start call returns, so the code is kept for AsyncExec to record
  // after the pid.
  if (slot == m_startingSlot) {
    m_endedWhileStarting = true;
    m_codeWhileStarting = code;
  } else {
    processInfo[slot].markEnded(code);
  }
  release(slot);
}

// The drain goes first because it reads streams that belong to the process object.
void EngineLauncher::release(int slot) {
  if (m_drains[slot]) m_drains[slot]->finish();
  m_drains[slot].reset();
  delete m_processes[slot];
  m_processes[slot] = nullptr;
}

void EngineLauncher::abandon(int slot) {
  m_drains[slot].reset();
  if (m_processes[slot] != nullptr) m_processes[slot]->Detach();
  m_processes[slot] = nullptr;
}

int EngineLauncher::exitCodeOf(int toolkitCode) {
  // For example, -124 becomes 132, while -9 stays as signal 9.
  return toolkitCode < -kHighestSignal ? toolkitCode + 256 : toolkitCode;
}

const wxProcess* EngineLauncher::processOf(int slot) const {
  return slot >= 0 && slot < PROCESS_SLOTS ? m_processes[slot] : nullptr;
}

wxArrayString EngineLauncher::argumentsOf(const WorkerEvent& record) {
  wxArrayString args;
  // The count is capped at the record's array size; zero or less gives an empty list.
  const int count = std::min(record.argCount, static_cast<int32_t>(WORKER_EVENT_MAX_ARGS));
  for (int i = 0; i < count; ++i) {
    const WorkerEventArg& arg = record.args[i];
    args.Add(Utils::bufferToString(arg.text, arg.length));
  }
  return args;
}
