// The Linux parts of the lister: entries are told apart by lstat, and no
// path limit applies.
#include "Ostrevin/Files/MyDirSimple.h"

#include <sys/stat.h>

#include "Ostrevin/Files/FileNameConv.h"

bool MyDirSimple::fitsPathLimit(const wxString& /*path*/, bool /*directory*/) { return true; }

bool MyDirSimple::isDirOrFile(const wxString& path, bool* isLink) {
  *isLink = false;
  struct stat64 status;
  if (lstat64(FileNameConv::toBytes(path).c_str(), &status) != 0) return true;
  *isLink = S_ISLNK(status.st_mode);
  return !(S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
           S_ISSOCK(status.st_mode));
}
