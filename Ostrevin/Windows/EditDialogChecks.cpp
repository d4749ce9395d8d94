/*
 * Decides whether a task or an ignore-list name is acceptable by running the rules in a fixed
 * order and returning the text for the first one broken. The short checkTask supplies this build's
 * path rules to the longer one, which tests for blanks, an empty file list and identical
 * directories before it branches to drive-letter or absolute-name rules. The order matters,
 * because later steps rely on empty names having been refused. No state is kept between calls.
 */
#include "Ostrevin/Windows/EditDialogChecks.h"

#include <wx/filename.h>

#include "Ostrevin/Windows/ProgramBuild.h"

wxString EditDialogChecks::firstLine(const wxString& text) { return text.BeforeFirst('\n'); }

wxString EditDialogChecks::trimmedFirstLine(const wxString& text) {
  wxString line = firstLine(text);
  line.Trim(true).Trim(false);
  return line;
}

bool EditDialogChecks::isListed(const wxString& name, const wxArrayString& entries) {
  for (const wxString& entry : entries) {
    if (entry == name) return true;
  }
  return false;
}

wxString EditDialogChecks::checkIgnoreName(const wxString& field, const wxArrayString& entries) {
  const wxString name = firstLine(field);
  // Separators are looked for in the untrimmed line, so "a/b " is refused for its slash and not
  // for its trailing space.
  if (name.find('/') != wxString::npos || name.find('\\') != wxString::npos) {
    return "The directory may not contain / or \\";
  }
  const wxString trimmed = trimmedFirstLine(field);
  if (trimmed.empty()) return "The directory name should not be blank";
  if (trimmed != name) return "Leading or trailing spaces are not allowed";
  if (isListed(name, entries)) return "This directory has already been chosen";
  return wxString();
}

wxString EditDialogChecks::checkTask(const TaskFields& fields) {
  return checkTask(fields, {ProgramBuild::checksDrivePaths(), ProgramBuild::volumeKeepsAcls});
}

// In "C:\data" the first and the last colon are both at index 1, so it passes. "ab:c" fails with
// its colon at index 2, and "C:\a:b" fails because its last colon is at index 4. A path without a
// colon passes.
wxString EditDialogChecks::checkColons(const wxString& path, const wxString& which) {
  const size_t first = path.find(':');
  if (first == wxString::npos) return wxString();
  if (first != 1) return "The colon in the " + which + " directory is not valid";
  if (path.rfind(':') != 1) return "Only one colon in the " + which + " directory is allowed";
  return wxString();
}

// A drive letter, or a path with at least one directory, and at most one
// colon, right after the letter; attributes are copied only between volumes
// that keep access-control lists.
namespace {

wxString checkDrivePaths(const wxString& src, const wxString& dst, bool elsewhere,
                         bool copyAttributes, bool (*keepsAcls)(const wxString&)) {
  wxString refusal = EditDialogChecks::checkColons(src, "source");
  if (!refusal.empty()) return refusal;
  if (!EditDialogChecks::IsValidDir(src)) return "The source directory is not valid";
  if (elsewhere && !EditDialogChecks::IsValidDir(dst))
    return "The destination directory is not valid";
  if (elsewhere) {
    refusal = EditDialogChecks::checkColons(dst, "destination");
    if (!refusal.empty()) return refusal;
  }
  // An in-place task never asks about access-control lists, and a null function skips the
  // question.
  if (copyAttributes && elsewhere && keepsAcls != nullptr) {
    if (!keepsAcls(src)) {
      return "The source directory does not have attributes, so attributes cannot be copied";
    }
    if (!keepsAcls(dst)) {
      return "The destination directory does not have attributes, so attributes cannot be copied";
    }
  }
  return wxString();
}

}  // namespace

wxString EditDialogChecks::checkTask(const TaskFields& fields, const PathRules& rules) {
  const wxString src = trimmedFirstLine(fields.source);
  const wxString dst = trimmedFirstLine(fields.destination);
  const bool elsewhere = !fields.inPlace;
  if (src.empty()) return "The source directory cannot be empty";
  if (elsewhere && dst.empty()) return "The destination directory cannot be empty";
  if (!fields.copyAllFiles && fields.fileListEmpty) {
    return "You havn't chosen Copy All Files, but no files have been chosen";
  }
  // The toolkit compares two existing names by the file system only on
  // Linux; on Windows it compares the texts, where "C:\\data" and "C:\\data\\"
  // would differ and a copy would write over its own source. Compared as
  // directories too, a final separator makes no difference on either system.
  if (elsewhere && (wxFileName(src).SameAs(wxFileName(dst)) || sameDirectory(src, dst))) {
    return "The source directory must not be the same as the target directory";
  }
  if (rules.drivePaths) {
    return checkDrivePaths(src, dst, elsewhere, fields.copyAttributes, rules.keepsAcls);
  }
  // Indexing the first character relies on the blank checks above. For an in-place task dst may
  // still be empty, so its tests stand behind elsewhere.
  if (src[0] != '/') return "The source directory must be an absolute name";
  if (src.find("//") != wxString::npos) return "Please do not use // in the source directory name";
  if (elsewhere && dst[0] != '/') return "The destination directory must be an absolute name";
  if (elsewhere && dst.find("//") != wxString::npos) {
    return "Please do not use // in the destination directory name";
  }
  return wxString();
}

bool EditDialogChecks::sameDirectory(const wxString& a, const wxString& b) {
  // The added separator makes the last component a directory instead of a file name, so "/data"
  // and "/data/" both parse to the one directory "data".
  const wxFileName first(a + wxFILE_SEP_PATH), second(b + wxFILE_SEP_PATH);
  return first.SameAs(second);
}

bool EditDialogChecks::IsValidDir(const wxString& path) {
  // The length test keeps path[1] in range. "C:" passes here at once; an empty path goes on as a
  // lone backslash, which holds no directory, and fails.
  if (path.length() > 1 && path[1] == ':') return true;
  return wxFileName(path + "\\", wxPATH_NATIVE).GetDirCount() >= 1;
}
