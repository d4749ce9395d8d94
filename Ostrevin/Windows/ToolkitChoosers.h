// ToolkitChoosers: the task dialog's and the options dialog's choosers as the
// toolkit shows them: its directory chooser in its default style, its file
// chooser in open mode for existing files with the wildcard "*" that changes
// the working directory to the chosen one (one file in the Linux build,
// several in the Windows build), and the log file's chooser in save mode
// with the wildcard "*.log", the overwrite question and the same change of
// directory. Stateless; see EditDialogChoosers and ConfigureChoosers for what
// the calls answer.
#pragma once

#include "Ostrevin/Windows/ConfigureChoosers.h"
#include "Ostrevin/Windows/EditDialogChoosers.h"

class ToolkitChoosers : public EditDialogChoosers, public ConfigureChoosers {
 public:
  int chooseDirectory(wxWindow* parent, const wxString& title, const wxString& start,
                      wxString* path) override;
  int chooseFiles(wxWindow* parent, const wxString& title, const wxString& directory,
                  wxArrayString* paths) override;
  int chooseLogFile(wxWindow* parent, const wxString& title, const wxString& directory,
                    const wxString& name, wxString* path) override;
};
