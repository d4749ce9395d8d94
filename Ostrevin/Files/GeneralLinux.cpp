// The Linux parts of General: deletion through the seam with its warning, and
// the operations that only the Windows build fills with work.
#include "Ostrevin/Files/General.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/Utils.h"

bool General::deleteFile(const wxString& path) {
  const std::string bytes = FileNameConv::toBytes(path);
  if (FileSeam::remove(bytes) == 0) return true;
  RemoveRO(path);
  if (FileSeam::remove(bytes) == 0) return true;
  // The caller may report the failure's own error after the warning.
  const int error = errno;
  Utils::sendWarningMessage(path, "Could not delete file: ");
  errno = error;
  return false;
}

int General::systemRandomNumber() {
  static std::mutex lock;
  static bool seeded = false;  // under lock
  const std::lock_guard<std::mutex> hold(lock);
  if (!seeded) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    seeded = true;
  }
  return std::rand();
}

// The exclusive creation alone keeps two callers off one name; nothing else
// is held.
bool General::underFileSystemLock(const std::function<bool()>& work) { return work(); }

bool General::RemoveRO(const wxString& /*path*/) { return true; }

void General::makeUNC(wxString& /*path*/) {}

bool General::setFileEncryption(wxString& /*source*/, wxString& /*destination*/,
                                RootFile& /*file*/) {
  return true;
}

bool General::upgradePrivileges() { return true; }

bool General::setPrivilege(unsigned /*token*/, const char* /*privilege*/, int /*enable*/) {
  return true;
}
