// EditDialogChecks: what the task dialog checks before it takes a name into
// its ignore list or accepts the edited task, as pure functions of the field
// texts and the list contents. Each check answers the message to show for the
// first rule that fails, or an empty string when the input passes; the
// dialog shows the message and changes nothing. Nothing here needs a window.
//
// The texts are those of the fields as typed; the checks take their first
// lines and remove the surrounding white space themselves where the rules say
// so. The directory comparisons use the toolkit's normalising comparison
// (wxFileName::SameAs), which resolves relative names against the working
// directory and on Linux looks at the file system (two names of one
// directory compare equal); the task check compares the two names also as
// directories (sameDirectory), so that a final separator never hides that
// source and destination are one directory.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class EditDialogChecks {
 public:
  // The text up to its first line end.
  static wxString firstLine(const wxString& text);
  // The first line without leading and trailing white space.
  static wxString trimmedFirstLine(const wxString& text);

  // "Add" of the ignore list: the "Directory" field's text against the list.
  static wxString checkIgnoreName(const wxString& field, const wxArrayString& entries);
  // Whether an entry equals `name` exactly (case and length).
  static bool isListed(const wxString& name, const wxArrayString& entries);

  // What "&OK" looks at, as shown in the dialog.
  struct TaskFields {
    wxString source;       // the source field's text
    wxString destination;  // the destination field's text
    bool inPlace = false;
    bool copyAllFiles = true;
    bool fileListEmpty = true;
    bool copyAttributes = false;
  };
  // How the paths are checked after the first four checks.
  struct PathRules {
    // Drive letters and colons, and the volumes' access-control lists (the
    // Windows build), instead of absolute names without "//".
    bool drivePaths = false;
    // Whether a directory's volume keeps persistent access-control lists;
    // asked only with drivePaths.
    bool (*keepsAcls)(const wxString& directory) = nullptr;
  };
  // "&OK" with the rules of this build: the first failing check.
  static wxString checkTask(const TaskFields& fields);
  // "&OK" with the given path rules.
  static wxString checkTask(const TaskFields& fields, const PathRules& rules);
  // The colon rules of one path ("source" or "destination" in the texts):
  // a colon only as the second character, and only one.
  static wxString checkColons(const wxString& path, const wxString& which);

  // Whether the two texts name one directory, as the file chooser's check
  // compares a chosen file's directory with the source directory: each with
  // a path separator appended.
  static bool sameDirectory(const wxString& a, const wxString& b);

  // The directory-name test of the drive-path rules: `path` with a
  // backslash appended, split in this platform's native format, holds at
  // least one directory component, or its second character is ":".
  static bool IsValidDir(const wxString& path);
};
