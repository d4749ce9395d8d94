// The state write and the fresh-start reset over a task file in memory, at
// moments the test chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/fileconf.h>
#include <wx/sstream.h>
#include <wx/textfile.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/LocalTime.h"
#include "Ostrevin/Windows/TaskStateWrite.h"
#include "tests/ostrevin/support/ConfigText.h"

namespace {

using ostrevin_test::configEntries;
using ostrevin_test::configOf;
using ostrevin_test::configValue;

std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

// The key names of section `header` as a save writes them, in file order.
std::vector<std::string> KeyOrder(wxFileConfig& config, const std::string& header) {
  wxStringOutputStream out;
  config.Save(out);
  const std::string text = B(out.GetString());
  // The file's lines end in the system's line end: LF, or CR LF on Windows.
  const std::string eol = B(wxTextFile::GetEOL());
  std::vector<std::string> keys;
  size_t at = text.find(eol + header + eol);
  if (at == std::string::npos) return keys;
  at += header.size() + 2 * eol.size();
  while (at < text.size() && text[at] != '[') {
    const size_t end = text.find(eol, at);
    const std::string line = text.substr(at, end - at);
    keys.push_back(line.substr(0, line.find('=')));
    at = end + eol.size();
  }
  return keys;
}

wxArrayString Slots(const std::vector<std::string>& entries) {
  wxArrayString slots;
  for (const std::string& entry : entries) slots.Add(entry);
  return slots;
}

constexpr time_t kNow = 1800000000;

// Task 2 running with three slots, its counters and the run's.
TaskStateWrite::Snapshot Running() {
  TaskStateWrite::Snapshot snapshot;
  snapshot.currentTask = 1;
  snapshot.runStatus = "Running";
  snapshot.noOfThreads = 3;
  snapshot.counters.totalNoOfFiles = 4;
  snapshot.counters.totalBytesRead = 4000;
  snapshot.counters.totalBytesCompressed = 1000;
  snapshot.counters.globalNoOfFiles = 9;
  snapshot.counters.globalBytesRead = 9000;
  snapshot.counters.globalBytesCompressed = 3000;
  snapshot.counters.globalElapsedTimeOffset = 2500;
  snapshot.watchMillis = 1500;
  snapshot.elapsedLine = "00:00:04";
  snapshot.logFileName = "/logs/run.log";
  return snapshot;
}

const char* const kTaskFile =
    "[State]\ncurrentTask=7\n[Task_01/Statistics]\ntotalNoOfFiles=11\n"
    "[Task_02/Statistics]\nold=1\n[Task_02/Statistics/fileHistory]\n5=/src/old R\n";

}  // namespace

// Everything a write of a running task puts down, in its order; the task's
// Statistics are replaced whole and the other task's kept.
TEST(StateWrite, AForcedWriteRecordsTheRunAndTheCurrentTask) {
  auto config = configOf(kTaskFile);
  RunState state;
  state.taskStartDate = wxDateTime(time_t(kNow - 60));
  state.slotFiles = Slots({"/src/a", "/src/b", "/src/c"});
  state.slotHistory = Slots({"/src/a R", "/src/b F", "/src/c R"});
  ASSERT_TRUE(TaskStateWrite::write(*config, state, Running(), true, kNow));

  const std::string now = B(LocalTime::text(kNow));
  EXPECT_EQ(configEntries(*config, "/Statistics"),
            (std::vector<std::string>{"globalBytesCompressed=3000", "globalBytesRead=9000",
                                      "globalElapsedTime=00:00:04", "globalElapsedTimeOffset=4000",
                                      "globalEndDate=" + now, "globalNoOfFiles=9",
                                      "globalStartDate=" + now}));
  EXPECT_EQ(configValue(*config, "/Options/LogFileName"), "/logs/run.log");
  EXPECT_EQ(configValue(*config, "/State/currentTask"), "1");
  EXPECT_EQ(configEntries(*config, "/Task_02/Statistics"),
            (std::vector<std::string>{
                "elapsedTime=00:00:04", "elapsedTimeOffset=4000", "endDate=" + now,
                "startDate=" + B(LocalTime::text(kNow - 60)), "totalBytesCompressed=1000",
                "totalBytesRead=4000", "totalNoOfFiles=4"}));
  // The file keeps the keys in the order they were written.
  EXPECT_EQ(KeyOrder(*config, "[Task_02/Statistics]"),
            (std::vector<std::string>{"elapsedTimeOffset", "startDate", "endDate", "elapsedTime",
                                      "totalBytesCompressed", "totalNoOfFiles", "totalBytesRead"}));
  EXPECT_EQ(configValue(*config, "/Task_02/State/programState"), "Running");
  EXPECT_EQ(configEntries(*config, "/Task_02/Statistics/Files"),
            (std::vector<std::string>{"0=/src/a", "1=/src/b", "2=/src/c"}));
  EXPECT_EQ(configEntries(*config, "/Task_02/Statistics/fileHistory"),
            (std::vector<std::string>{"0=/src/a R", "1=/src/b F", "2=/src/c R"}));
  EXPECT_EQ(configValue(*config, "/Task_01/Statistics/totalNoOfFiles"), "11");
  EXPECT_EQ(state.lastStateWrite, kNow);
  EXPECT_EQ(B(LocalTime::text(state.globalStartTime.GetTicks())), now);
}

// Unforced writes keep 30 s apart (a clock set back counts as too soon); a
// forced one writes whatever the time.
TEST(StateWrite, UnforcedWritesWaitThirtySeconds) {
  auto config = configOf("");
  RunState state;
  TaskStateWrite::Snapshot snapshot = Running();
  ASSERT_TRUE(TaskStateWrite::write(*config, state, snapshot, false, kNow));
  snapshot.counters.globalNoOfFiles = 10;
  snapshot.counters.totalNoOfFiles = 5;
  EXPECT_FALSE(TaskStateWrite::write(*config, state, snapshot, false, kNow + 10));
  EXPECT_FALSE(TaskStateWrite::write(*config, state, snapshot, false, kNow - 100));
  EXPECT_EQ(configValue(*config, "/Statistics/globalNoOfFiles"), "9");
  EXPECT_EQ(configValue(*config, "/Task_02/Statistics/totalNoOfFiles"), "4");
  EXPECT_EQ(state.lastStateWrite, kNow);

  ASSERT_TRUE(TaskStateWrite::write(*config, state, snapshot, true, kNow + 10));
  EXPECT_EQ(configValue(*config, "/Statistics/globalNoOfFiles"), "10");
  EXPECT_EQ(configValue(*config, "/Task_02/Statistics/totalNoOfFiles"), "5");
  EXPECT_EQ(configValue(*config, "/Statistics/globalEndDate"), B(LocalTime::text(kNow + 10)));
  EXPECT_TRUE(TaskStateWrite::write(*config, state, snapshot, false, kNow + 40));
}

// Empty slots use no number; only the first noOfThreads slots give resume
// entries, while every slot's file is listed.
TEST(StateWrite, TheListsSkipEmptySlotsAndTheResumeEntriesStopAtTheThreadCount) {
  const struct {
    const char* what;
    int threads;
    std::vector<std::string> files, history;
    std::vector<std::string> filesWritten, historyWritten;
  } cases[] = {
      {"slot 1 empty",
       3,
       {"/a", "", "/c"},
       {"/a R", "", "/c F"},
       {"0=/a", "1=/c"},
       {"0=/a R", "1=/c F"}},
      {"more slots than threads",
       2,
       {"/a", "/b", "/c"},
       {"/a R", "/b R", "/c R"},
       {"0=/a", "1=/b", "2=/c"},
       {"0=/a R", "1=/b R"}},
      {"nothing given yet", 3, {"", "", ""}, {"", "", ""}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = configOf(kTaskFile);
    RunState state;
    state.slotFiles = Slots(c.files);
    state.slotHistory = Slots(c.history);
    TaskStateWrite::Snapshot snapshot = Running();
    snapshot.noOfThreads = c.threads;
    ASSERT_TRUE(TaskStateWrite::write(*config, state, snapshot, true, kNow));
    EXPECT_EQ(configEntries(*config, "/Task_02/Statistics/Files"), c.filesWritten);
    EXPECT_EQ(configEntries(*config, "/Task_02/Statistics/fileHistory"), c.historyWritten);
  }
}

// The run's time is the stopwatch plus the earlier runs' offset, the same
// number for the task and the run, in 64 bits past 24.8 days.
TEST(StateWrite, TheElapsedOffsetsAreEqualAndDoNotWrap) {
  const int64_t thirtyDays = int64_t(30) * 24 * 3600 * 1000;
  auto config = configOf("");
  RunState state;
  TaskStateWrite::Snapshot snapshot = Running();
  snapshot.watchMillis = thirtyDays;
  ASSERT_TRUE(TaskStateWrite::write(*config, state, snapshot, true, kNow));
  const std::string expected = std::to_string(thirtyDays + 2500);
  EXPECT_EQ(configValue(*config, "/Statistics/globalElapsedTimeOffset"), expected);
  EXPECT_EQ(configValue(*config, "/Task_02/Statistics/elapsedTimeOffset"), expected);
}

// Without a current task only the run's keys and the log file name are
// written; the slots go nowhere and "/State/currentTask" stays.
TEST(StateWrite, WithoutACurrentTaskOnlyTheRunsKeysAreWritten) {
  auto config = configOf(kTaskFile);
  RunState state;
  state.slotFiles = Slots({"/a"});
  state.slotHistory = Slots({"/a R"});
  TaskStateWrite::Snapshot snapshot = Running();
  snapshot.currentTask = -1;
  ASSERT_TRUE(TaskStateWrite::write(*config, state, snapshot, true, kNow));
  EXPECT_EQ(configEntries(*config, "/Statistics").size(), 7u);
  EXPECT_EQ(configValue(*config, "/Options/LogFileName"), "/logs/run.log");
  EXPECT_EQ(configValue(*config, "/State/currentTask"), "7");
  EXPECT_FALSE(config->HasGroup("/Task_00"));
  EXPECT_EQ(configEntries(*config, "/Task_02/Statistics"), std::vector<std::string>{"old=1"});
  EXPECT_EQ(configEntries(*config, "/Task_02/Statistics/fileHistory"),
            std::vector<std::string>{"5=/src/old R"});
  EXPECT_TRUE(state.taskStartDate.IsValid());
}

// A fresh start: every task not on hold loses its state and statistics, the
// run's statistics go, and the current task is the first.
TEST(StateReset, TasksOnHoldKeepTheirStateAndTheOthersStartAgain) {
  auto config = configOf(
      "[State]\ncurrentTask=2\n[Statistics]\nglobalNoOfFiles=9\n"
      "[Task_01/State]\nprogramState=Finished\n[Task_01/Statistics]\ntotalNoOfFiles=3\n"
      "[Task_01/Statistics/fileHistory]\n0=/a F\n"
      "[Task_02/Options]\npriority=On Hold\n[Task_02/State]\nprogramState=Finished\n"
      "[Task_02/Statistics]\ntotalNoOfFiles=5\n"
      "[Task_03/Options]\npriority=Low\n[Task_03/State]\nprogramState=Aborted\n"
      "[Task_03/Statistics]\ntotalNoOfFiles=7\n");
  TaskStateWrite::resetToPristine(*config, 3);
  EXPECT_EQ(configValue(*config, "/Task_01/State/programState"), "");
  EXPECT_FALSE(config->HasGroup("/Task_01/Statistics"));
  EXPECT_EQ(configValue(*config, "/Task_02/State/programState"), "Finished");
  EXPECT_EQ(configValue(*config, "/Task_02/Statistics/totalNoOfFiles"), "5");
  EXPECT_EQ(configValue(*config, "/Task_03/State/programState"), "");
  EXPECT_FALSE(config->HasGroup("/Task_03/Statistics"));
  EXPECT_FALSE(config->HasGroup("/Statistics"));
  EXPECT_EQ(configValue(*config, "/State/currentTask"), "0");
}
