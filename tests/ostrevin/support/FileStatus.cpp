/*
 * Wraps the status and time calls so that a failure is reported against the path, without
 * following a symbolic link.
 */
#include "tests/ostrevin/support/FileStatus.h"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace ostrevin_test {

struct stat64 StatOf(const std::string& path) {
  struct stat64 status = {};
  EXPECT_EQ(lstat64(path.c_str(), &status), 0) << path;
  return status;
}

void SetTimes(const std::string& path, struct timespec atime, struct timespec mtime) {
  const struct timespec times[2] = {atime, mtime};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct timespec Micro(struct timespec t) {
  // Integer division drops the last three digits: 987654321 ns becomes 987654000.
  return {t.tv_sec, t.tv_nsec / 1000 * 1000};
}

}  // namespace ostrevin_test
