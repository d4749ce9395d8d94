// The Linux parts of the engine start: startDirectory + "/Kestrune" from an
// argument vector of exactly "-f" and the transfer file, and the pipe
// descriptors under the toolkit's file streams.
#include "Ostrevin/Files/EngineLauncher.h"

#include <string>

#include <wx/utils.h>
#include <wx/wfstream.h>

#include "Ostrevin/Files/FileNameConv.h"

// A pipe stream of the toolkit is a file stream on this system.
int EngineLauncher::outputDescriptor(wxInputStream* stream) {
  const wxFileInputStream* file = dynamic_cast<wxFileInputStream*>(stream);
  return file != nullptr && file->GetFile() != nullptr ? file->GetFile()->fd() : -1;
}

long EngineLauncher::execute(const char* const* argv, wxProcess* process) {
  return wxExecute(argv, wxEXEC_ASYNC, process);
}

long EngineLauncher::start(const wxArrayString& args, wxProcess* process) {
  const std::string engine = FileNameConv::toBytes(m_startDirectory + "/Kestrune");
  const std::string transferFile = FileNameConv::toBytes(args[kTransferFileArgument]);
  const char* const argv[] = {engine.c_str(), "-f", transferFile.c_str(), nullptr};
  return execute(argv, process);
}
