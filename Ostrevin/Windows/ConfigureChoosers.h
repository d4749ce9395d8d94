// ConfigureChoosers: how the options dialog asks the user for a new log file.
// ToolkitChoosers shows the toolkit's chooser; tests give a chosen path
// without a person through a stand-in of their own.
//
// The call is modal over `parent` and answers the chooser's ending (wxID_OK,
// wxID_CANCEL, ...), with the choice in the out argument when it was not
// cancelled. Called on the window thread.
#pragma once

#include <wx/string.h>

class wxWindow;

class ConfigureChoosers {
 public:
  virtual ~ConfigureChoosers() = default;

  // The chooser of a file to save, titled `title`, opening in `directory`
  // with `name` proposed and the pattern "*.log"; it asks before an existing
  // file is taken and makes the chosen file's directory the process's working
  // directory. `path` gets the chosen file's full path.
  virtual int chooseLogFile(wxWindow* parent, const wxString& title, const wxString& directory,
                            const wxString& name, wxString* path) = 0;
};
