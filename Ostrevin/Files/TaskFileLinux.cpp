// The Linux parts of the task file's save: links are followed to the file
// they name, and the new file takes over the mode and owner of the old one.
#include "Ostrevin/Files/TaskFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Gives the new file the mode, and as root the owner, of the file it
// replaces; a file that is gone meanwhile leaves the new one owner-only.
bool TaskFile::takeOverAttributes(int fd, const std::string& target) {
  struct stat old;
  if (stat(target.c_str(), &old) != 0) return true;
  if (fchmod(fd, old.st_mode & 07777) != 0) return false;
  if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  return true;
}

wxString TaskFile::linkTarget(const wxString& path) {
  std::string current = FileNameConv::toBytes(path);
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::string text(PATH_MAX, '\0');
    const ssize_t length = readlink(current.c_str(), text.data(), text.size());
    if (length <= 0) break;
    text.resize(size_t(length));
    current = text[0] == '/' ? text : directoryOf(current) + "/" + text;
  }
  return FileNameConv::fromBytes(current.data(), current.size());
}
