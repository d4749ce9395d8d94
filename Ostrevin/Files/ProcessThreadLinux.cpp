// The Linux parts of the file thread: the file is looked at again without
// following links, and a target of any length is taken.
#include "Ostrevin/Files/ProcessThread.h"

#include <sys/stat.h>

#include <cerrno>

#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"

namespace {

// The kind named in the report of a file that is not processed; null for a
// file that is.
const char* refusedKind(mode_t mode) {
  if (S_ISCHR(mode)) return "Character device";
  if (S_ISBLK(mode)) return "Block device";
  if (S_ISFIFO(mode)) return "FIFO device";
  if (S_ISSOCK(mode)) return "Socket file";
  return nullptr;
}

}  // namespace

bool ProcessThread::checkFile() {
  struct stat status;
  if (lstat(FileNameConv::toBytes(m_path).c_str(), &status) != 0) {
    Utils::sendErrorMessage(m_path, "Could not stat file:" + wxSysErrorMsgStr(errno));
    return false;
  }
  if (S_ISLNK(status.st_mode)) return !m_inPlace;
  if (const char* kind = refusedKind(status.st_mode)) {
    Utils::sendErrorMessage(m_path, wxString("The file is a ") + kind);
    return false;
  }
  return true;
}

bool ProcessThread::targetFits(const wxString& /*target*/) const { return true; }
