// FileProcessor: a traverser that accepts everything: every file is taken and
// every directory entered. Nothing in the program builds one; it holds no
// state and borrows nothing.
#pragma once

#include <wx/dir.h>
#include <wx/string.h>

class FileProcessor : public wxDirTraverser {
 public:
  wxDirTraverseResult OnFile(const wxString& path) override;
  wxDirTraverseResult OnDir(const wxString& path) override;
};
