// The Linux part of the task's traverser: the status the policy is given.
#include "Ostrevin/Files/DirProcess.h"

#include <sys/stat.h>

#include <string>

#include "Ostrevin/Files/FileNameConv.h"

bool DirProcess::policyStatus(const wxString& path, PolicyStatus* status) {
  const std::string bytes = FileNameConv::toBytes(path);
  struct stat found;
  if (stat(bytes.c_str(), &found) != 0 && lstat(bytes.c_str(), &found) != 0) return false;
  *status = {found.st_mtime, found.st_ctime, found.st_atime, static_cast<uint64_t>(found.st_size)};
  return true;
}
