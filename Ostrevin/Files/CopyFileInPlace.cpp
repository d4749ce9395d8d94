// Utilities::CopyFile::copyInPlace: a container reverted (or a file copied)
// where it lies, and the renames that swap the new file in.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/log.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"

namespace Utilities {

namespace {

constexpr mode_t kDefaultPermissions = 0666;

std::string bytesOf(const wxString& path) { return FileNameConv::toBytes(path); }

// The source's status as the two container-test reports show it in front of
// their texts.
wxString statusDescription(const struct stat64& s) {
  return wxString::Format(
      "dev %u inode  %u mode  %u uid=%u, gid=%u rdev=%u, size=%lu atime %ld - mtime %ld - ctime %ld",
      static_cast<unsigned>(s.st_dev), static_cast<unsigned>(s.st_ino),
      static_cast<unsigned>(s.st_mode), static_cast<unsigned>(s.st_uid),
      static_cast<unsigned>(s.st_gid), static_cast<unsigned>(s.st_rdev),
      static_cast<unsigned long>(static_cast<uint32_t>(s.st_size)),
      static_cast<long>(s.st_atime), static_cast<long>(s.st_mtime),
      static_cast<long>(s.st_ctime));
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment); -1 when the system does not say.
int creationMask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return -1;
  int mask = -1;
  char line[256];
  unsigned value = 0;
  while (mask < 0 && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<int>(value & 0777);
  }
  std::fclose(status);
  return mask;
}

// The permissions a file created by the process would have; the temporary
// target stays owner-only when the mask cannot be read.
void giveDefaultPermissions(const wxString& path) {
  const int mask = creationMask();
  if (mask < 0) return;
  chmod(bytesOf(path).c_str(), kDefaultPermissions & ~static_cast<mode_t>(mask));
}

// The directory holding `path`, whose entries the renames changed.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int CopyFile::copyInPlace(const wxString& path, FILE_MODE mode, bool verify) {
  wxLogNull noLog;
  int result = inspect(kInPlace, path, mode);
  if (result != kGoOn) return result;
  m_status = statusDescription(m_link);
  result = checkContainer(path, mode);
  if (result != kGoOn) return result;
  result = openInPlace(path);
  if (result != kGoOn) return result;
  result = produce(kInPlace, path, path, mode, verify);
  if (result != kGoOn) return result;
  return swapInPlace(path);
}

int CopyFile::checkContainer(const wxString& path, FILE_MODE mode) {
  switch (General::isCompressed(path)) {
    case General::kCannotOpen:
      Utils::sendErrorMessageSystem(path, m_status + "Cannot open file: ");
      return COPY_OPEN_SRC_FAILED;
    case General::kCannotRead:
      Utils::sendErrorMessageSystem(path, m_status + "Error reading file: ");
      return COPY_READ_SRC_FAILED;
    case General::kNotContainer:
      return mode == FILE_MODE_REVERT ? COPY_NOTHING_TO_DO : kGoOn;
  }
  return kGoOn;
}

// The source open for reading, the temporary target beside it.
int CopyFile::openInPlace(const wxString& path) {
  if (!m_source.RootOpenRead(path, false)) {
    Utils::sendErrorMessageSystem(path, "Error opening file: ");
    return COPY_READ_SRC_FAILED;
  }
  if (!General::createTempFileName(path, &m_targetName, &m_target, true)) {
    const int result = reportCreateFailure(path);
    m_source.RootClose();
    return result;
  }
  wxString source(path);
  General::setFileEncryption(source, m_targetName, m_target);
  return kGoOn;
}

int CopyFile::reportCreateFailure(const wxString& path) {
  if (Utils::isFatalError()) {
    Utils::sendFatalErrorMessageSystem(path, "Error creating temp file for source file name: ");
    return COPY_FATAL;
  }
  Utils::sendErrorMessageSystem(path, "Error creating temp file for source file name: ");
  return COPY_CREATE_FILE_FAILED;
}

// The swap: the original to its parking name, the new file to the source's
// name, the attributes, the original dropped. The parking name is created
// empty and stays reserved until the original's rename replaces it, so no
// other thread's temporary name can take it in between.
int CopyFile::swapInPlace(const wxString& path) {
  wxString parking;
  if (!retryCreate([&] { return createTempFileName(path, &parking); })) {
    return discard(reportCreateFailure(path));
  }
  const bool ownAttributes = std::getenv("NO_INPLACE_ATTRIBUTES") != nullptr;
  if (ownAttributes) giveDefaultPermissions(m_targetName);
  if (!renameFile(path, parking)) return parkingFailed(parking);
  if (!renameFile(m_targetName, path)) return restoreOriginal(path, parking);
  if (!ownAttributes) CopyAttributes::SetAttributes(parking, path, CA_FILE, true, &m_before);
  return dropOriginal(path, parking);
}

// The original is still under its name: the temporary target and the
// reserved parking file go. The parking name is removed only when it does
// not hold the original, which a rename reported failed yet done would leave
// there (a network file system may answer so).
int CopyFile::parkingFailed(const wxString& parking) {
  const bool removed = FileSeam::remove(bytesOf(m_targetName)) == 0;
  if (!removed) {
    Utils::sendFatalErrorMessageSystem(parking, "Delete temp file failed. Not prepared to continue");
  }
  if (!holdsOriginal(parking)) General::deleteFile(parking);
  return removed ? COPY_RENAME_FAILED : COPY_FATAL;
}

// The original is under its parking name: it goes back to its own.
int CopyFile::restoreOriginal(const wxString& path, const wxString& parking) {
  const bool deleted = General::deleteFile(m_targetName);
  const bool restored = renameFile(parking, path);
  if (deleted && restored) return COPY_RENAME_FAILED;
  Utils::sendFatalErrorMessageSystem(
      parking, "As a result of previous errors, a file could not be restored to it's original state");
  return COPY_FATAL;
}

// The original is deleted only once the new file, its attributes and the
// directory's new entries are on the device; otherwise it stays under its
// parking name.
int CopyFile::dropOriginal(const wxString& path, const wxString& parking) {
  const std::string name = bytesOf(path);
  if (FileSeam::flush(name) != 0 || FileSeam::flush(directoryOf(name)) != 0 ||
      !General::deleteFile(parking)) {
    Utils::sendErrorMessageSystem(parking, "The temp file could not be deleted.");
    return COPY_OK;
  }
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

}  // namespace Utilities
