// The in-place conversion log: its lines, its file names, its rotation and its
// refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Compress/Instance/DVInPlaceLogHandler.h"
#include "Utils/SysLog.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// A request of a chosen protocol and file handle text on an instance whose
// opening name is given as bytes.
class LogRequest : public SegmentTestRequest {
 public:
  int GetProtocolType() const override { return protocol; }
  std::string GetFileHandleHex() const override { return "00AB"; }
  int protocol = 1;
};

class InPlaceLogTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override { ASSERT_TRUE(log.open()); }
  // The instance's name buffer is its owner's to free.
  void TearDown() override {
    delete[] inst.m_pFileName;
    inst.m_pFileName = nullptr;
  }
  void SetName(const std::vector<u8>& bytes) {
    delete[] inst.m_pFileName;
    inst.m_pFileName = new u8[bytes.size() + 2]();
    std::memcpy(inst.m_pFileName, bytes.data(), bytes.size());
    inst.m_FileNameLen = static_cast<u16>(bytes.size());
    request.finst = &inst;
  }
  // The file's lines, each without its time stamp (the first 24 characters
  // and ", ") and with its "\r\n" checked and removed.
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(TestDir::ReadFile(path));
    static const std::regex stamp(
        R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3][0-9] [0-9:]{8} [0-9]{4}, )");
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.back(), '\r') << line;
      line.pop_back();
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
      out.push_back(line.substr(m.length(0)));
    }
    return out;
  }

  LogMapTestLog log;
  TestDir dir;
  LogMapInstance inst;
  LogRequest request;
  DVInPlaceLogHandler handler;
};

TEST_F(InPlaceLogTest, LinesRotateAtTheLimit) {
  const std::string path = dir.file("inplace.log");
  gSysLog.ActivateLogGroup(LOGFS, LOG_INFO);
  ASSERT_EQ(handler.init(path.c_str(), 2), 1);
  EXPECT_TRUE(
      log.Contains(MsgHead("LOGFS", "Info") + "File '" + path + "' was created successfully."));
  EXPECT_EQ(handler.init(path.c_str(), 5), 0);  // a file is open: nothing changes
  EXPECT_EQ(handler.maxLines, 2);

  SetName({'a', '.', 't', 'x', 't'});
  handler.logMsg(&request, true);
  request.protocol = 4;
  handler.logMsg(&request, false);
  request.protocol = 2;
  handler.logMsg(&request, false);
  EXPECT_EQ(
      Lines(path + ".0"),
      (std::vector<std::string>{"Protocol=CIFS, Export=00AB, Filename=a.txt, Status=Started",
                                "Protocol=Uknown, Export=00AB, Filename=a.txt, Status=Completed"}));
  EXPECT_EQ(Lines(path), (std::vector<std::string>{
                             "Protocol=NFS, Export=00AB, Filename=a.txt, Status=Completed"}));
  EXPECT_EQ(handler.currLineNum, 1);

  // A missing request writes nothing; a closed log is created afresh.
  handler.logMsg(nullptr, true);
  EXPECT_EQ(handler.closeLog(), 1);
  EXPECT_EQ(handler.closeLog(), 1);
  EXPECT_EQ(handler.logFd, -1);
  request.finst = nullptr;
  handler.logMsg(&request, true);
  EXPECT_EQ(Lines(path),
            (std::vector<std::string>{"Protocol=NFS, Export=00AB, Filename=N/A, Status=Started"}));
}

TEST_F(InPlaceLogTest, FileNames) {
  struct Row {
    std::vector<u8> bytes;
    const char* shown;
  } const rows[] = {
      {{0x61, 0x00, 0x62, 0x00}, "ab"},
      {{0x61, 0x00, 0x62, 0x00, 0x63}, "ab"},  // the odd last byte is lost
      {{0xAC, 0x20}, "\xAC "},                 // 8-bit: taken as it is
      {{0xAC, 0x00, 0x3D, 0xD8, 0x00, 0xDE}, "\xC2\xAC\xF0\x9F\x98\x80"},
      {{0x61, 0x00, 0x00, 0xD8, 0x62, 0x00}, "N/A"},  // a lone surrogate
      {{'x'}, "x"},
  };
  const std::string path = dir.file("names.log");
  ASSERT_EQ(handler.init(path.c_str(), 100), 1);
  gSysLog.ActivateLogGroup(LOGFS, LOG_WARNING);
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SetName(row.bytes);
    handler.logMsg(&request, true);
    expected.push_back(std::string("Protocol=CIFS, Export=00AB, Filename=") + row.shown +
                       ", Status=Started");
  }
  EXPECT_EQ(Lines(path), expected);
  EXPECT_TRUE(log.Contains(MsgHead("LOGFS", "Warning") +
                           "logMsg: Failed to convert file name from unicode to UTF8."));
}

TEST_F(InPlaceLogTest, LongLinesAreCutAt2047Bytes) {
  const std::string path = dir.file("long.log");
  ASSERT_EQ(handler.init(path.c_str(), 10), 1);
  SetName(std::vector<u8>(3000, 'n'));
  handler.logMsg(&request, true);
  const std::string text = TestDir::ReadFile(path);
  ASSERT_EQ(text.size(), 2047u);
  EXPECT_EQ(text.back(), 'n');
}

TEST_F(InPlaceLogTest, RefusalsAndFailures) {
  // Before any path: nothing to open or rotate.
  EXPECT_EQ(handler.rotateLog(), 0);
  EXPECT_EQ(handler.openLog(), 0);
  EXPECT_EQ(handler.logFd, -1);
  EXPECT_EQ(handler.init(nullptr, 5), 0);
  EXPECT_EQ(handler.init(dir.file("zero.log").c_str(), 0), 0);
  EXPECT_EQ(handler.logPath, nullptr);
  EXPECT_EQ(handler.maxLines, 0);
  // No path: nothing is opened or written, and the handler stays usable.
  handler.logMsg(&request, true);
  EXPECT_EQ(handler.logFd, -1);
  struct stat st;
  EXPECT_NE(stat(dir.file("zero.log").c_str(), &st), 0);

  const std::string missing = dir.file("no/such.log");
  EXPECT_EQ(handler.init(missing.c_str(), 3), 0);
  EXPECT_TRUE(log.Contains(MsgHead(1902, "LOGFS", "Error") + "openLog: Failed to create '" +
                           missing + "' file - No such file or directory."));
  EXPECT_EQ(handler.logPath, missing.c_str());  // stored for the next try
  EXPECT_EQ(handler.rotateLog(), 0);
  EXPECT_TRUE(log.Contains(MsgHead(1904, "LOGFS", "Error") + "rotateLog: Failed to rename '" +
                           missing + "' to '" + missing + ".0' - No such file or directory."));

  // A failed rename still starts a new file.
  const std::string fresh = dir.file("fresh.log");
  DVInPlaceLogHandler other;
  ASSERT_EQ(other.init(fresh.c_str(), 1), 1);
  ::unlink(fresh.c_str());
  EXPECT_EQ(other.rotateLog(), 1);
  EXPECT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, TextFileCreatedMode());

  // A write that fails loses its line but still counts it.
  const int writable = other.logFd;
  other.logFd = ::open(fresh.c_str(), O_RDONLY);
  ASSERT_GE(other.logFd, 0);
  other.logMsg(&request, true);
  EXPECT_TRUE(log.Contains(MsgHead(1908, "LOGFS", "Error") +
                           "logMsg: Failed to write data to file '" + fresh +
                           "' - Bad file descriptor."));
  EXPECT_EQ(other.currLineNum, 1);
  EXPECT_EQ(TestDir::ReadFile(fresh), "");
  ::close(writable);
}

TEST_F(InPlaceLogTest, ConvertWidensSignedBytes) {
  const char src[] = {'a', '\x7F', '\x80', '\xFF'};
  unsigned short dst[5] = {1, 1, 1, 1, 0x1234};
  EXPECT_EQ(handler.convert2Unicode(src, 4, dst), 4);
  EXPECT_EQ(std::vector<unsigned short>(dst, dst + 5),
            (std::vector<unsigned short>{0x61, 0x7F, 0xFF80, 0xFFFF, 0x1234}));
  EXPECT_EQ(handler.convert2Unicode(src, -1, dst), -1);
}

}  // namespace
