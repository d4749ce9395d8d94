// The Windows desktop program OstrevinWin.exe end to end under wine, on the
// window tests' private display: HOME and TEMP (the engine's log directory)
// in the test's directory, kestrunw.exe in its start directory, containers
// from the builder (built from this side), names beyond ASCII among them. Its
// buttons are pressed and its boxes answered through the window system
// (window_press.exe, in wine beside it), since wine's controls are no X
// windows; its top-level windows are found by title on the display. Each run
// is checked on disk once the program has ended.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/CloseRequest.h"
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

namespace {

const std::string kMainTitle = "Varnholt Zephyrine Appliance data recovery utility 4.1.0.01 (b01)";
constexpr int kLimit = 60;      // seconds the program may take to start or to end
constexpr int kRunLimit = 600;  // seconds a whole run may take

const std::string& Home() { return ostrevin_test::processDir(); }

std::string Dir(const std::string& path) {
  const std::string full = Home() + "/" + path;
  std::filesystem::create_directories(full);
  return full;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The Windows form of a Linux path: wine shows the Linux root as drive Z:.
std::string WinPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// A Windows path as a value of the task file, whose reader takes a backslash
// as the start of an escape ("\t" a tab, "\\" one backslash), as the program
// itself writes them.
std::string InFile(const std::string& path) {
  std::string value;
  for (char c : WinPath(path)) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

const ProgramRun::Environment& WineEnvironment() {
  static const ProgramRun::Environment environment{
      {"WINEPREFIX", KESTRUNW_WINEPREFIX}, {"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
  return environment;
}

// window_press.exe with `args`: its exit code (0 done, 1 not there) and, in
// `out`, what it printed.
int Press(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"/usr/lib/wine/wine64", WINDOW_PRESS};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun press(argv, Home(), "press", WineEnvironment());
  const int code = press.waitExit(kLimit);
  if (out != nullptr) *out = press.out();
  return code;
}

// Containers, plain files and names beyond ASCII in three directories.
const std::vector<std::string> kTreeDirs = {"", "/d\xC3\xA9j\xC3\xA0",
                                            "/d\xC3\xA9j\xC3\xA0/\xE6\x95\xB0\xE6\x8D\xAE"};

ProgramTree BuildTree(const std::string& root, const std::string& tag, int count, size_t size) {
  return ostrevin_window_test::BuildContainers(root, kTreeDirs, tag + "\xC3\xBC", count, size);
}

ProgramTree PlainFiles(const std::string& root, const std::string& tag, int count) {
  return ostrevin_window_test::WritePlainFiles(root, kTreeDirs, tag, count);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program under wine over `tasks`, started through the launcher that
// sets TEMP, in a start directory that holds kestrunw.exe.
class RunningProgram {
 public:
  RunningProgram(const std::string& tasks, const std::vector<std::string>& switches) {
    const std::string startDir = Dir("start");
    const std::filesystem::path engine =
        std::filesystem::path(OSTREVINWIN_BINARY).parent_path() / "kestrunw.exe";
    std::filesystem::copy_file(engine, startDir + "/kestrunw.exe",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv{"/usr/lib/wine/wine64", KESTRUNW_LAUNCHER, WinPath(Home()),
                                  WinPath(OSTREVINWIN_BINARY)};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.insert(argv.end(), {"-c", WinPath(tasks)});
    m_run = std::make_unique<ProgramRun>(argv, startDir, "program", WineEnvironment());
  }

  bool shown() { return m_run->waitWindows(kMainTitle, 1, kLimit); }
  // Wine has user account control on and no workstation service, so the
  // start-up warns about both in its "WARNING" box, which is answered here.
  bool warned() {
    std::string texts;
    if (!answer("WARNING", "warning", &texts)) return false;
    EXPECT_TRUE(Has(texts, "Windows User Access Control (UAC) is enabled.")) << texts;
    EXPECT_TRUE(Has(texts, "SMB2")) << texts;
    return true;
  }
  bool press(const std::string& button) { return Press({"press", kMainTitle, button}) == 0; }
  bool enabled(const std::string& button) { return Press({"enabled", kMainTitle, button}) == 0; }
  // Waits for the box titled `title`, keeps a screenshot of it, answers it
  // and gives its texts.
  bool answer(const std::string& title, const std::string& shot, std::string* texts) {
    if (!WaitFor(*m_run, kRunLimit,
                 [&] { return !ostrevin_window_test::findWindows(title).empty(); })) {
      return false;
    }
    Pause(300);
    ostrevin_window_test::takeScreenshot(shot);
    if (Press({"answer", title}, texts) != 0) return false;
    return WaitFor(*m_run, kLimit,
                   [&] { return ostrevin_window_test::findWindows(title).empty(); });
  }
  // Closes the main window, which saves the task file and ends the program.
  int close() {
    const std::vector<std::string> ids = ostrevin_window_test::findWindows(kMainTitle);
    if (ids.empty() || !ostrevin_window_test::requestClose(ids[0])) return -3;
    return m_run->waitExit(kLimit);
  }
  ProgramRun& run() { return *m_run; }

 private:
  std::unique_ptr<ProgramRun> m_run;
};

const std::string kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// Two tasks: the higher one reverts into a destination tree of its own, the
// lower one in place, where one container is damaged. Start is pressed in the
// shown window; the report box is answered; closing the window saves the task
// file. The task file starts with a byte-order mark, which the program takes
// off (lines ended by CR LF) before its backup.
TEST(OstrevinWin, TwoTasksInPlaceAndIntoADestinationUnderWine) {
  const std::string inPlaceRoot = Dir("inplace");
  const std::string copyRoot = Dir("copysrc");
  const std::string dstRoot = Dir("copydst");
  const ProgramTree inPlace = BuildTree(inPlaceRoot, "p", 12, 20000);
  const ProgramTree copied = BuildTree(copyRoot, "c", 9, 30000);
  const ProgramTree inPlacePlain = PlainFiles(inPlaceRoot, "p", 3);
  const ProgramTree copyPlain = PlainFiles(copyRoot, "c", 3);
  const std::string damaged = inPlaceRoot + kTreeDirs[1] + "/damaged\xC3\xB8";
  ASSERT_TRUE(ostrevin_test::BuildContainer(
      Home() + "/damaged.plain", ostrevin_test::PlainData(200000, 8), damaged, "--damage data"));
  std::filesystem::remove(Home() + "/damaged.plain");
  const std::string damagedBytes = TestDir::ReadFile(damaged);
  const std::string log = Home() + "/run.log";
  const std::string tasks = Home() + "/tasks.ini";
  const std::string text = "[Options]\nnoOfTasks=2\nnoOfThreads=3\nLogFileName=" + InFile(log) +
                           "\n[Task_01/Options]\nsrcDirectory=" + InFile(inPlaceRoot) +
                           "\ndstDirectory=" + InFile(Dir("unused")) +
                           "\npriority=Low\ninPlace=1\nrecurseDirectories=1\n" +
                           "[Task_02/Options]\nsrcDirectory=" + InFile(copyRoot) +
                           "\ndstDirectory=" + InFile(dstRoot) +
                           "\npriority=High\nrecurseDirectories=1\n";
  TestDir::WriteFile(tasks, kByteOrderMark + text);

  RunningProgram program(tasks, {"-g"});
  ASSERT_TRUE(program.shown()) << program.run().err();
  ASSERT_TRUE(program.warned()) << program.run().err();
  std::string backup = TestDir::ReadFile(tasks + ".bkp");
  EXPECT_EQ(backup.rfind(kByteOrderMark, 0), std::string::npos);
  EXPECT_TRUE(Has(backup, "[Options]\r\nnoOfTasks=2\r\n")) << backup;
  Pause(500);
  ostrevin_window_test::takeScreenshot("started");
  ASSERT_TRUE(program.press("Start"));
  std::string report;
  ASSERT_TRUE(program.answer("Finished", "final-report", &report)) << program.run().err();
  EXPECT_TRUE(Has(report, "1")) << report;
  ASSERT_EQ(program.close(), 0) << program.run().err();

  EXPECT_EQ(Reverted(inPlaceRoot, inPlace), 12);
  EXPECT_EQ(Reverted(dstRoot, copied), 9);
  EXPECT_EQ(Reverted(inPlaceRoot, inPlacePlain), 3);
  EXPECT_EQ(Reverted(dstRoot, copyPlain), 3);
  EXPECT_EQ(Reverted(copyRoot, copyPlain), 3);
  EXPECT_EQ(TestDir::ReadFile(damaged), damagedBytes);
  EXPECT_EQ(FilesBelow(inPlaceRoot), 16);  // nothing left beside the files
  EXPECT_EQ(FilesBelow(dstRoot), 12);
  EXPECT_EQ(FilesBelow(copyRoot), 12);  // the sources of a copy stay
  const std::string stillContainer = TestDir::ReadFile(copyRoot + copied.names[0]);
  EXPECT_NE(stillContainer, copied.plains[0]);

  const std::string saved = TestDir::ReadFile(tasks);
  for (const char* task : {"Task_01", "Task_02"}) {
    SCOPED_TRACE(task);
    EXPECT_EQ(TaskFileSection(saved, std::string(task) + "/State"),
              std::vector<std::string>{"programState=Finished"})
        << saved;
    EXPECT_TRUE(Has(TaskFileSection(saved, std::string(task) + "/Options"), "priority=On Hold"));
  }
  EXPECT_TRUE(Has(TaskFileSection(saved, "Task_02/Statistics"), "totalNoOfFiles=12")) << saved;

  // The engine's own log in TEMP.
  const std::string engineLog = TestDir::ReadFile(Home() + "/Revert.log");
  EXPECT_TRUE(Has(engineLog, "Finish Revert utility process at ")) << engineLog;
  // The log file: CR LF line ends, the tasks in their order, the damaged
  // container reported.
  const std::string logged = TestDir::ReadFile(log);
  const std::vector<std::string> inOrder = {
      "Number of Threads: 3\r\n",
      "Number of Tasks: 2\r\n",
      "Task #: 2\r\n",
      " task 2 Task Started\r\n",
      " task 2 Task Finished with 0 Errors\r\n",
      "Task #: 1\r\n",
      " task 1 Task Started\r\n",
      " task 1 In place copy\r\n",
      "damaged\xC3\xB8",
      " task 1 Task Finished with 1 Errors\r\n",
  };
  size_t at = 0;
  for (const std::string& line : inOrder) {
    const size_t found = logged.find(line, at);
    ASSERT_NE(found, std::string::npos) << "not in order: " << line << logged;
    at = found + line.size();
  }
  EXPECT_TRUE(Has(logged, "Failed to uncompress file")) << logged;
}

// Stop in the middle of a run leaves the rest for Resume, which finishes it.
TEST(OstrevinWin, StopAndResumeInTheMiddleOfARunUnderWine) {
  constexpr int kFiles = 150;
  const std::string src = Dir("src");
  const std::string dst = Dir("dst");
  const ProgramTree tree = BuildTree(src, "c", kFiles, 20000);
  const std::string tasks = Home() + "/tasks.ini";
  TestDir::WriteFile(
      tasks, "[Options]\nnoOfTasks=1\nnoOfThreads=2\nLogFileName=" + InFile(Home() + "/run.log") +
                 "\n[Task_01/Options]\nsrcDirectory=" + InFile(src) +
                 "\ndstDirectory=" + InFile(dst) + "\npriority=High\nrecurseDirectories=1\n");
  RunningProgram program(tasks, {"-g"});
  ASSERT_TRUE(program.shown()) << program.run().err();
  ASSERT_TRUE(program.warned()) << program.run().err();
  ASSERT_TRUE(program.press("Start"));
  ASSERT_TRUE(WaitFor(program.run(), kRunLimit, [&] { return Reverted(dst, tree) > 0; }));
  ASSERT_TRUE(program.press("Stop"));
  std::string report;
  ASSERT_TRUE(program.answer("Aborted", "stopped", &report)) << program.run().err();
  const int whenStopped = Reverted(dst, tree);
  EXPECT_LT(whenStopped, kFiles);
  EXPECT_TRUE(program.enabled("Resume"));
  ASSERT_TRUE(program.press("Resume"));
  ASSERT_TRUE(program.answer("Finished", "resumed-report", &report)) << program.run().err();
  ASSERT_EQ(program.close(), 0) << program.run().err();
  EXPECT_EQ(Reverted(dst, tree), kFiles);
  EXPECT_EQ(FilesBelow(dst), kFiles);
  EXPECT_EQ(TaskFileSection(TestDir::ReadFile(tasks), "Task_01/State"),
            std::vector<std::string>{"programState=Finished"});
}

// Without -g the window stays hidden, the run starts at once and its end
// closes the program with 0.
TEST(OstrevinWin, WithoutGuiTheRunStartsAtOnceAndEndsTheProgram) {
  const std::string src = Dir("src");
  const std::string dst = Dir("dst");
  const ProgramTree tree = BuildTree(src, "c", 6, 20000);
  const std::string log = Home() + "/run.log";
  const std::string tasks = Home() + "/tasks.ini";
  TestDir::WriteFile(tasks, "[Options]\nnoOfTasks=1\nLogFileName=" + InFile(log) +
                                "\n[Task_01/Options]\nsrcDirectory=" + InFile(src) +
                                "\ndstDirectory=" + InFile(dst) +
                                "\npriority=High\nrecurseDirectories=1\n");
  RunningProgram program(tasks, {});
  ASSERT_TRUE(program.warned()) << program.run().err();
  EXPECT_TRUE(ostrevin_window_test::findWindows(kMainTitle).empty());
  ASSERT_EQ(program.run().waitExit(kRunLimit), 0) << program.run().err();
  EXPECT_EQ(Reverted(dst, tree), 6);
  const std::string logged = TestDir::ReadFile(log);
  EXPECT_TRUE(Has(logged, "Number of Threads: 10\r\n")) << logged;
  EXPECT_TRUE(Has(logged, " - All tasks finished successfully\r\n")) << logged;
  EXPECT_EQ(TaskFileSection(TestDir::ReadFile(tasks), "Task_01/State"),
            std::vector<std::string>{"programState=Finished"});
}
