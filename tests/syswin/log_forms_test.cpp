// The Windows forms of the engine's text log: its place (TEMP), its history
// file (".bak"), its header lines, the message header with the level word first,
// and line feeds as the only line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "tests/support/LogText.h"
#include "tests/syswin/support/WinTestDir.h"

namespace {

class WinLogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.UseAsLogDir(); }
  std::string Log() const { return WinTestDir::ReadFile(dir.file("Revert.log")); }
  WinTestDir dir;
};

TEST_F(WinLogTest, HeaderAndNumberedMessageInTheWindowsForms) {
  ASSERT_TRUE(InitLog("Revert.log"));
  gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3525, "Failed to start '%s' thread. \n", "ReadCache");
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "plain %d\n", 7);
  const std::string log = Log();
  EXPECT_EQ(log.find('\r'), std::string::npos);
  const std::vector<std::string> lines = TextLines(log);
  ASSERT_EQ(lines.size(), 6u) << log;
  EXPECT_EQ(lines[0].rfind("--- Started at ", 0), 0u);
  EXPECT_EQ(lines[0].size(), std::string("--- Started at ").size() + 24 + 4) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " ---");
  EXPECT_EQ(lines[1], "Vobrisk Version (Release) (Build 41036) ");
  EXPECT_EQ(lines[2].rfind("Software Build Made on ", 0), 0u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(WithoutStamp(lines[4]), "(Error) LOGBUF: Failed to start 'ReadCache' thread. ");
  EXPECT_EQ(WithoutStamp(lines[5]), "(Error) LOGFS: plain 7");
}

TEST_F(WinLogTest, ThePreviousLogGoesIntoTheBakFile) {
  WinTestDir::WriteFile(dir.file("Revert.log"), "old one\nold two\nunfinished");
  ASSERT_TRUE(InitLog("Revert.log"));
  EXPECT_EQ(WinTestDir::ReadFile(dir.file("Revert.log.bak")), "old one\nold two\n");
  EXPECT_FALSE(WinTestDir::Exists(dir.file("_Revert.log")));
  EXPECT_EQ(Log().find("old one"), std::string::npos);
}

}  // namespace
