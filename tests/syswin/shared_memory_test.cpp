// The Windows trace-area mapping: an existing file "C:/" + name mapped whole,
// and a missing one refused with the system's code and never created; the
// tracer's set-up on such a file, read back with the test decoder, and its
// log lines for a missing file and a size that differs from the configured one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "SysUtils/SharedMemory.h"
#include "SysUtils/ThrID2Indx.h"
#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/TracePoint.h"
#include "tests/support/LogText.h"
#include "tests/support/TraceDecoder.h"
#include "tests/syswin/support/WinTestDir.h"

namespace {

// A trace file on C: (the wine prefix's drive_c) of the given size, named after
// the test so that a second run reuses it; its mapping keeps it open until the
// process ends.
std::string MakeTraceFile(const std::string& name, size_t size, char fill) {
  WinTestDir::WriteFile("C:/" + name, std::string(size, fill));
  return name;
}

TEST(SharedMemory, AMissingFileIsNotFoundAndNotCreated) {
  const std::string name = "syswin-missing-" + std::to_string(GetCurrentProcessId());
  SharedMemory shm(name.c_str(), true);
  EXPECT_FALSE(shm.open());
  EXPECT_EQ(shm.address(), nullptr);
  EXPECT_EQ(shm.size(), 0u);
  EXPECT_EQ(shm.lastError(), 2);
  EXPECT_FALSE(WinTestDir::Exists("C:/" + name));
}

TEST(SharedMemory, AnExistingFileIsMappedWholeForReadingAndWriting) {
  const std::string name = MakeTraceFile("syswin-map.trq", 3 * 65536 + 100, 'k');
  SharedMemory shm(name.c_str(), false);
  ASSERT_TRUE(shm.open()) << shm.lastError();
  ASSERT_NE(shm.address(), nullptr);
  EXPECT_EQ(shm.size(), 3u * 65536 + 100);
  EXPECT_EQ(shm.lastError(), 0);
  EXPECT_EQ(shm.address()[0], 'k');
  EXPECT_EQ(shm.address()[shm.size() - 1], 'k');
  shm.address()[5] = 'w';
  // The write reaches the file through the mapping.
  FlushViewOfFile(shm.address(), 0);
  EXPECT_EQ(WinTestDir::ReadFile("C:/" + name)[5], 'w');
}

class WinTracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThrID2Indx::seti();
    dir.UseAsLogDir();
    InitLog("Revert.log");
  }
  void TearDown() override { gl_TRQSeqTracer.stop(); }

  // The log's lines after its version header, without time stamps.
  std::vector<std::string> LogLines() const {
    return LogMessages(WinTestDir::ReadFile(dir.file("Revert.log")));
  }

  WinTestDir dir;
};

TEST_F(WinTracerTest, RecordsOfATraceFileOnCAreReadByTheDecoder) {
  const size_t size = 2 * 1048576;
  const std::string name = MakeTraceFile("syswin-records.trq", size, 0x5A);
  ASSERT_EQ(gl_TRQSeqTracer.init(true, name.c_str(), static_cast<long long>(size), "LOGFS=200", 3),
            1);
  TRQ_MSG(LOGFS, 100, "block=%u pos=%llu name=%s\n", 7u, 5000000000ull, "z");

  // The tracer's mapping shares the file for reading only: the area is read
  // through it.
  const unsigned char* area = gl_TRQSeqTracer.mappingAddress();
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(gl_TRQSeqTracer.buffer().size(), static_cast<i64>(size));
  TraceDecoder decoder;
  ASSERT_TRUE(decoder.ParseHeader(area, size)) << decoder.error();
  EXPECT_EQ(decoder.headerLines().at(1), "Engine version   (Build 41036)\n");
  EXPECT_EQ(decoder.sizes().longSize, 4);
  EXPECT_EQ(decoder.sizes().pointerSize, 8);
  const std::vector<TraceRecord> records = decoder.Records(area, size);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(decoder.Render(records[0]), "block=7 pos=5000000000 name=z\n");
}

TEST_F(WinTracerTest, AMissingTraceFileIsMessage3992WithTheSystemCode) {
  const std::string name = "syswin-no-trace-" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(gl_TRQSeqTracer.init(true, name.c_str(), 1048576, "", 1), 0);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("(Error) LOGUTIL: Failed to init TRQ log - error(2 - ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), ").");
  EXPECT_FALSE(WinTestDir::Exists("C:/" + name));
}

TEST_F(WinTracerTest, ASizeThatDiffersFromTheConfigurationIsReportedAndTheFileIsUsed) {
  gSysLog.ActivateLogGroup(LOGUTIL, LOG_WARNING);
  const std::string name = MakeTraceFile("syswin-size.trq", 1048576, 0);
  ASSERT_EQ(gl_TRQSeqTracer.init(true, name.c_str(), 2097152, "", 0), 1);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"(Warning) LOGUTIL: TRQ log size(1048576 bytes) not equal to "
                                      "configuration value of size(2097152 bytes)."}));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().size(), 1048575);
}

TEST_F(WinTracerTest, ModeIsTextWhenNothingIsMapped) {
  EXPECT_EQ(gl_TRQSeqTracer.ndcc(nullptr), 1);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\tMode=0"), lines.end());
}

}  // namespace
