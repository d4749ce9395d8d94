// The text log and the message logger, through their public calls, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "tests/support/TestDir.h"
#include "tests/support/LogLine.h"

namespace {

// Checks four lines from index `at` on: the start line with its part number, the version, the
// build time and a blank line. The size check comes first because the later lines index into the
// vector; when it fails it leaves this helper, not the calling test.
void ExpectHeader(const std::vector<std::string>& lines, size_t at, int part) {
  ASSERT_GE(lines.size(), at + 4);
  std::regex first(LogStartLinePattern(part));
  EXPECT_TRUE(std::regex_match(lines[at], first)) << lines[at];
  EXPECT_EQ(lines[at + 1], LogVersionLine());
  // The day may start with a space, since __DATE__ pads a one-digit day that way.
  std::regex built(
      "^Software Build Made on [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{4}, "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}$");
  EXPECT_TRUE(std::regex_match(lines[at + 2], built)) << lines[at + 2];
  EXPECT_EQ(lines[at + 3], "");
}

class SysLogTest : public ::testing::Test {
 protected:
  // The log is not opened here: some cases must first put files in the directory or point the log
  // elsewhere, so cases call InitLog themselves.
  void SetUp() override { dir.UseAsLogDir(); }
  // The text log's module state goes back to that of a process that never
  // opened it.
  void TearDown() override { ResetPrintLogForTest(); }
  std::string Log() const { return TestDir::ReadFile(dir.file("Revert.log")); }
  TestDir dir;
};

TEST_F(SysLogTest, NewLogStartsWithTheVersionHeader) {
  ASSERT_TRUE(InitLog("Revert.log"));
  ExpectHeader(TextLines(Log()), 0, 0);
  EXPECT_EQ(TextLines(Log()).size(), 4u);
}

TEST_F(SysLogTest, NumberedErrorLine) {
  ASSERT_TRUE(InitLog("Revert.log"));
  gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3525, "Failed to start '%s' thread. \n", "ReadCache");
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(TextAfterStamp(lines[4]),
            MsgHead(3525, "LOGBUF", "Error") + "Failed to start 'ReadCache' thread. ");
}

// A message passes when its level is at most its group's level; an error passes even while the
// group is not activated. With LOGFS at LOG_REPORT a warning and a report get through but a notice
// does not, and LOGBUF is unaffected. Three kept messages after the 4 header lines make 7.
TEST_F(SysLogTest, GroupLevelFiltersAllButErrors) {
  ASSERT_TRUE(InitLog("Revert.log"));
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "dropped\n");
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 7, "kept\n");
  gSysLog.ActivateLogGroup(LOGFS, LOG_REPORT);
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "now kept\n");
  gSysLog.LogMsg(LOGFS, LOG_NOTICE, 0, "still dropped\n");
  gSysLog.LogMsg(LOGBUF, LOG_WARNING, 0, "other group dropped\n");
  gSysLog.LogMsg(LOGFS, LOG_REPORT, 12345, "five digits\n");
  gSysLog.DeactivateLogGroup(LOGFS);
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "dropped again\n");
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(TextAfterStamp(lines[4]), MsgHead(7, "LOGFS", "Error") + "kept");
  EXPECT_EQ(TextAfterStamp(lines[5]), MsgHead("LOGFS", "Warning") + "now kept");
  EXPECT_EQ(TextAfterStamp(lines[6]), MsgHead(12345, "LOGFS", "Report") + "five digits");
}

TEST(LogLevelWordTest, WordsByRange) {
  // The table tries both ends of the ranges: up to 1, 2 to 50, 51 to 100, 101 to 150, 151 to 200,
  // and above 200.
  const std::pair<int, const char*> table[] = {
      {-5, "Error"},   {1, "Error"},    {2, "Warning"},  {50, "Warning"}, {51, "Report"},
      {100, "Report"}, {101, "Notice"}, {150, "Notice"}, {151, "Info"},   {200, "Info"},
      {201, "Log"},    {255, "Log"},    {1000, "Log"}};
  for (auto [level, word] : table) EXPECT_STREQ(LogLevelWord(level), word) << level;
}

TEST_F(SysLogTest, FormatWithoutNewlineContinuesTheLine) {
  ASSERT_TRUE(InitLog("Revert.log"));
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "no newline");
  LogPrint("tail\n");
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(TextAfterStamp(lines[4]), MsgHead("LOGFS", "Error") + "no newlinetail");
}

// The limit covers the head and the text together, without the time stamp. The format's own
// newline falls beyond the cut, so the separate LogPrint("\n") is needed to end the line.
TEST_F(SysLogTest, LongMessageIsCutTo1023Characters) {
  ASSERT_TRUE(InitLog("Revert.log"));
  std::string big(2000, 'x');
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1000, "%s\n", big.c_str());
  LogPrint("\n");
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 5u);
  std::string text = TextAfterStamp(lines[4]);
  EXPECT_EQ(text.size(), 1023u);
  const std::string head = MsgHead(1000, "LOGFS", "Error");
  EXPECT_EQ(text.substr(0, head.size() + 2), head + "xx");
}

// The log is a byte stream on both platforms: a C runtime in text mode would
// write a line feed as CR LF and end a read at 0x1A.
TEST_F(SysLogTest, LineEndAndEndOfFileBytesPassUnchanged) {
  ASSERT_TRUE(InitLog("Revert.log"));
  const size_t header = Log().size();
  LogPrint("cr\r lf\n sub\x1a crlf\r\n");
  LogPrint("after\n");
  EXPECT_EQ(Log().substr(header), "cr\r lf\n sub\x1a crlf\r\nafter\n");
  // A second start copies the whole log, 0x1A included, into the history.
  ASSERT_TRUE(InitLog("Revert.log"));
  const std::string history = TestDir::ReadFile(LogHistoryPath(dir.path() + "/", "Revert.log"));
  EXPECT_NE(history.find("cr\r lf\n sub\x1a crlf\r\nafter\n"), std::string::npos);
}

// No group is activated in this case, yet both lines arrive: these calls skip the level test that
// LogMsg applies. They also leave out the head with group and level.
TEST_F(SysLogTest, PlainTextHasNoStampAndNoFilter) {
  ASSERT_TRUE(InitLog("Revert.log"));
  gSysLog.SysLogMsg(LOGUTIL, LOG_LOG, "plain %d\n", 5);
  gSysLog.SysLogMsgTS(LOGUTIL, LOG_LOG, "stamped\n");
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "plain 5");
  EXPECT_EQ(TextAfterStamp(lines[5]), "stamped");
}

TEST_F(SysLogTest, InitLogCfgSetsGroupLevels) {
  ASSERT_TRUE(InitLog("Revert.log"));
  // This must be a writable array, because InitLogCfg turns the names to upper case in place.
  char text[] = "logfs=200 logbuf=100 LOGUTIL=300 LOGCIFS:5";
  gSysLog.InitLogCfg(text);
  EXPECT_STREQ(text, "LOGFS=200 LOGBUF=100 LOGUTIL=300 LOGCIFS:5");
  EXPECT_EQ(gSysLog.GroupLevel(LOGFS), 200);
  EXPECT_EQ(gSysLog.GroupLevel(LOGBUF), 100);
  EXPECT_EQ(gSysLog.GroupLevel(LOGUTIL), 0);  // 300 is out of range
  EXPECT_EQ(gSysLog.GroupLevel(LOGCIFS), 0);  // no '='
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 7u);
  // The report lists the groups that got a level, ordered by the number in parentheses and not by
  // their place in the text. The two refused entries leave no line.
  EXPECT_EQ(lines[4], "InitLogCfg:");
  EXPECT_EQ(lines[5], "\tLOGBUF=100(2)");
  EXPECT_EQ(lines[6], "\tLOGFS=200(3)");
}

// Without the fixture no log directory is set and InitLog is not called. A null return from
// LogPrint or LogPrintf tells that the log is not on.
TEST(SysLogNoDirTest, WritesBeforeInitLogAreDropped) {
  EXPECT_EQ(LogPrint("nothing"), nullptr);
  EXPECT_EQ(LogPrintf("%d", 1), nullptr);
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1, "nothing\n");  // must not crash
}

TEST_F(SysLogTest, MissingDirectoryReportsFailedOpen) {
  SetLogDir(dir.path() + "/missing");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(InitLog("Revert.log"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error: Failed open log file (" +
                     LogFileIn(dir.path() + "/missing", "Revert.log") + ").\n");
  EXPECT_EQ(LogPrint("dropped\n"), &PrintLog);  // on, but the writes go nowhere
}

TEST_F(SysLogTest, SecondStartKeepsThePreviousLogInTheHistory) {
  // A previous log whose last line lacks its newline: that line is not kept.
  TestDir::WriteFile(dir.file("Revert.log"), "old one\nold two\nunfinished");
  TestDir::WriteFile(dir.file("Revert.log.00"), "stale part");
  ASSERT_TRUE(InitLog("Revert.log"));
  EXPECT_EQ(TestDir::ReadFile(LogHistoryPath(dir.path() + "/", "Revert.log")),
            "old one\nold two\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Revert.log.00")));
  LogPrint("second run\n");
  ASSERT_TRUE(InitLog("Revert.log"));
  // Seven lines: two kept from the first log, four header lines from index 2 on, and "second run".
  // The history is appended to, not replaced.
  auto history = TextLines(TestDir::ReadFile(LogHistoryPath(dir.path() + "/", "Revert.log")));
  ASSERT_EQ(history.size(), 7u);
  ExpectHeader(history, 2, 0);
  EXPECT_EQ(history[6], "second run");
}

TEST_F(SysLogTest, HistoryBeyond65536BytesIsEmptiedFirst) {
  // The size is tested before the old log is added: 65536 bytes are kept and grow by the 9 bytes
  // of "previous\n" to 65545, while 65537 bytes are dropped and just those 9 remain.
  for (size_t size : {65536u, 65537u}) {
    TestDir::WriteFile(LogHistoryPath(dir.path() + "/", "Revert.log"),
                       std::string(size - 1, 'h') + "\n");
    TestDir::WriteFile(dir.file("Revert.log"), "previous\n");
    ASSERT_TRUE(InitLog("Revert.log"));
    std::string history = TestDir::ReadFile(LogHistoryPath(dir.path() + "/", "Revert.log"));
    if (size == 65536u)
      EXPECT_EQ(history.size(), 65536u + 9) << "kept at exactly 65536 bytes";
    else
      EXPECT_EQ(history, "previous\n") << "emptied beyond 65536 bytes";
  }
}

TEST_F(SysLogTest, RestartAfter100001CountedWrites) {
  ASSERT_TRUE(InitLog("Revert.log"));
  for (int i = 0; i < 100001; ++i) LogPrint("x\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Revert.log.00")));
  // The 100001 lines alone split nothing; the next message does so before it is written. The first
  // part therefore holds 4 + 100001 lines, and the message opens the new log behind a header with
  // part number 1.
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1001, "the restarting message\n");
  auto part = TextLines(TestDir::ReadFile(dir.file("Revert.log.00")));
  EXPECT_EQ(part.size(), 4u + 100001u);
  auto lines = TextLines(Log());
  ASSERT_EQ(lines.size(), 5u);
  ExpectHeader(lines, 0, 1);
  EXPECT_EQ(lines[4], MsgHead(1001, "LOGFS", "Error") + "the restarting message")
      << "no time stamp";
  // Later restarts of the run keep the latest full part as ".0".
  for (int i = 0; i < 100000; ++i) LogPrint("y\n");
  // The second part now holds its header, the restarting message and 100000 lines, again 100001
  // messages, so this call restarts the log. That part becomes ".0", while ".00" still holds the
  // first one.
  LogPrint("third part\n");
  EXPECT_EQ(TextLines(TestDir::ReadFile(dir.file("Revert.log.0"))).size(), 5u + 100000u);
  EXPECT_EQ(TextLines(TestDir::ReadFile(dir.file("Revert.log.00"))).size(), 4u + 100001u);
  lines = TextLines(Log());
  ExpectHeader(lines, 0, 2);
  EXPECT_EQ(lines[4], "third part");
}

TEST(BuildModeTest, TextAndTruncation) {
  char buf[16];
  GetBuildMode(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), BuildModeText());
  // Three bytes hold two characters and the terminating zero, so the text is cut to its first two.
  char small[3];
  GetBuildMode(small, sizeof small);
  EXPECT_EQ(std::string(small), BuildModeText().substr(0, 2));
}

}  // namespace
