// Utilities::CopyFile::copySomewhereElse: a file reverted or copied into the
// destination tree, or a symbolic link made again there.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <wx/log.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"

namespace Utilities {

namespace {}  // namespace

int CopyFile::copySomewhereElse(const wxString& source, const wxString& destination, FILE_MODE mode,
                                bool verify, bool copyAttributes) {
  wxLogNull noLog;
  int result = inspect(kElsewhere, source, mode);
  if (result != kGoOn) return result;
  if (copiedAsLink(source, destination, copyAttributes, &result)) return result;
  result = openElsewhere(source, destination, copyAttributes);
  if (result != kGoOn) return result;
  result = produce(kElsewhere, source, destination, mode, verify);
  if (result != kGoOn) return result;
  copyStreams(source, destination, mode);
  return placeElsewhere(source, destination, copyAttributes);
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
  if (isDirectoryName(destination) && !General::deleteFile(destination)) {
    Utils::sendErrorMessageSystem(destination, "Could not delete existing destination file :");
    return discard(COPY_DELETE_FAILED);
  }
  wxString from(source);
  General::setFileEncryption(from, m_targetName, m_target);
  return kGoOn;
}

// The new file gets the source's attributes, then one rename puts it in the
// destination's place, replacing what was there in the same step (never a
// deletion first): a crash at any moment leaves the destination's name with
// the old file or the new one with its attributes.
int CopyFile::placeElsewhere(const wxString& source, const wxString& destination,
                             bool copyAttributes) {
  giveTargetAttributes(source, destination, copyAttributes);
  if (!replaceFile(m_targetName, destination)) {
    if (General::deleteFile(m_targetName)) return COPY_RENAME_FAILED;
    Utils::sendFatalErrorMessageSystem(
        m_targetName, "FATAL: The temp file could not be deleted. Cannot continue");
    return COPY_FATAL;
  }
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

}  // namespace Utilities
