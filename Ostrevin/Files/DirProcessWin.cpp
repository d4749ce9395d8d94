// The Windows part of the task's traverser: the status the policy is given,
// whose change time is the file's creation time.
#include "Ostrevin/Files/DirProcess.h"

#include <sys/stat.h>

bool DirProcess::policyStatus(const wxString& path, PolicyStatus* status) {
  struct _stat64 found;
  if (_wstat64(path.wc_str(), &found) != 0) return false;
  *status = {static_cast<time_t>(found.st_mtime), static_cast<time_t>(found.st_ctime),
             static_cast<time_t>(found.st_atime), static_cast<uint64_t>(found.st_size)};
  return true;
}
