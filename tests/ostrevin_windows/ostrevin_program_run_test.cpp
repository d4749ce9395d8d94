// Whole runs of the real program, each a process of its own under the
// private display with HOME and VOBRISK_TEMP in the test's directory, the
// real Kestrune in its start directory and containers from the builder,
// driven by real X input at the controls' places: a run of two tasks over a
// few hundred containers, Hide GUI during a run and Exit during a run, each
// checked on disk once the program has ended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ostrevin/Windows/MainFrame.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ProcessDirAsFound.h"
#include "tests/ostrevin_windows/support/CloseRequest.h"
#include "tests/ostrevin_windows/support/ControlPlaces.h"
#include "tests/ostrevin_windows/support/ProgramRun.h"
#include "tests/ostrevin_windows/support/ProgramTree.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/ostrevin_windows/support/XdoTool.h"
#include "tests/support/TestDir.h"

using ostrevin_window_test::FilesBelow;
using ostrevin_window_test::ProgramRun;
using ostrevin_window_test::ProgramTree;
using ostrevin_window_test::Reverted;
using ostrevin_window_test::TaskFileSection;
using ostrevin_window_test::WaitFor;

namespace {

const std::string kMainTitle = "Varnholt Zephyrine Appliance data recovery utility 3.9.0.02 (b03)";
constexpr int kLimit = 30;  // seconds a program may take to start or to end
// Seconds a whole run may take: below CTest's limit of a case, so that a run
// that never ends fails with what the screen and the log showed.
constexpr int kRunLimit = 240;
constexpr int kStartTries = 3;  // clicks of Start before a run is taken to be refused

const std::string& Home() { return ostrevin_test::processDir(); }

std::string Dir(const std::string& path) {
  const std::string full = Home() + "/" + path;
  mkdir(full.c_str(), 0755);
  return full;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const std::vector<std::string> kTreeDirs = {"", "/d1", "/d1/d2", "/d3"};

// `count` containers spread over `root` and three directories below it,
// built in one batch.
ProgramTree BuildTree(const std::string& root, const std::string& tag, int count, size_t size) {
  return ostrevin_window_test::BuildContainers(root, kTreeDirs, tag, count, size);
}

// `count` small plain files spread over the same directories.
ProgramTree PlainFiles(const std::string& root, const std::string& tag, int count) {
  return ostrevin_window_test::WritePlainFiles(root, kTreeDirs, tag, count);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program over `tasks`, started in a directory that holds Kestrune, its
// main window shown and its Start button clicked by real X input.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& tasks) {
    const std::string startDir = Dir("start");
    symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str());
    m_run = std::make_unique<ProgramRun>(std::vector<std::string>{OSTREVIN_BINARY, "-c", tasks},
                                         startDir, "program");
  }

  // Shows the page "Run and Statistics" and clicks Start, until `going`
  // says the run has begun. On a loaded machine a click can come before the
  // window has its final layout and miss; Start is disabled once a run goes,
  // so clicking it again cannot start a second one.
  bool start(const std::function<bool()>& going) {
    if (!m_run->waitWindows(kMainTitle, 1, kLimit)) return false;
    m_window = ostrevin_window_test::findWindows(kMainTitle).at(0);
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
      Pause(500);
      if (!m_places.clickTab(m_window, 1)) return false;
      Pause(500);
      if (!m_places.clickButton(m_window, ID_START)) return false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimit / 3);
      while (std::chrono::steady_clock::now() < deadline && m_run->running()) {
        if (going()) return true;
        Pause(50);
      }
    }
    ostrevin_window_test::takeScreenshot("start-refused");
    return going();
  }

  bool click(int id) { return m_places.clickButton(m_window, id); }
  ProgramRun& run() { return *m_run; }
  const std::string& window() const { return m_window; }

 private:
  ostrevin_window_test::ControlPlaces m_places;
  std::unique_ptr<ProgramRun> m_run;
  std::string m_window;
};

}  // namespace

// Two tasks of different priorities over a few hundred containers with
// three file threads: the higher one reverts into a destination of its own,
// the lower one in place. The run ends with its report; closing the window
// saves the task file.
TEST(ProgramRun, TwoTasksOverHundredsOfContainersAreRevertedAndTheirFilesSaved) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string inPlaceRoot = Dir("inplace");
  const std::string copyRoot = Dir("copysrc");
  const std::string dstRoot = Dir("copydst");
  const ProgramTree inPlace = BuildTree(inPlaceRoot, "p", 200, 20000);
  const ProgramTree copied = BuildTree(copyRoot, "c", 100, 30000);
  const ProgramTree inPlacePlain = PlainFiles(inPlaceRoot, "p", 6);
  const ProgramTree copyPlain = PlainFiles(copyRoot, "c", 6);
  const std::string log = Home() + "/run.log";
  const std::string tasks = Home() + "/tasks.ini";
  TestDir::WriteFile(tasks, "[Options]\nnoOfTasks=2\nnoOfThreads=3\nLogFileName=" + log +
                                "\n[Task_01/Options]\nsrcDirectory=" + inPlaceRoot +
                                "\ndstDirectory=" + Dir("unused") +
                                "\npriority=Low\ninPlace=1\nrecurseDirectories=1\n"
                                "[Task_02/Options]\nsrcDirectory=" +
                                copyRoot + "\ndstDirectory=" + dstRoot +
                                "\npriority=High\nrecurseDirectories=1\n");
  RunningProgram program(tasks);
  ASSERT_TRUE(program.start([&] {
    return Reverted(dstRoot, copied) > 0 || Has(TestDir::ReadFile(log), " Task Started\n");
  })) << program.run().err();
  ProgramRun& run = program.run();
  bool shotWhileRunning = false;
  std::vector<std::string> report;
  const bool reported = WaitFor(run, kRunLimit, [&] {
    if (!shotWhileRunning && Reverted(dstRoot, copied) > 0) {
      shotWhileRunning = !ostrevin_window_test::takeScreenshot("run-going").empty();
    }
    report = ostrevin_window_test::findWindows("Finished");
    return !report.empty();
  });
  if (!reported) ostrevin_window_test::takeScreenshot("no-report");
  ASSERT_TRUE(reported) << "reverted " << Reverted(dstRoot, copied) << " of 100 copied, "
                        << Reverted(inPlaceRoot, inPlace) << " of 200 in place; log:\n"
                        << TestDir::ReadFile(log) << run.err();
  EXPECT_TRUE(shotWhileRunning);
  // Once the report has been answered the window is idle again; closing it
  // saves the task file and ends the program.
  ASSERT_TRUE(ostrevin_window_test::clickBox(report, "final-report"));
  ASSERT_TRUE(
      WaitFor(run, kLimit, [] { return ostrevin_window_test::findWindows("Finished").empty(); }));
  ASSERT_TRUE(ostrevin_window_test::requestClose(program.window()));
  ASSERT_EQ(run.waitExit(kLimit), 0) << run.err();

  EXPECT_EQ(Reverted(inPlaceRoot, inPlace), 200);
  EXPECT_EQ(Reverted(dstRoot, copied), 100);
  EXPECT_EQ(Reverted(inPlaceRoot, inPlacePlain), 6);
  EXPECT_EQ(Reverted(copyRoot, copyPlain), 6);

  EXPECT_EQ(Reverted(dstRoot, copyPlain), 6);
  // No temporary or parking file is left in either tree.
  EXPECT_EQ(FilesBelow(inPlaceRoot), 206);
  EXPECT_EQ(FilesBelow(dstRoot), 106);

  const std::string saved = TestDir::ReadFile(tasks);
  for (const char* task : {"Task_01", "Task_02"}) {
    SCOPED_TRACE(task);
    EXPECT_EQ(TaskFileSection(saved, std::string(task) + "/State"),
              std::vector<std::string>{"programState=Finished"});
    EXPECT_TRUE(Has(TaskFileSection(saved, std::string(task) + "/Options"), "priority=On Hold"));
  }
  EXPECT_TRUE(Has(TaskFileSection(saved, "Statistics"), "globalNoOfFiles=306"));
  EXPECT_TRUE(Has(TaskFileSection(saved, "Task_01/Statistics"), "totalNoOfFiles=200"));
  EXPECT_TRUE(Has(TaskFileSection(saved, "Task_02/Statistics"), "totalNoOfFiles=106"));
  // Each task's resume entries: one finished file per file thread.
  for (const auto& [task, root] :
       {std::pair<std::string, std::string>{"Task_01", inPlaceRoot}, {"Task_02", copyRoot}}) {
    const std::vector<std::string> entries =
        TaskFileSection(saved, task + "/Statistics/fileHistory");
    ASSERT_EQ(entries.size(), 3u) << saved;
    for (size_t slot = 0; slot < 3; ++slot) {
      const std::string& entry = entries[slot];
      EXPECT_EQ(entry.rfind(std::to_string(slot) + "=" + root + "/", 0), 0u) << entry;
      EXPECT_EQ(entry.substr(entry.size() - 2), " F") << entry;
    }
  }

  // The engines' own log in VOBRISK_TEMP, and no transfer file left there.
  const std::string engineLog = TestDir::ReadFile(Home() + "/Revert.log");
  EXPECT_TRUE(Has(engineLog, "Finish Revert utility process at ")) << engineLog;
  for (const auto& entry : std::filesystem::directory_iterator(Home())) {
    EXPECT_NE(entry.path().filename().string().rfind("rev_threadno_", 0), 0u) << entry.path();
  }
  const std::string logged = TestDir::ReadFile(log);
  const std::vector<std::string> inOrder = {
      " -=-  PID : " + std::to_string(run.pid()) + "\n",
      "Number of Threads: 3\n",
      "Number of Tasks: 2\n",
      "Task #: 2\n",
      "InPlace:0\n",
      " task 2 Task Started\n",
      " task 2 destination directory: " + dstRoot + "\n",
      " task 2 Total number of files: 106\n",
      " task 2 Task Finished with 0 Errors\n",
      "Task #: 1\n",
      "InPlace:1\n",
      " task 1 Task Started\n",
      " task 1 In place copy\n",
      " task 1 Total number of files: 200\n",
      " task 1 Task Finished with 0 Errors\n",
  };
  size_t at = 0;
  for (const std::string& line : inOrder) {
    const size_t found = logged.find(line, at);
    ASSERT_NE(found, std::string::npos) << "not in order: " << line << logged;
    at = found + line.size();
  }
}

namespace {

// One copying task over `src` into `dst`, its log file `log`.
std::string CopyTask(const std::string& src, const std::string& dst, const std::string& log,
                     int threads) {
  const std::string tasks = Home() + "/tasks.ini";
  TestDir::WriteFile(tasks,
                     "[Options]\nnoOfTasks=1\nnoOfThreads=" + std::to_string(threads) +
                         "\nLogFileName=" + log + "\n[Task_01/Options]\nsrcDirectory=" + src +
                         "\ndstDirectory=" + dst + "\npriority=High\nrecurseDirectories=1\n");
  return tasks;
}

}  // namespace

// Hide GUI during a run: the run goes on unseen, its report goes to the log
// file, and at its end the window closes, which saves the task file and ends
// the program with 0.
TEST(ProgramRun, HideGuiDuringARunLogsTheReportAndEndsTheProgramWith0) {
  const ostrevin_test::ProcessDirAsFound leaves;
  // Enough files that the run is still going when the click has been handled,
  // also in a slow (sanitized, loaded) build; a run that ended first would
  // show its report box instead, which nobody here answers.
  constexpr int kFiles = 400;
  const std::string src = Dir("src");
  const std::string dst = Dir("dst");
  const ProgramTree tree = BuildTree(src, "c", kFiles, 20000);
  const std::string log = Home() + "/run.log";
  const std::string tasks = CopyTask(src, dst, log, 2);
  RunningProgram program(tasks);
  ASSERT_TRUE(program.start([&] { return Reverted(dst, tree) > 0; })) << program.run().err();
  ProgramRun& run = program.run();
  ASSERT_TRUE(program.click(ID_HIDE));
  const bool hidden =
      WaitFor(run, kLimit, [] { return ostrevin_window_test::findWindows(kMainTitle).empty(); });
  const int revertedWhenHidden = Reverted(dst, tree);
  // No screenshot of this: with no window manager, the screen keeps the
  // pixels of a window that is no longer mapped.
  ASSERT_TRUE(hidden);
  ASSERT_LT(revertedWhenHidden, kFiles);
  EXPECT_EQ(run.waitExit(kRunLimit / 2), 0) << run.err();
  EXPECT_EQ(Reverted(dst, tree), kFiles);
  const std::string logged = TestDir::ReadFile(log);
  EXPECT_TRUE(Has(logged, " - All tasks finished successfully\n")) << logged;
  EXPECT_TRUE(Has(logged, " - Session Ended\n")) << logged;
  const std::string saved = TestDir::ReadFile(tasks);
  EXPECT_EQ(TaskFileSection(saved, "Task_01/State"),
            std::vector<std::string>{"programState=Finished"});
  EXPECT_TRUE(Has(TaskFileSection(saved, "Task_01/Options"), "priority=On Hold")) << saved;
  EXPECT_TRUE(
      Has(TaskFileSection(saved, "Task_01/Statistics"), "totalNoOfFiles=" + std::to_string(kFiles)))
      << saved;
}

// Exit during a run, confirmed: the run is stopped, no report is given, the
// program ends with 0 once the run has ended, and the task file on disk is
// the timer's save at the run's start, not the run's final state.
TEST(ProgramRun, ExitDuringARunEndsWith0WithoutAReportAndKeepsTheLastTimerSave) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string src = Dir("src");
  const std::string dst = Dir("dst");
  const ProgramTree tree = BuildTree(src, "c", 300, 20000);
  const std::string log = Home() + "/run.log";
  const std::string tasks = CopyTask(src, dst, log, 1);
  const std::string before = TestDir::ReadFile(tasks);
  RunningProgram program(tasks);
  ASSERT_TRUE(program.start([&] { return Reverted(dst, tree) > 0; })) << program.run().err();
  ProgramRun& run = program.run();
  const std::string atStart = TestDir::ReadFile(tasks);
  ASSERT_TRUE(ostrevin_window_test::pressKeys(program.window(), "ctrl+x"));
  std::vector<std::string> question;
  ASSERT_TRUE(WaitFor(run, kLimit, [&] {
    question = ostrevin_window_test::findWindows("Abort");
    return !question.empty();
  }));
  Pause(300);
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("exit-question").empty());
  ASSERT_TRUE(ostrevin_window_test::pressKeys(question[0], "Return"));
  EXPECT_EQ(run.waitExit(kLimit), 0) << run.err();
  // The start's save holds the task's pristine state; nothing later reached
  // the disk.
  EXPECT_NE(atStart, before);
  EXPECT_EQ(TaskFileSection(atStart, "Task_01/State"), std::vector<std::string>{"programState="});
  EXPECT_EQ(TestDir::ReadFile(tasks), atStart);
  // The files reverted before the stop are whole, and nothing else is left.
  const int reverted = Reverted(dst, tree);
  EXPECT_LT(reverted, 300);
  EXPECT_EQ(FilesBelow(dst), reverted);
  const std::string logged = TestDir::ReadFile(log);
  EXPECT_FALSE(Has(logged, "The task was aborted")) << logged;
  EXPECT_FALSE(Has(logged, "All tasks finished")) << logged;
}
