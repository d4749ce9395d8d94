// The Linux log directory: VOBRISK_TEMP taken verbatim, so a value without a
// final '/' becomes the start of the file's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Utils/PrintLog.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/PrintLogScope.h"
#include "tests/support/TestDir.h"

namespace {

TEST(SysLogNoDirTest, LogDirectoryIsTakenVerbatim) {
  // The log directory and the text log's module state go back to what the
  // process had when the case ends.
  const EnvironmentScope logDir("VOBRISK_TEMP");
  const PrintLogScope logBack;
  TestDir dir;
  setenv("VOBRISK_TEMP", (dir.path() + "/x").c_str(), 1);
  ASSERT_TRUE(InitLog("Revert.log"));
  EXPECT_EQ(std::string(PrintLog.FileName()), dir.path() + "/xRevert.log");
  EXPECT_FALSE(TestDir::ReadFile(dir.path() + "/xRevert.log").empty());
}

}  // namespace
