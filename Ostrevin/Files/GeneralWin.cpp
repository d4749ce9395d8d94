// The Windows parts of General: deletion, the read-only flag, encryption and
// privileges are the security layer's, and the temporary names are taken
// under its file-system lock. The privilege raise itself
// (General::upgradePrivileges) is the layer's own member of that name. The
// random numbers come from the C runtime's secure source, which its header
// declares only when asked for before the first include.
#define _CRT_RAND_S
#include <stdlib.h>

#include "Ostrevin/Files/General.h"

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/SecurityLayer.h"
#include "Ostrevin/Win/SecurityLock.h"

// The seam's removal first (a read-only file's name goes too, and another
// name of the file keeps the flag); then, asking the seam once more as the
// Linux build's second try does, the layer's, which clears the read-only
// flag, removes again and forces the delete by taking ownership; it sends no
// warning.
bool General::deleteFile(const wxString& path) {
  const std::string bytes = FileNameConv::toBytes(path);
  if (FileSeam::remove(bytes) == 0) return true;
  if (FileSeam::refuse(FileSeam::kRemove, bytes) == 0 &&
      SecurityLayer::deleteFile(path.ToStdWstring())) {
    return true;
  }
  return false;
}

// rand_s fails only on a null argument; its 0 would then make names already
// taken, and the temporary-name tries end with their own failure.
int General::systemRandomNumber() {
  unsigned int value = 0;
  if (rand_s(&value) != 0) return 0;
  return static_cast<int>(value);
}

// The lock is re-entrant: the creation inside takes it again.
bool General::underFileSystemLock(const std::function<bool()>& work) {
  SecurityLockGuard hold;
  return work();
}

bool General::RemoveRO(const wxString& path) {
  return SecurityLayer::removeReadOnly(path.ToStdWstring());
}

void General::makeUNC(wxString& /*path*/) {}

// The layer closes the open destination to encrypt it and reopens it; the
// toolkit's file then follows the new handle.
bool General::setFileEncryption(wxString& source, wxString& destination, RootFile& file) {
  if (file.layerFile() == nullptr) return false;
  file.m_file.Close();  // the layer's handle alone holds the file
  const bool done = SecurityLayer::setFileEncryption(source.ToStdWstring(),
                                                     destination.ToStdWstring(), *file.layerFile());
  return file.attachLayerHandle() && done;
}

bool General::setPrivilege(unsigned /*token*/, const char* privilege, int enable) {
  return SecurityLayer::setPrivilege(wxString(privilege).ToStdWstring(), enable);
}
