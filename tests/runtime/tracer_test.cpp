// The sequence tracer's configuration, set-up, header section, group trace
// levels, assertion freeze and stop, through ndcc() on real INI files and
// shared-memory objects.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Utils/ConfigFile.h"
#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "SysUtils/SysUtils.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"
#include "Utils/trq_sequence/TracePoint.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/PrintLogScope.h"

namespace {

// The exact text expected at the start of a binary-mode area. Its length also marks where the zero
// check in the set-up case begins, so it must match the written header byte for byte.
const std::string kHeader =
    "Quillane Ltd. Sequence version 1.11\n"
    "Engine version  " +
    BuildModeText() + " (Build 41036)\n" + TraceTypeSizeLine() + "Header size 800000 (in bytes)\n";

class TracerTest : public ::testing::Test {
  // The engine settings and the text log a case changes go back when it ends
  // (declared first: they go last).
  EngineSettingsScope settingsAsFound;
  PrintLogScope logAsFound;

 protected:
  // The directory has to be chosen before the log is opened, because LogLines() reads Revert.log
  // from there. A failed ASSERT here skips the case's body, but TearDown() still runs.
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  // The tracer is shared by the whole process. Left running, it would make the next case's
  // Configure() change only levels instead of setting up a new area. TestShm objects local to the
  // case are already destroyed at this point.
  void TearDown() override { gl_TRQSeqTracer.stop(); }

  // Runs ndcc on an INI file with this text.
  int Configure(const std::string& ini) {
    // The result is ndcc's own: the cases expect 1 for success, which includes a tracer left off,
    // and 0 for a refused set-up. The configuration object lives only for this call.
    const std::string path = dir.file("Revert.cfg");
    TestDir::WriteFile(path, ini);
    CConfigFile cfg(path.c_str());
    return gl_TRQSeqTracer.ndcc(&cfg);
  }
  // The extra text lands after the Mode line and so still belongs to [Sequence]. It must bring its
  // own line ends: key k, mode 3 and "Size=2\n" give the lines Enabled=1, Key=k, Mode=3, Size=2.
  static std::string Section(const std::string& key, int mode, const std::string& extra = "") {
    return "[Sequence]\nEnabled=1\nKey=" + key + "\nMode=" + std::to_string(mode) + "\n" + extra;
  }
  // The log's lines after its four-line version header, without time stamps.
  std::vector<std::string> LogLines() const {
    return LogMessages(TestDir::ReadFile(dir.file("Revert.log")));
  }

  TestDir dir;
};

// A missing section is no error: the call returns 1, the seven setting lines are still logged, and
// no area is mapped.
TEST_F(TracerTest, WithoutSectionStaysOffAndLogsTheDefaults) {
  EXPECT_EQ(Configure("[General]\nX=1\n"), 1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Sequence:", "\tEnabled=0", "\tKey=", "\tSize=0",
                                                  "\tLog=", "\tMode=" + TraceModeUnmapped(),
                                                  "\tTraceLevel=0"}));
  EXPECT_EQ(gl_TRQSeqTracer.mappingAddress(), nullptr);
  EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());
  for (int g = 0; g < kLogGroupCount; ++g) EXPECT_EQ(trq::GroupTraceLevel(g), 0);
}

TEST_F(TracerTest, SetUpWritesTheHeaderAndLogsSettingsAndLevels) {
  TestShm shm(2 * 1048576);
  ASSERT_NE(shm.bytes(), nullptr);
  // The non-zero fill is what gives the later zero count its meaning, since a new shared-memory
  // object starts out as zeros anyway.
  std::memset(shm.bytes(), 0x5A, shm.size());  // set-up zero-fills the whole area
  // Size is given in units of 1048576 bytes, so 2 is logged as 2097152. Of the Log list only two
  // entries take effect: logfs matches in lower case and LOGBUF is in range. The others set no
  // level, for example "LOGSOCK 7", which has no equals sign. The level lines come out in group
  // order, LOGBUF (2) before LOGFS (3), not in the order of the text.
  ASSERT_EQ(Configure(Section(shm.name(), 3,
                              "Size=2\nTraceLevel=2\nLog=logfs=200, LOGBUF=100 LOGNFS=256 "
                              "LOGCIFS=-1 LOGSOCK 7\n")),
            1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Sequence:", "\tEnabled=1", "\tKey=" + shm.name(), "\tSize=2097152",
                            "\tLog=logfs=200, LOGBUF=100 LOGNFS=256 LOGCIFS=-1 LOGSOCK 7",
                            "\tMode=3", "\tTraceLevel=2", "\tLOGBUF=100(2)", "\tLOGFS=200(3)"}));
  const int expected[kLogGroupCount] = {0, 0, 100, 200, 0, 0, 0};
  for (int g = 0; g < kLogGroupCount; ++g) EXPECT_EQ(trq::GroupTraceLevel(g), expected[g]) << g;
  EXPECT_EQ(SeqTracerDefs::SequenceTraceLevel, 2);
  EXPECT_TRUE(trq::DetailOn());

  const unsigned char* area = shm.bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area), kHeader.size()), kHeader);
  // Covers both the unused rest of the header section and the whole record area behind it.
  size_t nonZero = 0;
  for (size_t i = kHeader.size(); i < shm.size(); ++i) nonZero += area[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  // Records start right after the 800000-byte header section, and in this mode the buffer spans
  // the whole object.
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), 800000);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().size(), static_cast<i64>(shm.size()));

  TraceDecoder decoder;
  ASSERT_TRUE(decoder.ParseHeader(area, shm.size())) << decoder.error();
  EXPECT_EQ(decoder.sizes().longSize, static_cast<int>(sizeof(long)));
  EXPECT_EQ(decoder.sizes().pointerSize, 8);
  EXPECT_TRUE(decoder.sizes().littleEndian());
}

// Text mode has no 800000-byte header section, so 4096 bytes are enough. The buffer is given 4096
// - 1 = 4095 of them, and the byte held back stays zero, so the area can be read as a C string.
TEST_F(TracerTest, TextModeAreaKeepsItsLastByte) {
  TestShm shm(4096);
  ASSERT_EQ(Configure(Section(shm.name(), 0, "Log=LOGUTIL=1\n")), 1);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().size(), 4095);
  EXPECT_TRUE(trq::TextMode());
  // The level line is logged once the level is set, so its trace copy is the first record.
  const std::string text(reinterpret_cast<const char*>(shm.bytes()));
  TraceTextPrefix prefix;
  ASSERT_TRUE(TraceDecoder::ParseTextPrefix(text, &prefix)) << text;
  EXPECT_EQ(prefix.sequence, 1u);
  EXPECT_EQ(prefix.function, "SysLogMsg");
  EXPECT_EQ(prefix.rest, "\tLOGUTIL=1(6)\n");
  // The position equals the length of the text, so the first record began at offset 0.
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(text.size()));
  EXPECT_EQ(shm.bytes()[4095], 0);
}

TEST_F(TracerTest, MissingObjectIsMessage3992) {
  // Lets warnings of this group into the log; the size line checked below is one.
  gSysLog.ActivateLogGroup(LOGUTIL, LOG_WARNING);
  // The process id keeps the name from meeting an object of another test run.
  const std::string key = "/engine-test-trq-missing-" + std::to_string(getpid());
  EXPECT_EQ(Configure(Section(key, 1, "Size=1\n")), 0);
  std::vector<std::string> lines = LogLines();
  // Seven setting lines, then the size warning, then the error. The missing object counts as 0
  // bytes against the configured 1 * 1048576.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], MsgHead("LOGUTIL", "Warning") +
                          "TRQ log size(0 bytes) not equal to configuration value of "
                          "size(1048576 bytes).");
  EXPECT_EQ(lines[8], MsgHead(3992, "LOGUTIL", "Error") + "Failed to init TRQ log - error(2 - " +
                          MissingFileErrorText() + ").");
  EXPECT_EQ(gl_TRQSeqTracer.mappingAddress(), nullptr);
  EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());
}

// No Size is configured, so the object's 1048576 + 4096 = 1052672 bytes are compared with 0. The
// mismatch adds one warning after the seven setting lines, and set-up still succeeds.
TEST_F(TracerTest, SizeNoteIsOnlyANote) {
  gSysLog.ActivateLogGroup(LOGUTIL, LOG_WARNING);
  TestShm shm(1048576 + 4096);
  EXPECT_EQ(Configure(Section(shm.name(), 1)), 1);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[7], MsgHead("LOGUTIL", "Warning") +
                          "TRQ log size(1052672 bytes) not equal to configuration value of "
                          "size(0 bytes).");
  EXPECT_TRUE(gl_TRQSeqTracer.buffer().active());
}

TEST_F(TracerTest, TooSmallObjectsAreRefused) {
  // Exactly the size of the header section, which would leave no room for a record.
  TestShm exact(800000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Configure(Section(exact.name(), 3)), 0);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR start,39: len=800000 to small.\n"),
            std::string::npos);
  EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());

  // A later configuration with a bigger object sets the tracer up.
  TestShm bigger(800000 + 4096);
  EXPECT_EQ(Configure(Section(bigger.name(), 3)), 1);
  EXPECT_TRUE(gl_TRQSeqTracer.buffer().active());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bigger.bytes()), kHeader.size()), kHeader);
  // Without this stop the next call would find a running tracer, change only its levels and return
  // 1, so the one-byte object would never be tried.
  gl_TRQSeqTracer.stop();

  // Text mode holds back the last byte, so a one-byte object leaves 1 - 1 = 0 bytes for text.
  TestShm one(1);
  EXPECT_EQ(Configure(Section(one.name(), 0)), 0);
  EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());
}

TEST_F(TracerTest, UnknownModeIsRefusedBeforeMapping) {
  TestShm shm(2 * 1048576);
  // No stop is needed between the rounds, because a refused mode leaves nothing mapped and no
  // active buffer.
  for (int mode : {2, 4, 7}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Configure(Section(shm.name(), mode)), 0) << mode;
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is not supported"), std::string::npos);
    EXPECT_EQ(gl_TRQSeqTracer.mappingAddress(), nullptr);
    EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());
  }
}

// The second call names another object and mode 0, yet the buffer stays in mode 3 and the second
// object stays untouched. Only the group level and the trace level follow the new text.
TEST_F(TracerTest, SecondConfigurationOfARunningTracerChangesOnlyLevels) {
  TestShm first(2 * 1048576);
  TestShm second(2 * 1048576);
  ASSERT_EQ(Configure(Section(first.name(), 3, "Log=LOGFS=100\n")), 1);
  ASSERT_EQ(Configure(Section(second.name(), 0, "Log=LOGFS=50\nTraceLevel=4\n")), 1);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().mode(), 3);
  EXPECT_EQ(trq::GroupTraceLevel(LOGFS), 50);
  EXPECT_EQ(SeqTracerDefs::SequenceTraceLevel, 4);
  EXPECT_EQ(second.bytes()[0], 0);
  // Enabled and Mode now default to the running set-up.
  ASSERT_EQ(Configure("[Sequence]\nLog=LOGBUF=1\n"), 1);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 6u);
  // Counted from the end, because the earlier two configurations logged their lines too. The last
  // call wrote seven settings lines and one level line, with the heading eighth from the end.
  EXPECT_EQ(lines[lines.size() - 7], "\tEnabled=1");
  EXPECT_EQ(lines[lines.size() - 3], "\tMode=3");
  EXPECT_EQ(lines[lines.size() - 2], "\tTraceLevel=4");
  EXPECT_EQ(lines.back(), "\tLOGBUF=1(2)");
}

// LOGFS is set to 7 before each row, so a row that expects 7 there shows that its text left the
// level alone. Levels 0 to 255 are taken; 256 and -1 are ignored rather than wrapped or clamped.
// Text after the digits doesn't matter: "12abc" gives 12.
TEST(TracerLevels, SetAppliesOnlyValidSettings) {
  struct Case {
    const char* text;
    int group;
    int level;
  } cases[] = {
      {"logfs=200", LOGFS, 200}, {"LOGFS=0", LOGFS, 0},
      {"LOGFS=255", LOGFS, 255}, {"LOGFS=256", LOGFS, 7},
      {"LOGFS=-1", LOGFS, 7},    {"LOGFS 20", LOGFS, 7},
      {"LOGALL=9", LOGALL, 9},   {"x,LOGUTIL=150;", LOGUTIL, 150},
      {"LOGNFS=3", LOGFS, 7},    {"LOGSOCK=12abc", LOGSOCK, 12},
  };
  for (const Case& c : cases) {
    // Clears the levels left by the previous row, so that each row starts from LOGFS=7 alone.
    gl_TRQSeqTracer.stop();
    gl_TRQSeqTracer.set("LOGFS=7");
    gl_TRQSeqTracer.set(c.text);
    EXPECT_EQ(trq::GroupTraceLevel(c.group), c.level) << c.text;
    if (c.group == LOGALL) {
      EXPECT_EQ(trq::GroupTraceLevel(LOGFS), 7) << "LOGALL is one group";
    }
  }
  gl_TRQSeqTracer.set(nullptr);
  gl_TRQSeqTracer.stop();
  EXPECT_EQ(trq::GroupTraceLevel(LOGFS), 0);
}

TEST_F(TracerTest, AssertionStartsTheRecordQuota) {
  TestShm shm(2 * 1048576);
  ASSERT_EQ(Configure(Section(shm.name(), 3, "Log=LOGBUF=100\nTraceLevel=0\n")), 1);
  gl_TRQSeqTracer.inAssert();  // without bit 8: nothing
  // -1 means that no quota is running.
  EXPECT_EQ(gl_TRQSeqTracer.buffer().recordQuota(), -1);
  // Set directly, without a new configuration: the assertion code looks at the current level when
  // it is called.
  SeqTracerDefs::SequenceTraceLevel = 8;
  for (unsigned i = 0; i < 5; ++i) TRQ_MSG(LOGBUF, 100, "before=%u\n", i);
  SysAssert(LOGBUF, "x == y", "file.cpp", 12);
  const int afterAssert = gl_TRQSeqTracer.buffer().recordQuota();
  EXPECT_EQ(afterAssert, 10000);
  for (unsigned i = 0; i < 100; ++i) TRQ_MSG(LOGBUF, 100, "after=%u\n", i);
  gl_TRQSeqTracer.inAssert();  // a second assertion keeps the count
  EXPECT_EQ(gl_TRQSeqTracer.buffer().recordQuota(), 9900);
  // These are 9950 further messages with 9900 left in the quota, so the last 50 are dropped and
  // "after=9999" is the final record.
  for (unsigned i = 100; i < 10050; ++i) TRQ_MSG(LOGBUF, 100, "after=%u\n", i);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().recordQuota(), 0);

  TraceDecoder decoder;
  ASSERT_TRUE(decoder.ParseHeader(shm.bytes(), shm.size())) << decoder.error();
  std::vector<TraceRecord> records = decoder.Records(shm.bytes(), shm.size());
  // Five records before the assertion, its own log copy, and the quota of 10000. The copy is
  // written before the quota starts and doesn't use it up. All 10006 must still be in the area,
  // which leaves about 129 bytes for each: (2097152 - 800000) / 10006.
  ASSERT_EQ(records.size(), 5u + 1u + 10000u);  // the assertion's LogMsg copy comes first
  EXPECT_EQ(decoder.Render(records[5]),
            MsgHead("LOGBUF", "Error") +
                "Assertion failed: Exp 'x == y' , FileName file.cpp , FileLine 12\n");
  EXPECT_EQ(decoder.Render(records.back()), "after=9999\n");
  EXPECT_EQ(records.back().sequence, 5u + 1u + 10000u);
}

TEST_F(TracerTest, StopLeavesTheObjectAndItsContents) {
  TestShm shm(1048576);
  ASSERT_EQ(Configure(Section(shm.name(), 3, "Log=LOGFS=255\n")), 1);
  for (int i = 0; i < 3; ++i) TRQ_MSG(LOGFS, 255, "i=%d\n", i);
  // Built with an explicit length, so zero bytes don't end the copy and the later comparison
  // covers the whole object.
  const std::string before(reinterpret_cast<const char*>(shm.bytes()), shm.size());
  EXPECT_EQ(gl_TRQSeqTracer.stop(), 1);
  EXPECT_EQ(gl_TRQSeqTracer.mappingAddress(), nullptr);
  EXPECT_FALSE(gl_TRQSeqTracer.buffer().active());
  EXPECT_EQ(trq::GroupTraceLevel(LOGFS), 0);
  EXPECT_TRUE(shm.exists());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shm.bytes()), shm.size()), before);
  TraceDecoder decoder;
  ASSERT_TRUE(decoder.ParseHeader(shm.bytes(), shm.size()));
  EXPECT_EQ(decoder.Records(shm.bytes(), shm.size()).size(), 3u);
  // A stopped tracer can be set up again; point ids are kept, lines rebuilt.
  ASSERT_EQ(Configure(Section(shm.name(), 3, "Log=LOGFS=255\n")), 1);
  TRQ_MSG(LOGFS, 255, "again\n");
  ASSERT_TRUE(decoder.ParseHeader(shm.bytes(), shm.size()));
  std::vector<TraceRecord> records = decoder.Records(shm.bytes(), shm.size());
  // The three records of the first run are gone and the numbering is back at 1, so set-up on the
  // same object starts from an empty record area.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sequence, 1u);
}

// A tracer of its own, so that the ids the process's tracer handed out to
// other cases do not count.
TEST(TracerIds, IdsStartAtOneAndGrow) {
  TRQ_SequenceTracer tracer;
  EXPECT_EQ(tracer.nextUnique(), 1);
  EXPECT_EQ(tracer.nextUnique(), 2);
  unsigned rtb = 0;
  // Point ids come from the same counter as nextUnique(), so the first one here is 3. Asking again
  // with the same variable returns that id instead of a new one.
  EXPECT_EQ(tracer.pointId(rtb), 3u);
  EXPECT_EQ(tracer.pointId(rtb), 3u);
}

}  // namespace
