// Windows bodies of CommandRun: the toolkit starts the program from one
// command line (each argument in double quotes), waits for it and collects
// its output and error lines, split by its text streams.
#include "Ostrevin/Files/CommandRun.h"

#include <wx/arrstr.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"

CommandRun::CommandRun(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return;
  wxString command;
  for (const std::string& argument : arguments) {
    if (!command.empty()) command += ' ';
    command += '"' + FileNameConv::fromBytes(argument.data(), argument.size()) + '"';
  }
  wxLogNull noLog;
  wxArrayString output;
  wxArrayString errors;
  const long code = wxExecute(command, output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE);
  if (code == -1) return;
  m_ran = true;
  m_exitCode = static_cast<int>(code);
  m_output.assign(output.begin(), output.end());
  m_errors.assign(errors.begin(), errors.end());
}
