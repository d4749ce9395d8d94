/*
 * Sets the marks with chmod, chown and SetTimes, and reads them back through StatOf as text to
 * compare. carriedMarks extends marksOf with the owner and group, and keptMarks adds the
 * modification second. The functions that give expected texts must keep the format of those that
 * read a file.
 */
#include "tests/ostrevin/support/SourceMarks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/ostrevin/support/FileStatus.h"

namespace ostrevin_test {

void markSource(const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0640), 0) << path; }

std::string marksOf(const std::string& path) {
  char octal[16];
  // The mask drops the file type, and %o writes no leading zero, so 0640 becomes "640" as in
  // sourceMarks.
  snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(StatOf(path).st_mode & kModeBits));
  return octal;
}

std::string sourceMarks() { return "640"; }

int64_t modifiedSecond(const std::string& path) { return StatOf(path).st_mtim.tv_sec; }

void markSourceWhole(const std::string& path, unsigned mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  // Changing the owner normally needs privilege; when it fails, the assertion returns and the
  // times stay unset.
  ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherGroup), 0) << path;
  SetTimes(path, kSourceAtime, kSourceMtime);
}

std::string keptMarks(const std::string& path) {
  return carriedMarks(path) + " " + std::to_string(StatOf(path).st_mtim.tv_sec);
}

std::string carriedMarks(const std::string& path) {
  const struct stat64 status = StatOf(path);
  return marksOf(path) + " " + std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
}

std::string marksWithoutAttributes() {
  return sourceMarks() + " " + std::to_string(geteuid()) + ":" + std::to_string(getegid());
}

namespace {

std::string timeText(struct timespec t) {
  // The nanoseconds are not padded: 5 s and 7 ns give "5.7", which serves to test equality but is
  // not a decimal fraction.
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

}  // namespace

std::string exactTimes(const std::string& path) {
  const struct stat64 status = StatOf(path);
  return timeText(status.st_mtim) + " " + timeText(status.st_atim);
}

std::string keptExactTimes() {
  return timeText(Micro(kSourceMtime)) + " " + timeText(Micro(kSourceAtime));
}

}  // namespace ostrevin_test
