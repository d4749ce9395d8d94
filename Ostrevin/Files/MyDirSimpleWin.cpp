// The Windows parts of the lister: the entry's own attributes from a
// find-first-file look-up, and the path limit of the Windows build.
#include "Ostrevin/Files/MyDirSimple.h"

#include <windows.h>

#include "Ostrevin/Files/Utils.h"

namespace {

// Paths from this length on are not listed.
constexpr size_t kPathLimit = 249;

}  // namespace

bool MyDirSimple::fitsPathLimit(const wxString& path, bool directory) {
  if (path.length() < kPathLimit) return true;
  Utils::sendErrorMessage(
      (directory ? "Folder Name Exceeds MAX_PATH 256 : " : "File Name Exceeds MAX_PATH 256 : ") +
      path);
  return false;
}

bool MyDirSimple::isDirOrFile(const wxString& path, bool* isLink) {
  *isLink = false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.wc_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}
