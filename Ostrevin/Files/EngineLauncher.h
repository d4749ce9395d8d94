// EngineLauncher: the main window's side of the engine runs. When a file
// thread asks for its engine (event 516) the window calls AsyncExec, which
// starts the revert engine for the thread's slot; the toolkit's end-of-process
// event then reaches OnTerminateProcess, which records the exit code in the
// slot's processInfo entry, where the file thread waits for it
// (CCompressFile).
//
// Windows build: the engine is started from the command line "kestrunw.exe -f
// "<transfer file>"", with entry 3 of the list (" -s " or " -P ") after it
// when there is one, and found by the system's search order; its output is
// drained through the toolkit's pipe streams. It ends with the program through
// one job object of all the engines, which the system closes, ending them,
// when the program ends.
//
// The engine is startDirectory + "/Kestrune", started from an argument vector
// with exactly two arguments, "-f" and the transfer file's path (entry 2 of
// the list posted), without a shell; the other entries never reach it. Its
// standard input reads end of file, and its standard output and error are
// read and dropped while it runs (ChildOutputDrain): nothing reaches the
// program's terminal or logs, and the child never blocks on its output. A
// process handle taken at the start goes into the slot for the file thread's
// signals. A start that fails posts "FATAL: The command could not be executed"
// with the arguments and marks the slot ended with ENGINE_NOT_STARTED, so the
// file thread returns. An engine ends with the program: it gets the kill
// signal when the window thread that started it ends (a parent-death signal
// asked for in the child before it executes the engine).
//
// Owns one process object per running engine (id 10600 + slot, reporting to
// the window), with its drain; the slot's handle is the file thread's once the
// slot has ended. Binds the window's end-of-process events of those ids for
// its lifetime; the window must outlive it. Engines still running when it goes
// are let go: their ends are no longer recorded. Window thread only.
#pragma once

#include <memory>

#include <wx/arrstr.h>
#include <wx/process.h>
#include <wx/string.h>

#include "Ostrevin/Files/ChildOutputDrain.h"
#include "Ostrevin/Files/ProcessInfo.h"

struct WorkerEvent;

// Id of the process object of slot 0; slot n's is this + n.
constexpr int ENGINE_PROCESS_ID = 10600;

class EngineLauncher {
 public:
  EngineLauncher(wxEvtHandler& window, const wxString& startDirectory);
  virtual ~EngineLauncher();
  EngineLauncher(const EngineLauncher&) = delete;
  EngineLauncher& operator=(const EngineLauncher&) = delete;

  // `args` as the file thread posted them: "Kestrune", "-f ", the transfer
  // file's path, then possibly "-s " and "-P ".
  void AsyncExec(const wxArrayString& args, int slot);
  void OnTerminateProcess(wxProcessEvent& event);

  // The process object of the slot's running engine; null for none.
  const wxProcess* processOf(int slot) const;

  // Whether the engine is in `startDirectory`, where the runs look for it,
  // and may be executed.
  static bool engineFound(const wxString& startDirectory);

  // The engine arguments that a 516 record carries (at most nine).
  static wxArrayString argumentsOf(const WorkerEvent& record);

  // The child's exit code from the toolkit's end-of-process code. The toolkit
  // keeps a status in a signed byte: a child ended by signal n gives -n, but
  // an exit code from 128 up comes out 256 lower, so the engine's 128 to 132
  // arrive as -128 to -124. Below -64, where no signal lies, 256 is added
  // back; the codes from -64 to -1 stay as they are (a signal, or an exit code
  // above 191, which the engine never gives; -1 is a program that could not
  // be executed).
  static int exitCodeOf(int toolkitCode);

 protected:
  // Starts `argv` (null-terminated, the program's name first) asynchronously
  // with `process`; the child's process id, 0 when nothing was started. On
  // Windows it starts the command line that `argv` spells out (see the
  // top). A test replaces it to fail.
  virtual long execute(const char* const* argv, wxProcess* process);

 private:
  // The index of the transfer file in the list posted.
  static constexpr size_t kTransferFileArgument = 2;
  // Per system (EngineLauncherLinux.cpp, EngineLauncherWin.cpp): starts the
  // engine of `args` through execute; the child's process id or 0.
  long start(const wxArrayString& args, wxProcess* process);
  void watch(int slot, long pid);
  void startFailed(const wxArrayString& args, int slot);
  // Drops what the ended engine left in its pipes and its process object.
  void release(int slot);
  // Lets a process object whose engine still runs go; the toolkit deletes it.
  void abandon(int slot);

  wxEvtHandler& m_window;
  const wxString m_startDirectory;
  wxProcess* m_processes[PROCESS_SLOTS] = {};
  std::unique_ptr<ChildOutputDrain> m_drains[PROCESS_SLOTS];
  // The toolkit reports a child that ended at once inside the start call.
  int m_startingSlot = -1;
  bool m_endedWhileStarting = false;
  int m_codeWhileStarting = 0;
};
