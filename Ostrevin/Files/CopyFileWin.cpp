// The Windows parts of the copy operations: no name status and no links
// (the Windows lister offers neither), the named streams through the
// security layer, and its renames.
#include <windows.h>
#include <io.h>
// The system's macro of that name would rename the class.
#undef CopyFile

#include "Ostrevin/Files/CopyFile.h"

#include <cerrno>
#include <cstdlib>

#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/SecurityLayer.h"
#include "Ostrevin/Files/SystemError.h"
#include "Ostrevin/Files/Utils.h"

namespace Utilities {

namespace {

DWORD attributesOf(const wxString& path) { return GetFileAttributesW(path.wc_str()); }

}  // namespace

int CopyFile::inspectName(Road /*road*/, const wxString& /*path*/, FILE_MODE /*mode*/) {
  return kGoOn;
}

// No name status on Windows: the reports' texts stand alone.
wxString CopyFile::sourceStatus() const { return wxString(); }

bool CopyFile::copiedAsLink(const wxString& /*source*/, const wxString& /*destination*/,
                            bool /*copyAttributes*/, int* /*result*/) {
  return false;
}

bool CopyFile::isDirectoryName(const wxString& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The end written as one byte at its place; the position stays at the start.
void CopyFile::preExtend(int fd, int64_t size) {
  if (_lseeki64(fd, size - 1, SEEK_SET) == size - 1) _write(fd, "", 1);
  _lseeki64(fd, 0, SEEK_SET);
}

void CopyFile::copyStreams(const wxString& source, const wxString& reportedTarget, FILE_MODE mode) {
  if (SecurityLayer::copyAlternateStreams(m_slot, source.ToStdWstring(),
                                          m_targetName.ToStdWstring(),
                                          mode == FILE_MODE_REVERT ? 1 : 0, m_copyStats) != 0) {
    return;
  }
  Utils::sendErrorMessageSystem(source, "Could not copy streams to " + reportedTarget);
}

// The same file as the swap found under the source's name (volume serial
// and file index): a name that merely exists may hold the new file, after a
// rename reported failed yet done, and the original must then come back from
// its parking name rather than lose it. The look-up leaves the system's
// error as it was: the caller reports the failure before it.
bool CopyFile::holdsOriginal(const wxString& name) const {
  const SystemError error = SystemError::current();
  uint64_t device = 0, inode = 0;
  const bool same = PlaceRecord::identityOf(FileNameConv::toBytes(name), &device, &inode) &&
                    device == m_originalDevice && inode == m_originalInode;
  error.restore();
  return same;
}

// The security layer's rename keeps the source's attributes and falls back to
// a rename that takes ownership; it replaces nothing, so a file already under
// the new name (the reserved parking name, or an older destination, once the
// new file is complete and checked) is deleted first.
bool CopyFile::renameFile(const wxString& from, const wxString& to) {
  if (from.CmpNoCase(to) != 0 && attributesOf(to) != INVALID_FILE_ATTRIBUTES &&
      !(attributesOf(to) & FILE_ATTRIBUTE_DIRECTORY)) {
    SecurityLayer::deleteFile(to.ToStdWstring());
  }
  if (SecurityLayer::renameFile(from.ToStdWstring(), to.ToStdWstring())) return true;
  const DWORD error = GetLastError();
  Utils::sendErrorMessageSystem(from, "Could not rename file  to " + to);
  SetLastError(error);
  errno = EACCES;
  return false;
}

// The flush needs a handle that may write, which the system refuses once the
// file is read-only (or its access list, the original's, withholds writing):
// so the new file, its streams included, goes to the device while it is
// still the process's own, and only then does the security layer give it the
// original's security, times and attributes by name (there is no descriptor
// form). Those are the file system's own records, kept in order with the
// rename that follows, so the name never holds the new file without them.
int CopyFile::settleTarget(const wxString& path) {
  if (FileSeam::flush(FileNameConv::toBytes(m_targetName)) != 0) return closeFailed(kInPlace);
  if (std::getenv("NO_INPLACE_ATTRIBUTES") != nullptr) {
    giveDefaultPermissions(m_targetName);
  } else {
    CopyAttributes::SetAttributes(path, m_targetName, CA_FILE, true, &m_before);
  }
  return kGoOn;
}

// The security layer's by name, on the target; its rename keeps them.
void CopyFile::giveTargetAttributes(const wxString& source, const wxString& /*destination*/,
                                    bool copyAttributes) {
  CopyAttributes::SetAttributes(source, m_targetName, CA_FILE, copyAttributes, &m_before);
}

// The seam's rename replaces the file under `to` in one system call, so the
// name is never absent (the layer's rename replaces nothing, and deleting
// first would leave a moment without the original, or without the older
// copy at a destination).
bool CopyFile::replaceFile(const wxString& from, const wxString& to) {
  if (FileSeam::rename(FileNameConv::toBytes(from), FileNameConv::toBytes(to)) == 0) return true;
  Utils::sendErrorMessageSystem(from, "Could not rename file  to " + to);
  return false;
}

}  // namespace Utilities
