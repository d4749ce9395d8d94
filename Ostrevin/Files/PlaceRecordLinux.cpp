// The Linux parts of the record: a file's device and inode, the appending
// write, and whether a process still runs.
#include "Ostrevin/Files/PlaceRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool PlaceRecord::identityOf(const std::string& path, uint64_t* device, uint64_t* inode) {
  struct stat64 status;
  if (lstat64(path.c_str(), &status) != 0) return false;
  *device = status.st_dev;
  *inode = status.st_ino;
  return true;
}

bool PlaceRecord::nameAbsent(const std::string& path) {
  struct stat64 status;
  return lstat64(path.c_str(), &status) != 0 && errno == ENOENT;
}

void PlaceRecord::appendTo(const std::string& path, const std::string& entry) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write, so that a killed process leaves whole entries.
  if (write(fd, entry.data(), entry.size()) < 0) {
    // Nothing to do: only the tidying after a crash depends on it.
  }
  close(fd);
}

bool PlaceRecord::processGone(long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
