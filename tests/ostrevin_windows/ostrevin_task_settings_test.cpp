// The task file's keys read into the working copy of a task, on parsed task
// files without a window: each key's default and reading rule, the lists,
// the log header's lines and the choice of the next task.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/fileconf.h>
#include <wx/mstream.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/TaskSettings.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

namespace {

// The stream only views the text's bytes, which is enough because wxFileConfig reads it to the end
// in its constructor and keeps nothing of it. The FileNameConv converter lets a byte that is not
// UTF-8 reach the settings and come back unchanged through B().
std::unique_ptr<wxFileConfig> Parse(const std::string& text) {
  wxMemoryInputStream in(text.data(), text.size());
  auto config = std::make_unique<wxFileConfig>(in, FileNameConv::get());
  // wxFileConfig expands environment variables in the values it reads unless told not to; with it
  // off, a path or pattern holding a "$" is compared as written.
  config->SetExpandEnvVars(false);
  return config;
}

// The task index counts from 0 while the groups count from 1, so the default 0 reads [Task_01].
// The parsed configuration is gone once load() returns; the checks see just what the settings took
// over.
TaskSettings Load(const std::string& text, int task = 0) {
  TaskSettings settings;
  settings.load(*Parse(text), task);
  return settings;
}

std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

// Closes each item with a bar instead of separating them, so an empty list ("") differs from a
// list holding one empty item ("|").
std::string Joined(const wxArrayString& list) {
  std::string all;
  for (const wxString& item : list) all += B(item) + "|";
  return all;
}

}  // namespace

// Every key absent: the defaults.
TEST(TaskSettings, AnEmptyTaskFileLoadsEveryDefault) {
  const TaskSettings s = Load("");
  // Without a stored count the top of the build's range is used, not 1.
  EXPECT_EQ(s.noOfThreads, ostrevin_test::threadRangeTop());
  EXPECT_EQ(s.thresholdErrors, 10);
  EXPECT_EQ(B(s.actionOnThresholdErrors), "Next Task");
  EXPECT_TRUE(s.lockFile);
  EXPECT_EQ(s.QuotaMB, 0u);
  EXPECT_EQ(s.QuotaHours, 0);
  EXPECT_EQ(B(s.timeranges), "");
  EXPECT_FALSE(s.inPlace);
  EXPECT_TRUE(s.copyAllFiles);
  EXPECT_FALSE(s.recurseDirectories);
  EXPECT_FALSE(s.copyAttributes);
  EXPECT_FALSE(s.verifyCopy);
  // The two absent disk limits load as values that differ from a stored 0: -1 for the percentage,
  // the largest 64-bit number for the megabytes.
  EXPECT_EQ(s.DiskFreeSpacePercent, -1);
  EXPECT_EQ(s.DiskFreeSpaceMB, UINT64_MAX);
  EXPECT_EQ(B(s.runStatus), "On Hold");
  EXPECT_EQ(Joined(s.DirsToIgnore), ".snapshot|~snapshot|");
  EXPECT_EQ(Joined(s.FilesToCopy), "");
  EXPECT_EQ(Joined(s.fileHistory), "");
  EXPECT_EQ(s.logCapMB, 0);
  EXPECT_EQ(s.currentTaskShown, 1u);
  EXPECT_EQ(s.counters.globalBytesCompressedProgress, 0u);
}

// One key at a time, each value against what it loads as.
TEST(TaskSettings, EachKeyFollowsItsReadingRule) {
  // Each getter turns its field into text, so numbers and flags fit one table and a row needs no
  // type of its own.
  struct Case {
    std::string text;
    std::function<std::string(const TaskSettings&)> got;
    std::string expected;
  };
  auto threads = [](const TaskSettings& s) { return std::to_string(s.noOfThreads); };
  // The range is the build's (1 to 3 on Linux, 1 to 10 on Windows).
  const std::string max = std::to_string(ostrevin_test::threadRangeTop());
  // One above the range is not cut back to some nearer value by a separate rule: like 0 and "abc"
  // it gives the default, which is the top. "2x" still counts as 2, because the leading digits are
  // read.
  const std::string beyond = std::to_string(ostrevin_test::threadRangeTop() + 1);
  auto threshold = [](const TaskSettings& s) { return std::to_string(s.thresholdErrors); };
  // Locking stays on for an empty value, "00" and "no"; in these rows just the exact text "0"
  // turns it off.
  auto locking = [](const TaskSettings& s) { return std::string(s.lockFile ? "on" : "off"); };
  // The boundary is 2^43 megabytes. 8796093022207 is one below it, and its byte count still fits a
  // signed 64-bit number; 8796093022208 times 2^20 would be 2^63, so it loads like an absent key.
  auto diskMB = [](const TaskSettings& s) { return std::to_string(s.DiskFreeSpaceMB); };
  auto quota = [](const TaskSettings& s) { return std::to_string(s.QuotaMB); };
  // The stored number is a code and not the cap itself: 16 loads as 1 and 48 as 10, while 8 leaves
  // the cap at 0.
  auto cap = [](const TaskSettings& s) { return std::to_string(s.logCapMB); };
  auto inPlace = [](const TaskSettings& s) { return std::string(s.inPlace ? "in place" : "copy"); };
  const Case cases[] = {
      {"[Options]\nnoOfThreads=2\n", threads, "2"},
      {"[Options]\nnoOfThreads=0\n", threads, max},
      {"[Options]\nnoOfThreads=" + beyond + "\n", threads, max},
      {"[Options]\nnoOfThreads=abc\n", threads, max},
      {"[Options]\nnoOfThreads=2x\n", threads, "2"},
      {"[Options]\nthresholdErrors=0\n", threshold, "10"},
      {"", threshold, "10"},
      {"[Options]\nthresholdErrors=5\n", threshold, "5"},
      {"[Options]\nlockfile=0\n", locking, "off"},
      {"[Options]\nlockfile=\n", locking, "on"},
      {"[Options]\nlockfile=1\n", locking, "on"},
      {"[Options]\nlockfile=00\n", locking, "on"},
      {"[Options]\nlockfile=no\n", locking, "on"},
      {"", diskMB, "18446744073709551615"},
      {"[Task_01/Options]\nDiskFreeSpaceMB=\n", diskMB, "18446744073709551615"},
      {"[Task_01/Options]\nDiskFreeSpaceMB=-1\n", diskMB, "18446744073709551615"},
      {"[Task_01/Options]\nDiskFreeSpaceMB=8796093022207\n", diskMB, "8796093022207"},
      {"[Task_01/Options]\nDiskFreeSpaceMB=8796093022208\n", diskMB, "18446744073709551615"},
      {"[Task_01/Options]\nDiskFreeSpaceMB=500\n", diskMB, "500"},
      {"[Options]\nQuotaMB=1234567890123\n", quota, "1234567890123"},
      {"[Options]\nQuotaMB=12x\n", quota, "12"},
      {"[State]\nExtendedLog=16\n", cap, "1"},
      {"[State]\nExtendedLog=48\n", cap, "10"},
      {"[State]\nExtendedLog=192\n", cap, "1024"},
      {"[State]\nExtendedLog=8\n", cap, "0"},
      {"[Task_01/Options]\nsrcDirectory=/s\n", inPlace, "copy"},
      {"[Task_01/Options]\ninPlace=1\n", inPlace, "in place"},
  };
  for (const Case& c : cases) {
    // The trace prints the row's task file, since a failed comparison alone would not tell which
    // key was read.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.got(Load(c.text)), c.expected);
  }
}

TEST(TaskSettings, TheTasksOwnKeysListsAndStatistics) {
  const std::string text =
      "[Options]\nnoOfTasks=2\n[State]\ncurrentTask=1\n"
      "[Statistics]\nglobalNoOfFiles=7\nglobalBytesCompressed=2048\nglobalStartDate=then\n"
      "[Task_02/Options]\nsrcDirectory=/src/n\xff\ndstDirectory=/dst\npriority=High\n"
      "copyAllFiles=0\nrecurseDirectories=1\nDiskFreeSpacePercent=12%\n"
      "[Task_02/Options/DirsToIgnore]\n1=b\n0=a\n"
      "[Task_02/Options/FilesToCopy]\n0=f1\n"
      "[Task_02/State]\nprogramState=Finished\n"
      "[Task_02/Statistics]\ntotalBytesRead=9\n"
      "[Task_02/Statistics/fileHistory]\n0=/src/a R\n1=/src/b F\n";
  std::unique_ptr<wxFileConfig> config = Parse(text);
  // Starts in another task's group to show that load(), asked for index 1, finds the keys of
  // Task_02 regardless of the current path and puts that path back.
  config->SetPath("/Task_01");
  TaskSettings s;
  s.load(*config, 1);
  EXPECT_EQ(B(config->GetPath()), "/Task_01") << "the current group was left elsewhere";
  EXPECT_EQ(B(s.srcDirectory), "/src/n\xff");
  EXPECT_EQ(B(s.dstDirectory), "/dst");
  EXPECT_FALSE(s.copyAllFiles);
  EXPECT_TRUE(s.recurseDirectories);
  // The stored text is "12%"; the sign after the digits is dropped.
  EXPECT_EQ(s.DiskFreeSpacePercent, 12);
  EXPECT_EQ(B(s.runStatus), "Finished");
  // The order in which the configuration holds the entries (by name).
  EXPECT_EQ(Joined(s.DirsToIgnore), "a|b|");
  EXPECT_EQ(Joined(s.FilesToCopy), "f1|");
  EXPECT_EQ(Joined(s.fileHistory), "/src/a R|/src/b F|");
  EXPECT_EQ(s.counters.totalBytesRead, 9u);
  // A progress counter starts at the stored total, so 9 bytes from earlier runs are counted on
  // from 9 and not from 0.
  EXPECT_EQ(s.counters.totalBytesReadProgress, 9u);
  EXPECT_EQ(s.counters.globalNoOfFiles, 7u);
  EXPECT_EQ(s.counters.globalBytesCompressedProgress, 2048u);
  // The stored currentTask=1 is an index from 0, shown as task 2.
  EXPECT_EQ(s.currentTaskShown, 2u);
  EXPECT_EQ(B(s.globalStartDate), "then");

  // An existing but empty skip list stays empty; loading creates no list.
  std::unique_ptr<wxFileConfig> empty = Parse("[Task_01/Options/DirsToIgnore]\n");
  // The built-in snapshot names come in when the group is missing, not when it is empty; otherwise
  // a list that had been cleared would fill up again.
  TaskSettings e;
  e.load(*empty, 0);
  EXPECT_EQ(Joined(e.DirsToIgnore), "");
  // wxFileConfig::SetPath creates the groups it is sent to, so reading a missing list by simply
  // entering it would leave an empty group behind.
  EXPECT_FALSE(empty->HasGroup("/Task_01/Statistics/fileHistory"));
  EXPECT_FALSE(empty->HasGroup("/Task_01/Options/FilesToCopy"));
}

TEST(TaskSettings, TheHeaderLinesOfTheProgramAndOfATask) {
  const std::string text =
      "[Options]\nappliances=10.0.0.1\nthrottles=10.0.0.1:5\ntimeranges=Mon 8-17\n"
      "policy=ext=dat\nQuotaHours=2\nQuotaMB=100\nthresholdErrors=4\n"
      "[Task_01/Options]\nsrcDirectory=/s\ndstDirectory=/d\npriority=Low\ncopyAttributes=1\n";
  std::unique_ptr<wxFileConfig> config = Parse(text);
  TaskSettings s;
  s.load(*config, 0);
  const std::string threads = std::to_string(ostrevin_test::threadRangeTop());
  // The task count comes from the argument: this file has no noOfTasks.
  EXPECT_EQ(B(s.programHeaderLines(3)),
            ostrevin_test::withLineEnds(
                "Action On ThresholdErrors:Next Task\nThreshold errors : 4\nNumber of Threads: " +
                threads +
                "\nNumber of Tasks: 3\nAppliances:10.0.0.1\nThrottles:10.0.0.1:5\n"
                "Time Range:Mon 8-17\nPolicy:ext=dat\nQuota hours: 2\nQuota MB:100\n"));
  // Lines whose value is empty or zero are left out, the task count included; the first three
  // appear regardless.
  EXPECT_EQ(B(Load("").programHeaderLines(0)),
            ostrevin_test::withLineEnds(
                "Action On ThresholdErrors:Next Task\nThreshold errors : 10\nNumber of Threads: " +
                threads + "\n"));
  // These lines show the file's text and not the loaded defaults: the absent copyAllFiles, which
  // loads as true, has an empty value here. InPlace is the exception and shows 0.
  EXPECT_EQ(B(TaskSettings::taskHeaderLines(*config, 0)),
            ostrevin_test::withLineEnds(
                "Task #: 1\nDestination Directory:/d\nSource Directory:/s\nInPlace:0\n"
                "Priority:Low\nCopy Attributes:1\nRecurse Directories:\nCopy All Files:\n"
                "Verify Copy:\nDiskFreeSpacePercent:\nDiskFreeSpaceMB:\n"));
}

// "High" before "Medium" before "Low", the lower number first; "Finished"
// is passed over and a priority of another spelling is never chosen.
TEST(TaskSettings, TheNextTaskToRunByPriority) {
  std::unique_ptr<wxFileConfig> config = Parse(
      "[Task_01/Options]\npriority=Low\n[Task_02/Options]\npriority=High\n"
      "[Task_03/Options]\npriority=High\n");
  std::string order;
  // Marking the chosen task Finished is what moves the search on; without that write the same task
  // would be returned forever. Tasks 2 and 3 are High and go by number, then comes task 1 with
  // Low, and a negative result ends the loop.
  for (int task; (task = TaskSettings::nextTaskToRun(*config, 3)) >= 0;) {
    order += std::to_string(task + 1);
    config->Write(TaskSettings::taskKey(task, "State/programState"), "Finished");
  }
  EXPECT_EQ(order, "231");

  std::unique_ptr<wxFileConfig> medium = Parse(
      "[Task_01/Options]\npriority=high\n[Task_02/Options]\npriority=On Hold\n"
      "[Task_03/Options]\npriority=Medium\n[Task_04/Options]\npriority=Medium\n");
  // Index 2 is Task_03: "high" in lower case and "On Hold" do not match, and of the two Medium
  // tasks the lower number wins.
  EXPECT_EQ(TaskSettings::nextTaskToRun(*medium, 4), 2);
  // The count bounds the search, so with 2 the waiting Task_03 is not considered.
  EXPECT_EQ(TaskSettings::nextTaskToRun(*medium, 2), -1);
  // A missing priority counts as "High".
  EXPECT_EQ(TaskSettings::nextTaskToRun(*Parse("[Task_01/State]\nprogramState=\n"), 1), 0);
  // A task without a stored state yields this marker, which the list control replaces with "Ready
  // to run".
  EXPECT_EQ(B(TaskSettings::taskState(*medium, 0)), "TASK_NEVER_RUN");
}
