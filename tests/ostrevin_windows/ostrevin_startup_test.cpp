// The real program under the private display, each run a process of its own
// with HOME in the test's directory and bounded in time: the start-up's exit
// statuses, the single-instance rule, the command line, and the two ways an
// idle program ends.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/CloseRequest.h"
#include "tests/ostrevin_windows/support/ProgramRun.h"
#include "tests/ostrevin_windows/support/XdoTool.h"
#include "tests/support/TestDir.h"

using ostrevin_window_test::ProgramRun;

namespace {

const std::string kTitle = "Varnholt Zephyrine Appliance data recovery utility";
const std::string kMainTitle = kTitle + " 3.9.0.02 (b03)";
constexpr int kLimit = 30;  // seconds a run may take to start or end

const std::string& Home() { return ostrevin_test::processDir(); }

std::vector<std::string> Program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {OSTREVIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A task file in HOME with `text`; its path.
std::string TaskFile(const std::string& name, const std::string& text) {
  const std::string path = Home() + "/" + name;
  TestDir::WriteFile(path, text);
  return path;
}

// Waits until `count` main windows are visible (or the run ended).
bool MainWindowsShown(size_t count, ProgramRun& run) {
  return run.waitWindows(kMainTitle, count, kLimit);
}

using ostrevin_window_test::clickBox;
using ostrevin_window_test::pressKeys;

}  // namespace

TEST(StartUp, WithoutAnExistingTaskFileItEndsWith4) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no -c", {}},
      {"-c naming a missing file", {"-c", Home() + "/missing.ini"}},
      {"-c naming a directory", {"-c", Home()}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run(Program(c.args), Home(), "run" + std::to_string(n++));
    EXPECT_EQ(run.waitExit(kLimit), 4) << run.err();
  }
}

// A task file that exists but cannot be read (root's, 0600, the program run
// by an ordinary user) ends the start-up with 4 after a box that says so,
// and is left as it was: never taken for an empty one and saved over.
TEST(StartUp, ATaskFileThatCannotBeReadEndsWith4AndIsKept) {
  ASSERT_EQ(chmod(Home().c_str(), 0755), 0);
  const std::string dir = Home() + "/ordinary user";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string text = "[Options]\nnoOfTasks=1\n[Task_01/Options]\nsrcDirectory=/data\n";
  const std::string tasks = dir + "/tasks.ini";
  TestDir::WriteFile(tasks, text);
  ASSERT_EQ(chmod(tasks.c_str(), 0600), 0);
  ProgramRun run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  OSTREVIN_BINARY, "-c", tasks},
                 dir, "run", {{"HOME", dir}, {"LSAN_OPTIONS", ProgramRun::leakOptionsIn(dir)}});
  bool answered = false;
  const int status = run.waitExit(kLimit, [&] {
    if (answered) return;
    answered = clickBox(ostrevin_window_test::findWindowsOf(run.pid()), "unreadable-task-file");
  });
  EXPECT_TRUE(answered) << "no box appeared";
  EXPECT_EQ(status, 4) << run.err();
  EXPECT_EQ(TestDir::ReadFile(tasks), text);
}

// The log file's name lies in a directory that exists, but it names a
// directory itself: the file cannot be opened, and the alert goes to the log
// writer, which has no file, so no box shows.
TEST(StartUp, ALogFileThatCannotBeOpenedEndsWith100) {
  const std::string logDir = Home() + "/logs";
  ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
  const std::string tasks = TaskFile("tasks.ini", "[Options]\nLogFileName=" + logDir + "\n");
  ProgramRun run(Program({"-c", tasks}), Home(), "run");
  EXPECT_EQ(run.waitExit(kLimit), 100) << run.err();
}

// Through the test build's seam the self test fails: its box shows (no log
// writer yet), and once it is answered the program ends with 1.
TEST(StartUp, AFailingSelfTestShowsItsAlertAndEndsWith1) {
  const std::string tasks = TaskFile("tasks.ini", "");
  ProgramRun run(Program({"-c", tasks}), Home(), "run", {{"OSTREVIN_TEST_BREAK_SHA1", "1"}});
  bool answered = false;
  const int status = run.waitExit(kLimit, [&] {
    if (answered) return;
    answered = clickBox(ostrevin_window_test::findWindowsOf(run.pid()), "self-test-alert");
  });
  EXPECT_TRUE(answered) << "no alert box appeared";
  EXPECT_EQ(status, 1) << run.err();
}

// A second instance of the same user and session ends with 255, its error in
// the toolkit's error box (closed here if one appears); a lock left by a
// process that has ended does not count.
TEST(SingleInstance, ASecondInstanceOfTheSameUserAndSessionEndsWith255) {
  const std::string tasks = TaskFile("tasks.ini", "");
  const struct {
    const char* what;
    std::vector<std::string> session;
  } cases[] = {{"without a session", {}}, {"with the same session", {"-s", "vol1"}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-c", tasks};
    args.insert(args.end(), c.session.begin(), c.session.end());
    ProgramRun first(Program(args), Home(), "first" + std::to_string(n));
    ASSERT_TRUE(MainWindowsShown(1, first)) << first.err();
    ProgramRun second(Program(args), Home(), "second" + std::to_string(n++));
    bool boxSeen = false;
    const int status = second.waitExit(kLimit, [&] {
      const std::vector<std::string> box = ostrevin_window_test::findWindows(kTitle + " Error");
      if (clickBox(box, boxSeen ? "" : "second-instance-error")) boxSeen = true;
    });
    EXPECT_EQ(status, 255) << second.err();
    EXPECT_TRUE(first.running());
  }
  // The check comes before the task file's: without -c the answer is 255 too.
  ProgramRun first(Program({"-c", tasks}), Home(), "first-again");
  ASSERT_TRUE(MainWindowsShown(1, first)) << first.err();
  ProgramRun noTaskFile(Program({}), Home(), "no-task-file");
  const int status = noTaskFile.waitExit(
      kLimit, [&] { clickBox(ostrevin_window_test::findWindows(kTitle + " Error")); });
  EXPECT_EQ(status, 255) << noTaskFile.err();
}

TEST(SingleInstance, DifferentSessionsOrAllowMultiSessionsLetTheSecondRun) {
  const std::string tasks = TaskFile("tasks.ini", "");
  const struct {
    const char* what;
    std::vector<std::string> firstArgs, secondArgs;
    ProgramRun::Environment environment;
  } cases[] = {
      {"sessions a and b", {"-s", "a"}, {"-s", "b"}, {}},
      {"ALLOWMULTISESSIONS set to the empty value", {}, {}, {{"ALLOWMULTISESSIONS", ""}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> firstArgs = {"-c", tasks}, secondArgs = {"-c", tasks};
    firstArgs.insert(firstArgs.end(), c.firstArgs.begin(), c.firstArgs.end());
    secondArgs.insert(secondArgs.end(), c.secondArgs.begin(), c.secondArgs.end());
    ProgramRun first(Program(firstArgs), Home(), "first" + std::to_string(n));
    ASSERT_TRUE(MainWindowsShown(1, first)) << first.err();
    // The lock: the title, "-", the login name and the session, in HOME.
    const std::string session = c.firstArgs.empty() ? "" : c.firstArgs[1];
    const std::string lock = Home() + "/" + kTitle + "-" + getpwuid(geteuid())->pw_name + session;
    EXPECT_EQ(TestDir::ReadFile(lock).find(std::to_string(first.pid())), 0u) << lock;
    ProgramRun second(Program(secondArgs), Home(), "second" + std::to_string(n++), c.environment);
    EXPECT_TRUE(MainWindowsShown(2, second)) << second.err();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
  }
}

// An option outside the table: the parser's usage goes to standard error and
// the program starts all the same, its title ending with the build version.
TEST(StartUp, AnUnknownOptionPrintsTheUsageAndTheProgramStarts) {
  const std::string tasks = TaskFile("tasks.ini", "");
  // The parser stops at the unknown option, keeping what came before it.
  ProgramRun run(Program({"-c", tasks, "-g", "-p", "-l", "--bogus"}), Home(), "run");
  ASSERT_TRUE(MainWindowsShown(1, run)) << run.err();
  const std::vector<std::string> ids = ostrevin_window_test::findWindows(kMainTitle);
  ASSERT_EQ(ids.size(), 1u);
  const std::string title = ostrevin_window_test::windowName(ids[0]);
  EXPECT_EQ(title.substr(title.size() - 15), " 3.9.0.02 (b03)") << title;
  const std::string err = run.err();
  EXPECT_NE(err.find("Usage: "), std::string::npos) << err;
  EXPECT_NE(err.find("config file, e.g. c:\tempconf.ini"), std::string::npos) << err;
  EXPECT_NE(err.find("Unknown long option 'bogus'"), std::string::npos) << err;
  EXPECT_EQ(run.out(), "");
}

// Idle, the close box saves the task file, with what the start-up changed in
// memory (the default log file name), and ends with 0 without a question.
TEST(Ending, ClosingWhileIdleSavesTheTaskFileAndEndsWith0) {
  const std::string tasks = TaskFile("tasks.ini", "[Options]\nnoOfThreads=2\n");
  ProgramRun run(Program({"-c", tasks, "-s", "vol1"}), Home(), "run");
  ASSERT_TRUE(MainWindowsShown(1, run)) << run.err();
  const std::vector<std::string> ids = ostrevin_window_test::findWindows(kMainTitle);
  ASSERT_FALSE(ids.empty());
  ASSERT_TRUE(ostrevin_window_test::requestClose(ids[0]));
  EXPECT_EQ(run.waitExit(kLimit), 0) << run.err();
  const std::string saved = TestDir::ReadFile(tasks);
  EXPECT_NE(saved.find("noOfThreads=2"), std::string::npos) << saved;
  const std::string logName =
      Home() + "/" + kTitle + "vol1_PID_" + std::to_string(run.pid()) + ".log";
  EXPECT_NE(saved.find("LogFileName=" + logName + "\n"), std::string::npos) << saved;
  EXPECT_EQ(TestDir::ReadFile(tasks + ".bkp"), "[Options]\nnoOfThreads=2\n");
}

// Exit (Ctrl+X) while idle ends with 0 and does not save the task file.
TEST(Ending, ExitWhileIdleEndsWith0AndLeavesTheTaskFile) {
  const std::string text = "[Options]\nnoOfThreads=2\n";
  const std::string tasks = TaskFile("tasks.ini", text);
  ProgramRun run(Program({"-c", tasks}), Home(), "run");
  ASSERT_TRUE(MainWindowsShown(1, run)) << run.err();
  const std::vector<std::string> ids = ostrevin_window_test::findWindows(kMainTitle);
  ASSERT_FALSE(ids.empty());
  ASSERT_TRUE(pressKeys(ids[0], "ctrl+x"));
  EXPECT_EQ(run.waitExit(kLimit), 0) << run.err();
  EXPECT_EQ(TestDir::ReadFile(tasks), text);
}
