// EngineCommand: the command line with which the window thread starts the
// Windows engine for one file: the argument list the file thread posted
// (engine file name, "-f ", the transfer file's path, then "-s " and "-P "
// where given) made into one line with no directory, so that the system's
// search order finds the engine (the program's directory, then the working
// directory of the start). The path is quoted; "-P " ends the line only while
// the engine may not raise its privileges. Pure; any thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class EngineCommand {
 public:
  // The line for `args` (at least three entries); `upgradePriv` false adds
  // entry 3 after the quoted path.
  static wxString windowsLine(const wxArrayString& args, bool upgradePriv);
};
