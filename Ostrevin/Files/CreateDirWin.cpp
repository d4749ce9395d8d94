// The Windows body of createDir: the security layer's, under its file-system
// lock (a refused level is tried once more with the user's access granted on
// its parent; the deepest level gets its source's security and attributes).
#include "Ostrevin/Files/CreateDir.h"

#include "Ostrevin/Files/SecurityLayer.h"

bool CreateDir::createDir(const wxString& source, const wxString& destination,
                          bool copyAttributes) {
  return SecurityLayer::createDir(source.ToStdWstring(), destination.ToStdWstring(),
                                  copyAttributes);
}
