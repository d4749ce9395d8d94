// The Linux parts of the engine start: startDirectory + "/Kestrune" from an
// argument vector of exactly "-f" and the transfer file, and the parent-death
// signal that keeps an engine from outliving the program.
#include "Ostrevin/Files/EngineLauncher.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

// The process that is starting an engine on this thread, 0 while none is:
// a child forked meanwhile is that engine. A thread-local value is the
// forking thread's in the child too.
thread_local pid_t tStartingEngineFor = 0;

// In the child of a fork, before it executes anything: an engine gets the
// kill signal when the thread that started it ends, which is the window
// thread, so it never outlives the program. A program that ended before the
// signal was asked for gets no engine either.
void bindEngineToParent() {
  if (tStartingEngineFor == 0) return;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != tStartingEngineFor) _exit(127);
}

std::string enginePath(const wxString& startDirectory) {
  return FileNameConv::toBytes(startDirectory + "/Kestrune");
}

}  // namespace

bool EngineLauncher::engineFound(const wxString& startDirectory) {
  return access(enginePath(startDirectory).c_str(), X_OK) == 0;
}

long EngineLauncher::execute(const char* const* argv, wxProcess* process) {
  return wxExecute(argv, wxEXEC_ASYNC, process);
}

long EngineLauncher::start(const wxArrayString& args, wxProcess* process) {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, bindEngineToParent); });
  const std::string engine = enginePath(m_startDirectory);
  const std::string transferFile = FileNameConv::toBytes(args[kTransferFileArgument]);
  const char* const argv[] = {engine.c_str(), "-f", transferFile.c_str(), nullptr};
  tStartingEngineFor = getpid();
  const long pid = execute(argv, process);
  tStartingEngineFor = 0;
  return pid;
}
