// The Windows body of createDir: the security layer's, under its file-system
// lock (a refused level is tried once more with the user's access granted on
// its parent). The deepest level gets its source's security and attributes
// as it is created or, when the caller defers them, once its contents are
// in place: a source directory's access list may refuse the files the copy
// puts into it, as a read-only mode does on Linux.
#include "Ostrevin/Files/CreateDir.h"

#include <wx/filename.h>

#include "Ostrevin/Files/SecurityLayer.h"

bool CreateDir::createDir(const wxString& source, const wxString& destination, bool copyAttributes,
                          bool* deferred) {
  if (deferred == nullptr) {
    return SecurityLayer::createDir(source.ToStdWstring(), destination.ToStdWstring(),
                                    copyAttributes);
  }
  *deferred = false;
  if (wxFileName::DirExists(destination)) return true;
  if (!SecurityLayer::createDir(source.ToStdWstring(), destination.ToStdWstring(), false)) {
    return false;
  }
  *deferred = true;
  return true;
}

// The layer's createDir gives no times, and nothing without the copy flag.
void CreateDir::giveSourceAttributes(const wxString& source, const wxString& destination,
                                     bool copyAttributes) {
  if (!copyAttributes) return;
  SecurityLayer::giveDirectoryAttributes(source.ToStdWstring(), destination.ToStdWstring());
}
