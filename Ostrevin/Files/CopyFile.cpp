// Utilities::CopyFile: construction, the steps the operations share (the
// source's status, hard links, temporary names, renames, clean-up), the
// result texts and the directory probe. The data's road is in
// CopyFileData.cpp, the three operations in CopyFileInPlace.cpp,
// CopyFileElsewhere.cpp and CopyFileScan.cpp.
#include "Ostrevin/Files/CopyFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/SystemError.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"
#include "Ostrevin/Files/myFileName.h"

namespace Utilities {

namespace {

constexpr int kNameTries = 14;
constexpr unsigned long kNameRetryStep = 190;  // ms, times the try's number from 0

// The probe's bytes.
constexpr unsigned char kProbe[8] = {7, 6, 5, 4, 3, 2, 1, 0};

// Indexed by the numeric COPY_RESULT, so the order here must follow the values of that
// enumeration; a result added there needs its text at the same position.
const char* const kCopyResultTexts[] = {
    "Copy result: COPY_OK",
    "Copy result: COPY_NOTHING_TO_DO",
    "Copy result: COPY_OPEN_SRC_FAILED",
    "Copy result: COPY_READ_SRC_FAILED",
    "Copy result: COPY_CREATE_FILE_FAILED",
    "Copy result: COPY_UNCOMPRESS_FAILED",
    "Copy result: COPY_FATAL",
    "Copy result: COPY_MEMORY_ALLOCATION",
    "Copy result: COPY_WRITE_DST_FAILED",
    "Copy result: COPY_RENAME_FAILED",
    "Copy result: COPY_CLOSE_DST_FAILED",
    "Copy result: COPY_DELETE_FAILED",
    "Copy result: COPY_CREATE_DIR_FAILED",
    "Copy result: COPY_LSTAT_FAILED",
    "Copy result: COPY_READLINK_FAILED",
    "Copy result: COPY_SYMLINK_FAILED",
    "Copy result: COPY_ABORT_REQUESTED",
};

// Indexed by DIR_RESULT in the same way.
const char* const kDirResultTexts[] = {
    "Dir result: DIR_SAME",
    "Dir result: DIR_DIFFERENT",
    "Dir result: DIR_DONT_KNOW",
};

std::string bytesOf(const wxString& path) { return FileNameConv::toBytes(path); }

}  // namespace

CopyFile::CopyFile(CollectFileStats* copyStats, CollectFileStats* verifyStats, int slot)
    : m_copyStats(copyStats),
      m_verifyStats(verifyStats),
      m_slot(slot),
      m_before(),
      m_after(),
      m_link(),
      m_record(slot) {}

// The start of both copy operations: the source's status (following a link)
// and its name's own, and the hard links. COPY_OK for a hard link that is
// skipped.
int CopyFile::inspect(Road road, const wxString& path, FILE_MODE mode) {
  // Only the result is passed on here, since GetAttributes reports its own failure. m_before is
  // filled before inspectName runs.
  if (CopyAttributes::GetAttributes(path, &m_before) != CopyAttributes::kDone) {
    return COPY_READ_SRC_FAILED;
  }
  return inspectName(road, path, mode);
}

// A hard link is reverted into a separate regular file (the other links keep
// the old data); one that would only be copied is skipped.
bool CopyFile::skipHardLink(Road road, const wxString& path, FILE_MODE mode) {
  // The container test runs only when reverting. A link that is no container has nothing to revert
  // and is skipped like a copied one.
  const bool plain =
      mode == FILE_MODE_REVERT && General::isCompressed(path) == General::kNotContainer;
  // Reached by every mode but a plain copy, except for a revert of an uncompressed file. The false
  // result tells the caller to go on and give this name a file of its own.
  if (mode != FILE_MODE_COPY && !plain) {
    Utils::sendWarningMessage(path, road == kInPlace ? " hard link (Found), now regular file):  "
                                                     : "hard link (Found), now regular file:  ");
    return false;
  }
  Utils::sendWarningMessage(path, plain ? "Skipping (hard link, uncompressed):  "
                                        : "Skipping (hard link):  ");
  return true;
}

// Calls create until it succeeds, waiting a little longer after each failure: 0 ms, 190 ms, 380 ms
// and so on. The first retry thus follows at once.
bool CopyFile::retryCreate(const std::function<bool()>& create) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    if (create()) return true;
    // The sleep may overwrite the system's error, so it is saved and put back; after the last try
    // the caller finds the error of create itself.
    const SystemError error = SystemError::current();
    WorkerClock::sleep(kNameRetryStep * static_cast<unsigned long>(attempt));
    error.restore();
  }
  return false;
}

bool CopyFile::createTempFileName(const wxString& path, wxString* name) {
  return General::createTempFileName(path, name, nullptr, true);
}

// The results of both closings are dropped. Where a failed close of the target matters, because
// written data may be lost, the caller has to close it and look at the result itself.
void CopyFile::closeBoth() {
  m_source.RootClose();
  m_target.RootClose();
}

// Clean-up for a failed operation, which hands its result back unchanged so that a caller can
// return through it. The files are closed before the target is deleted, and an empty m_targetName
// means there is nothing to delete.
int CopyFile::discard(int result) {
  closeBoth();
  if (!m_targetName.empty()) General::deleteFile(m_targetName);
  return result;
}

void CopyFile::printCopyResult(COPY_RESULT result) {
  // Both bounds are tested because the value is used as an index: with 17 texts, 16 is the last
  // one known and 17 prints the fallback.
  const bool known = result >= 0 && result < static_cast<int>(std::size(kCopyResultTexts));
  std::printf("%s\n", known ? kCopyResultTexts[result] : "Copy result: ERROR IN RESULT");
}

void CopyFile::printDirResult(DIR_RESULT result) {
  const bool known = result >= 0 && result < static_cast<int>(std::size(kDirResultTexts));
  std::printf("%s\n", known ? kDirResultTexts[result] : "Dir result: DIR ERROR");
}

// Creates a small probe file under a temporary name in the destination and looks for the same name
// and bytes in the source. This recognises one directory reached by two different paths, which
// comparing the names could not. DIR_DONT_KNOW means the probe could not be created, written or
// closed; each return after its creation removes it first.
DIR_RESULT CopyFile::areDstAndSrcDirsSame(const wxString& sourceDir,
                                          const wxString& destinationDir) {
  // A missing mirror file is an ordinary answer here, so the toolkit must not report it.
  wxLogNull noLog;
  const wxString separator(wxFileName::GetPathSeparator());
  RootFile probeFile;
  wxString probe;
  if (!General::createTempFileName(destinationDir + separator, &probe, &probeFile, true)) {
    return DIR_DONT_KNOW;
  }
  const bool written =
      write(probeFile.m_file.fd(), kProbe, sizeof kProbe) == static_cast<ssize_t>(sizeof kProbe);
  // RootClose stands first so that the probe is closed even when the write failed, and before it
  // is removed or looked for through the other path.
  if (!probeFile.RootClose() || !written) {
    FileSeam::remove(bytesOf(probe));
    return DIR_DONT_KNOW;
  }
  // Only the probe's last name component is carried over, since createTempFileName chose it.
  const wxString mirror = sourceDir + separator + myFileName(probe).GetFullName();
  std::printf("FULL PATH = %s\n", bytesOf(mirror).c_str());
  RootFile mirrorFile;
  // Any failure to open counts as different, also one with another cause than a missing file.
  if (!mirrorFile.RootOpenRead(mirror, false)) {
    FileSeam::remove(bytesOf(probe));
    return DIR_DIFFERENT;
  }
  unsigned char found[sizeof kProbe];
  const ssize_t got = read(mirrorFile.m_file.fd(), found, sizeof found);
  mirrorFile.RootClose();
  FileSeam::remove(bytesOf(probe));
  // A short or failed read also gives DIR_DIFFERENT; the count is tested first, so memcmp never
  // sees bytes that were not read.
  return got == static_cast<ssize_t>(sizeof kProbe) &&
                 std::memcmp(found, kProbe, sizeof kProbe) == 0
             ? DIR_SAME
             : DIR_DIFFERENT;
}

}  // namespace Utilities
