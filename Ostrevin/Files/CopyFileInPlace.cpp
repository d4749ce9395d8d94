// Utilities::CopyFile::copyInPlace: a container reverted (or a file copied)
// where it lies, and the renames that swap the new file in.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/filename.h>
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

// The directory holding `path`, whose entries the renames changed.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// The permissions a file created by the process would have; the temporary
// target stays owner-only when the mask cannot be read.
void CopyFile::giveDefaultPermissions(const wxString& path) {
  const int mask = creationMask();
  if (mask < 0) return;
  chmod(bytesOf(path).c_str(), kDefaultPermissions & ~static_cast<mode_t>(mask));
}

int CopyFile::copyInPlace(const wxString& path, FILE_MODE mode, bool verify) {
  wxLogNull noLog;
  int result = inspect(kInPlace, path, mode);
  if (result != kGoOn) return result;
  m_status = sourceStatus();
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
  m_record.temporary(m_targetName);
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

// The swap. The new file gets the original's attributes through its
// descriptor and is flushed with them; a second name of the original beside
// it (the parking name, a hard link) keeps the original for the way back;
// then one rename puts the new file under the source's name, replacing the
// original in the same step, so the name is never absent and never holds a
// file with other attributes than the original's. The parking name goes once
// the directory's entries are on the device. Where the file system makes no
// hard links the rename alone replaces the original, as atomically.
int CopyFile::swapInPlace(const wxString& path) {
  if (const int result = settleTarget(path); result != kGoOn) return result;
  wxString parking;
  uint64_t device = 0, inode = 0;
  PlaceRecord::identityOf(bytesOf(path), &device, &inode);
  m_originalDevice = device;
  m_originalInode = inode;
  const auto announce = [&](const wxString& name) { m_record.parking(name, path, device, inode); };
  if (!retryCreate(
          [&] { return General::linkTempName(path, &parking, announce) || makesNoLinks(errno); })) {
    return discard(reportCreateFailure(path));
  }
  if (!replaceFile(m_targetName, path)) return restoreOriginal(path, parking);
  return dropOriginal(path, parking);
}

// The answers of a file system (or its rules for who may link) that makes
// no second name for the file.
bool CopyFile::makesNoLinks(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
}

// The rename failed: the original is normally still under its name, and the
// temporary target and the parking name go. A rename reported failed yet
// done (a network file system may answer so) left the new file there: the
// original comes back from its parking name.
int CopyFile::restoreOriginal(const wxString& path, const wxString& parking) {
  const bool deleted =
      !wxFileName::Exists(m_targetName, wxFILE_EXISTS_ANY) || General::deleteFile(m_targetName);
  bool restored = holdsOriginal(path);
  if (restored) {
    if (!parking.empty()) General::deleteFile(parking);
  } else if (!parking.empty()) {
    restored = renameFile(parking, path);
  }
  if (!restored) {
    Utils::sendFatalErrorMessageSystem(
        parking.empty() ? path : parking,
        "As a result of previous errors, a file could not be restored to it's original state");
    return COPY_FATAL;
  }
  if (!deleted) {
    Utils::sendFatalErrorMessageSystem(m_targetName,
                                       "Delete temp file failed. Not prepared to continue");
    return COPY_FATAL;
  }
  return COPY_RENAME_FAILED;
}

// The parking name is removed only once the directory's new entry is on the
// device; otherwise it stays, a second name of the original.
int CopyFile::dropOriginal(const wxString& path, const wxString& parking) {
  if (parking.empty()) {
    if (FileSeam::flush(directoryOf(bytesOf(path))) != 0) {
      Utils::sendErrorMessageSystem(path, "Error closing file: ");
    } else {
      m_copyStats->sendStatisticsMessage();
    }
    return COPY_OK;
  }
  if (FileSeam::flush(directoryOf(bytesOf(path))) != 0 || !General::deleteFile(parking)) {
    Utils::sendErrorMessageSystem(parking, "The temp file could not be deleted.");
    return COPY_OK;
  }
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

}  // namespace Utilities
