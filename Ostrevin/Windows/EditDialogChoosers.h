// EditDialogChoosers: how the task dialog asks the user for a directory or
// for files. ToolkitChoosers shows the toolkit's choosers; tests give chosen
// paths without a person through a stand-in of their own.
//
// Each call is modal over `parent` and answers the chooser's ending (wxID_OK,
// wxID_CANCEL, ...), with the choice in the out argument when it was not
// cancelled. Called on the window thread.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxWindow;

class EditDialogChoosers {
 public:
  virtual ~EditDialogChoosers() = default;

  // The directory chooser titled `title`, starting at `start`.
  virtual int chooseDirectory(wxWindow* parent, const wxString& title, const wxString& start,
                              wxString* path) = 0;
  // The chooser of existing files titled `title`, opening in `directory` and
  // showing every file; it makes the chosen directory the process's working
  // directory. `paths` gets the full paths of the chosen files.
  virtual int chooseFiles(wxWindow* parent, const wxString& title, const wxString& directory,
                          wxArrayString* paths) = 0;
};
