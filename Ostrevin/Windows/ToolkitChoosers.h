// ToolkitChoosers: the task dialog's choosers as the toolkit shows them: its
// directory chooser in its default style, and its file chooser in open mode
// for existing files with the wildcard "*" that changes the working directory
// to the chosen one. On this platform the file chooser takes one file.
// Stateless; see EditDialogChoosers for what the calls answer.
#pragma once

#include "Ostrevin/Windows/EditDialogChoosers.h"

class ToolkitChoosers : public EditDialogChoosers {
 public:
  int chooseDirectory(wxWindow* parent, const wxString& title, const wxString& start,
                      wxString* path) override;
  int chooseFiles(wxWindow* parent, const wxString& title, const wxString& directory,
                  wxArrayString* paths) override;
};
