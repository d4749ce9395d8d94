#include "Ostrevin/Windows/EditDialogChecks.h"

#include <wx/filename.h>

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
  const wxString src = trimmedFirstLine(fields.source);
  const wxString dst = trimmedFirstLine(fields.destination);
  const bool elsewhere = !fields.inPlace;
  if (src.empty()) return "The source directory cannot be empty";
  if (elsewhere && dst.empty()) return "The destination directory cannot be empty";
  if (!fields.copyAllFiles && fields.fileListEmpty) {
    return "You havn't chosen Copy All Files, but no files have been chosen";
  }
  if (elsewhere && wxFileName(src).SameAs(wxFileName(dst))) {
    return "The source directory must not be the same as the target directory";
  }
  if (src[0] != '/') return "The source directory must be an absolute name";
  if (src.find("//") != wxString::npos) return "Please do not use // in the source directory name";
  if (elsewhere && dst[0] != '/') return "The destination directory must be an absolute name";
  if (elsewhere && dst.find("//") != wxString::npos) {
    return "Please do not use // in the destination directory name";
  }
  return wxString();
}

bool EditDialogChecks::sameDirectory(const wxString& a, const wxString& b) {
  const wxFileName first(a + wxFILE_SEP_PATH), second(b + wxFILE_SEP_PATH);
  return first.SameAs(second);
}

bool EditDialogChecks::IsValidDir(const wxString& path) {
  if (path.length() > 1 && path[1] == ':') return true;
  return wxFileName(path + "\\", wxPATH_NATIVE).GetDirCount() >= 1;
}
