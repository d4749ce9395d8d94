// The Linux bodies of the seam's file operations.
#include "Ostrevin/Files/FileSeam.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// fsync's answers for a file system that keeps nothing to flush.
bool offersNoFlush(int error) { return error == EINVAL || error == ENOTSUP; }

}  // namespace

int FileSeam::systemErrorOf(int error) { return error; }

void FileSeam::leaveError(int error) { errno = error; }

int FileSeam::rename(const std::string& from, const std::string& to) {
  // refuse() has already left the gate's number in errno, so returning -1 looks just like a failed
  // system call.
  if (refuse(kRename, from, to) != 0) return -1;
  return std::rename(from.c_str(), to.c_str());
}

int FileSeam::remove(const std::string& path) {
  if (refuse(kRemove, path) != 0) return -1;
  return unlink(path.c_str());
}

int FileSeam::link(const std::string& from, const std::string& to) {
  if (refuse(kLink, from, to) != 0) return -1;
  return ::link(from.c_str(), to.c_str());
}

int FileSeam::flush(const std::string& path) {
  if (refuse(kFlush, path) != 0) return -1;
  // Read-only access is enough for fsync and is the only way to open a directory.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The result is kept in a local because close() may overwrite errno.
  int error = fsync(fd) == 0 || offersNoFlush(errno) ? 0 : errno;
  // The first failure wins: fsync failing with EIO stays EIO whatever close() says, while fsync
  // giving EINVAL counts as 0, so a close() error is then the one reported.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int FileSeam::flushOpen(int descriptor, const std::string& path) {
  if (refuse(kFlush, path) != 0) return -1;
  // After a tolerated EINVAL this returns 0 with errno still EINVAL, so errno means something only
  // after -1.
  return fsync(descriptor) == 0 || offersNoFlush(errno) ? 0 : -1;
}
