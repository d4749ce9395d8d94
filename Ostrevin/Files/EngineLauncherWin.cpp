// The Windows parts of the engine start: one command line, "kestrunw.exe",
// a blank, entry 1 ("-f "), a blank and the transfer file in double quotes,
// then a blank and entry 3 when the file thread gave one ("-s " or "-P ").
// It names no directory, so the system's search order finds the engine.
// Every engine started goes into one job object that ends its processes when
// its last handle closes; the program holds that handle until it ends, so
// the system ends the engines with the program, however it ends.
#include "Ostrevin/Files/EngineLauncher.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

// The job of this program's engines, created at the first start; null when
// the system refused it. Its handle is never closed: it closes when the
// program ends.
HANDLE engineJob() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

// Puts the started engine `pid` into the job. Where the system refuses, the
// engine runs as before, only without ending with the program.
void joinEngineJob(long pid) {
  const HANDLE job = engineJob();
  if (pid == 0 || job == nullptr) return;
  const HANDLE engine =
      OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (engine == nullptr) return;
  AssignProcessToJobObject(job, engine);
  CloseHandle(engine);
}

}  // namespace

// The command line of `argv` ("kestrunw.exe", "-f ", the transfer file and
// perhaps entry 3): each entry after a blank, the transfer file in double
// quotes.
long EngineLauncher::execute(const char* const* argv, wxProcess* process) {
  wxString command = FileNameConv::fromBytes(argv[0], std::strlen(argv[0]));
  for (size_t i = 1; argv[i] != nullptr; ++i) {
    const wxString entry = FileNameConv::fromBytes(argv[i], std::strlen(argv[i]));
    command += i == kTransferFileArgument ? " \"" + entry + "\"" : " " + entry;
  }
  return wxExecute(command, wxEXEC_ASYNC, process);
}

long EngineLauncher::start(const wxArrayString& args, wxProcess* process) {
  std::vector<std::string> entries = {"kestrunw.exe", FileNameConv::toBytes(args[1]),
                                      FileNameConv::toBytes(args[kTransferFileArgument])};
  if (args.GetCount() > kTransferFileArgument + 1)
    entries.push_back(FileNameConv::toBytes(args[kTransferFileArgument + 1]));
  std::vector<const char*> argv;
  for (const std::string& entry : entries) argv.push_back(entry.c_str());
  argv.push_back(nullptr);
  const long pid = execute(argv.data(), process);
  joinEngineJob(pid);
  return pid;
}

// Where the command line's search finds the engine first: the program's own
// directory, the start directory (the current one), then the path.
bool EngineLauncher::engineFound(const wxString& startDirectory) {
  const wxString engine = "kestrunw.exe";
  const wxString programDirectory = wxPathOnly(wxStandardPaths::Get().GetExecutablePath());
  if (wxFileExists(programDirectory + "\\" + engine)) return true;
  if (wxFileExists(startDirectory + "\\" + engine)) return true;
  wxPathList path;
  path.AddEnvList("PATH");
  return !path.FindAbsoluteValidPath(engine).empty();
}
