// TaskValues: one task's values as the task dialog edits them and the task
// list's commands read them from and write them to the task file. A plain
// value; window thread only.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

struct TaskValues {
  wxString srcDirectory;
  wxString dstDirectory;
  bool inPlace = false;
  bool copyAttributes = true;
  bool recurseDirectories = true;
  bool copyAllFiles = true;
  bool verifyCopy = false;
  wxArrayString dirsToIgnore;
  wxArrayString filesToCopy;
  wxString priority = "High";
};
