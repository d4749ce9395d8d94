// The Windows parts of the engine start: one command line, "kestrunw.exe",
// a blank, entry 1 ("-f "), a blank and the transfer file in double quotes,
// then a blank and entry 3 when the file thread gave one ("-s " or "-P ").
// It names no directory, so the system's search order finds the engine.
#include "Ostrevin/Files/EngineLauncher.h"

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
