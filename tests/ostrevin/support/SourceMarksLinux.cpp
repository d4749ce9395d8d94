#include "tests/ostrevin/support/SourceMarks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/ostrevin/support/FileStatus.h"

namespace ostrevin_test {

void markSource(const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0640), 0) << path; }

std::string marksOf(const std::string& path) {
  char octal[16];
  snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(StatOf(path).st_mode & kModeBits));
  return octal;
}

std::string sourceMarks() { return "640"; }

int64_t modifiedSecond(const std::string& path) { return StatOf(path).st_mtim.tv_sec; }

}  // namespace ostrevin_test
