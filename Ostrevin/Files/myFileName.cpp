/*
 * Wraps wxFileName so that the path going in and the paths coming out pass through static hooks,
 * which return their argument unchanged.
 */
#include "Ostrevin/Files/myFileName.h"

myFileName::myFileName(const wxString& path) { Assign(undoUNC(path), wxPATH_NATIVE); }

myFileName::~myFileName() = default;

wxString myFileName::GetFullPath(wxPathFormat format) const {
  return doUNC(wxFileName::GetFullPath(format));
}

wxString myFileName::GetPath(int flags) const {
  return doUNC(wxFileName::GetPath(flags, wxPATH_NATIVE));
}

wxString myFileName::doUNC(const wxString& path) { return path; }

wxString myFileName::undoUNC(const wxString& path) { return path; }
