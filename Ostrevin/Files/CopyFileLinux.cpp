// The Linux parts of the copy operations: the name's own status, hard and
// symbolic links, the identity check of the parking name, the one rename of
// the system, the sparse end of a new target, and the in-place target's
// attributes given through its descriptor.
#include "Ostrevin/Files/CopyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/Utils.h"

namespace Utilities {

namespace {

// A link's target of up to 9,999 bytes and its terminating zero.
constexpr size_t kLinkBufferSize = 10000;

std::string bytesOf(const wxString& path) { return FileNameConv::toBytes(path); }

}  // namespace

// The source's status as the two container-test reports show it in front of
// their texts.
wxString CopyFile::sourceStatus() const {
  const struct stat64& s = m_link;
  return wxString::Format(
      "dev %u inode  %u mode  %u uid=%u, gid=%u rdev=%u, size=%lu atime %ld - mtime %ld - ctime %ld",
      static_cast<unsigned>(s.st_dev), static_cast<unsigned>(s.st_ino),
      static_cast<unsigned>(s.st_mode), static_cast<unsigned>(s.st_uid),
      static_cast<unsigned>(s.st_gid), static_cast<unsigned>(s.st_rdev),
      static_cast<unsigned long>(static_cast<uint32_t>(s.st_size)), static_cast<long>(s.st_atime),
      static_cast<long>(s.st_mtime), static_cast<long>(s.st_ctime));
}

int CopyFile::inspectName(Road road, const wxString& path, FILE_MODE mode) {
  if (lstat64(bytesOf(path).c_str(), &m_link) != 0) {
    Utils::sendErrorMessageSystem(path, "Could not lstat file");
    return COPY_LSTAT_FAILED;
  }
  if (S_ISREG(m_link.st_mode) && m_link.st_nlink > 1 && skipHardLink(road, path, mode)) {
    return COPY_OK;
  }
  return kGoOn;
}

bool CopyFile::copiedAsLink(const wxString& source, const wxString& destination,
                            bool copyAttributes, int* result) {
  if (!S_ISLNK(m_link.st_mode)) return false;
  *result = copyLink(source, destination, copyAttributes);
  return true;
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

bool CopyFile::isDirectoryName(const wxString& path) {
  struct stat64 status;
  return lstat64(bytesOf(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CopyFile::preExtend(int fd, int64_t size) { pwrite64(fd, "", 1, size - 1); }

void CopyFile::copyStreams(const wxString& /*source*/, const wxString& /*reportedTarget*/,
                           FILE_MODE /*mode*/) {}

bool CopyFile::holdsOriginal(const wxString& name) const {
  struct stat64 status;
  return lstat64(bytesOf(name).c_str(), &status) == 0 && status.st_dev == m_link.st_dev &&
         status.st_ino == m_link.st_ino;
}

bool CopyFile::renameFile(const wxString& from, const wxString& to) {
  if (FileSeam::rename(bytesOf(from), bytesOf(to)) == 0) return true;
  // A caller may report the same error again.
  const int error = errno;
  Utils::sendErrorMessageSystem(from, "Could not rename file  to " + to);
  errno = error;
  return false;
}

// Opened while it is still the owner's alone: its final mode may forbid it.
int CopyFile::settleTarget(const wxString& path) {
  const std::string target = bytesOf(m_targetName);
  const int descriptor = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    Utils::sendErrorMessageSystem(m_targetName, "Error opening file: ");
    return discard(COPY_WRITE_DST_FAILED);
  }
  if (std::getenv("NO_INPLACE_ATTRIBUTES") != nullptr) {
    giveDefaultPermissions(m_targetName);
  } else {
    CopyAttributes::SetAttributesOf(descriptor, path, true, &m_before);
  }
  const bool flushed = FileSeam::flushOpen(descriptor, target) == 0;
  close(descriptor);
  if (!flushed) return closeFailed(kInPlace);
  return kGoOn;
}

// Through a descriptor of the target, while it is still the owner's alone;
// by its name when it cannot be opened.
void CopyFile::giveTargetAttributes(const wxString& /*source*/, const wxString& destination,
                                    bool copyAttributes) {
  const int descriptor = open(bytesOf(m_targetName).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    CopyAttributes::SetAttributes(m_targetName, m_targetName, CA_FILE, copyAttributes, &m_before);
    return;
  }
  CopyAttributes::SetAttributesOf(descriptor, destination, copyAttributes, &m_before);
  close(descriptor);
}

// A rename replaces the name it is given in one step.
bool CopyFile::replaceFile(const wxString& from, const wxString& to) {
  return renameFile(from, to);
}

}  // namespace Utilities
