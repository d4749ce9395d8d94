/*
 * Shows modal toolkit dialogs and hands back both the dialog's ending and, unless it was
 * cancelled, the chosen path or paths. On cancel the caller's output keeps its previous value.
 */
#include "Ostrevin/Windows/ToolkitChoosers.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "Ostrevin/Windows/ProgramBuild.h"

int ToolkitChoosers::chooseDirectory(wxWindow* parent, const wxString& title, const wxString& start,
                                     wxString* path) {
  wxDirDialog chooser(parent, title, start);
  const int ending = chooser.ShowModal();
  if (ending != wxID_CANCEL) *path = chooser.GetPath();
  return ending;
}

int ToolkitChoosers::chooseFiles(wxWindow* parent, const wxString& title, const wxString& directory,
                                 wxArrayString* paths) {
  // Kept as a style bit so that the same value both sets up the dialog and selects how the result
  // is read below.
  const long several = ProgramBuild::choosesSeveralFiles() ? wxFD_MULTIPLE : 0;
  wxFileDialog chooser(parent, title, directory, wxString(), "*",
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR | several);
  const int ending = chooser.ShowModal();
  if (ending != wxID_CANCEL) {
    paths->Clear();
    // A dialog with wxFD_MULTIPLE has to be read with GetPaths, as GetPath serves single selection
    // only. Either way the result replaces the caller's old list.
    if (several != 0) {
      chooser.GetPaths(*paths);
    } else {
      paths->Add(chooser.GetPath());
    }
  }
  return ending;
}

int ToolkitChoosers::chooseLogFile(wxWindow* parent, const wxString& title,
                                   const wxString& directory, const wxString& name,
                                   wxString* path) {
  wxFileDialog chooser(parent, title, directory, name, "*.log",
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR);
  const int ending = chooser.ShowModal();
  if (ending != wxID_CANCEL) *path = chooser.GetPath();
  return ending;
}
