// The Windows parts of the engine start: one command line, "kestrunw.exe",
// a blank, entry 1 ("-f "), a blank and the transfer file in double quotes,
// then a blank and entry 3 when the file thread gave one ("-s " or "-P ").
// It names no directory, so the system's search order finds the engine.
#include "Ostrevin/Files/EngineLauncher.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

long EngineLauncher::execute(const char* const* argv, wxProcess* process) {
  return wxExecute(argv, wxEXEC_ASYNC, process);
}

long EngineLauncher::start(const wxArrayString& args, wxProcess* process) {
  wxString command = "kestrunw.exe " + args[1] + " \"" + args[kTransferFileArgument] + "\"";
  if (args.GetCount() > kTransferFileArgument + 1) command += " " + args[kTransferFileArgument + 1];
  return wxExecute(command, wxEXEC_ASYNC, process);
}

// The toolkit's pipes here are no descriptors of the C runtime.
int EngineLauncher::outputDescriptor(wxInputStream* /*stream*/) { return -1; }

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
