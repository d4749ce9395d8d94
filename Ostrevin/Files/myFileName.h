// myFileName: the file-name object of the file processing, the toolkit's
// wxFileName (volume, directory components, name, extension) with a
// conversion hook at each edge: undoUNC for the path it is built from, doUNC
// for the paths it returns. On this platform both hooks give their argument
// back, so it behaves exactly as wxFileName built from the path in the native
// format; a platform with server-share names may put a conversion there.
//
// A value type: it owns its components and borrows nothing. Name, extension
// and directory components are read through wxFileName's own accessors. Paths
// in and out are the toolkit's strings under the file-name conversion
// (FileNameConv), so a name holding any bytes keeps them.
#pragma once

#include <wx/filename.h>
#include <wx/string.h>

class myFileName : public wxFileName {
 public:
  explicit myFileName(const wxString& path);
  virtual ~myFileName();
  myFileName(const myFileName&) = default;
  myFileName& operator=(const myFileName&) = default;

  // wxFileName's full path in `format`, through doUNC.
  virtual wxString GetFullPath(wxPathFormat format = wxPATH_NATIVE) const;
  // wxFileName's directory part with `flags` as its path flags, in the native
  // format, through doUNC. Callers pass 0: no volume, no trailing separator.
  virtual wxString GetPath(int flags) const;

  static wxString doUNC(const wxString& path);
  static wxString undoUNC(const wxString& path);
};
