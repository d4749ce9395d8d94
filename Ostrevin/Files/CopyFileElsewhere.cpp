// Utilities::CopyFile::copySomewhereElse: a file reverted or copied into the
// destination tree, or a symbolic link made again there.
#include <sys/stat.h>
#include <unistd.h>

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

// A link's target of up to 9,999 bytes and its terminating zero.
constexpr size_t kLinkBufferSize = 10000;

std::string bytesOf(const wxString& path) { return FileNameConv::toBytes(path); }

bool isDirectory(const wxString& path) {
  struct stat64 status;
  return lstat64(bytesOf(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int CopyFile::copySomewhereElse(const wxString& source, const wxString& destination,
                                FILE_MODE mode, bool verify, bool copyAttributes) {
  wxLogNull noLog;
  int result = inspect(kElsewhere, source, mode);
  if (result != kGoOn) return result;
  if (S_ISLNK(m_link.st_mode)) return copyLink(source, destination, copyAttributes);
  result = openElsewhere(source, destination, copyAttributes);
  if (result != kGoOn) return result;
  result = produce(kElsewhere, source, destination, mode, verify);
  if (result != kGoOn) return result;
  return placeElsewhere(source, destination, copyAttributes);
}

// Step 4: the link's target as it is, a dangling one too; permission bits
// and times of a link are not set.
int CopyFile::copyLink(const wxString& source, const wxString& destination, bool copyAttributes) {
  char target[kLinkBufferSize];
  const ssize_t length = readlink(bytesOf(source).c_str(), target, sizeof target - 1);
  if (length < 0) {
    Utils::sendErrorMessageSystem(source, "Could not readlink for file");
    return COPY_READLINK_FAILED;
  }
  target[length] = '\0';
  const std::string link = bytesOf(destination);
  FileSeam::remove(link);
  if (symlink(target, link.c_str()) != 0) {
    Utils::sendErrorMessageSystem(destination, "Could not create symlink for file");
    return COPY_SYMLINK_FAILED;
  }
  if (copyAttributes && lchown(link.c_str(), m_link.st_uid, m_link.st_gid) != 0) {
    Utils::sendErrorMessageSystem(destination, "Could not set uid/gid for file");
    return COPY_SYMLINK_FAILED;
  }
  m_copyStats->sendMessage();
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

// The source opened, the temporary target beside the destination. An
// existing file or link at the destination stays until the new file replaces
// it by the rename; only a directory there must go first (and cannot).
int CopyFile::openElsewhere(const wxString& source, const wxString& destination,
                            bool copyAttributes) {
  if (!m_source.RootOpenRead(source, false)) {
    Utils::sendErrorMessageSystem(source, "Error opening file: ");
    return COPY_READ_SRC_FAILED;
  }
  if (!retryCreate([&] {
        return General::createTempFileName(destination, &m_targetName, &m_target, copyAttributes);
      })) {
    Utils::sendErrorMessageSystem(destination,
                                  "Error creating temp file for the destination file: ");
    m_source.RootClose();
    return COPY_CREATE_FILE_FAILED;
  }
  m_record.temporary(m_targetName);
  if (isDirectory(destination) && !General::deleteFile(destination)) {
    Utils::sendErrorMessageSystem(destination, "Could not delete existing destination file :");
    return discard(COPY_DELETE_FAILED);
  }
  wxString from(source);
  General::setFileEncryption(from, m_targetName, m_target);
  return kGoOn;
}

// One rename puts the flushed new file in the destination's place,
// replacing what was there; then the source's attributes follow.
int CopyFile::placeElsewhere(const wxString& source, const wxString& destination,
                             bool copyAttributes) {
  if (!renameFile(m_targetName, destination)) {
    if (General::deleteFile(m_targetName)) return COPY_RENAME_FAILED;
    Utils::sendFatalErrorMessageSystem(m_targetName,
                                       "FATAL: The temp file could not be deleted. Cannot continue");
    return COPY_FATAL;
  }
  CopyAttributes::SetAttributes(source, destination, CA_FILE, copyAttributes, &m_before);
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

}  // namespace Utilities
