// One engine run per file, with fake engines in the start directory
// (StartDirEngine: a shell script named Kestrune on Linux, the stand-in
// kestrunw.exe on Windows) that record their arguments and their transfer
// file and then do what a test asks (exit with a code, wait, run on, write a
// lot). The main thread plays the main window: a RecordingHandler that starts
// every 516 through the EngineLauncher. HOME and the start directory hold a
// blank. The cases that end engines with POSIX signals are in
// ostrevin_engine_signals_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/utils.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/EngineLaunchTest.h"
#include "tests/ostrevin/support/FileThread.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::runUntil;
using ostrevin_test::SleepLog;
using ostrevin_test::windowsBuild;

using EngineLaunch = EngineLaunchTest;

std::string BytesOf(const wxString& path) { return FileNameConv::toBytes(path); }

// The slot's process handle closed, as if the system had given none.
void DropHandle(int slot) {
  const int handle = processInfo[slot].takeHandle();
  if (handle >= 0) close(handle);
}

// Whatever code the engine ends with comes back unchanged (132 too: turning
// it into 123 is the caller's); only 123 sends the final progress, and every
// run leaves the slot idle and no transfer file behind.
TEST_F(EngineLaunch, EveryExitCodeComesBackUnchanged) {
  FrozenClock clock;
  size_t progress = 0;
  for (const int code : {0, 1, 99, 123, 124, 125, 127, 128, 129, 130, 131, 132}) {
    SCOPED_TRACE(code);
    Fake(EngineSteps().exitWith(code));
    FileThread file(0, source, target);
    file.start();
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), code);
    ExpectSlotIdle(0);
    EXPECT_FALSE(Exists(TransferPath(0)));
    EXPECT_EQ(Recorded("transfer"), BytesOf(source) + "\n" + BytesOf(target) + "\n");
    const size_t now = Records(WORKER_FILE_PROGRESS).size();
    EXPECT_EQ(now - progress, code == 123 ? 1u : 0u);
    progress = now;
  }
}

// The toolkit's codes as they come for exit codes and signals: what lies below
// every signal is an exit code from 128 up; signals keep their negative number.
TEST(EngineExitCode, TheToolkitsSignedByteIsUndone) {
  const int rows[][2] = {{0, 0},     {123, 123}, {127, 127}, {-128, 128}, {-124, 132},
                         {-65, 191}, {-64, -64}, {-9, -9},   {-15, -15},  {-1, -1}};
  for (const auto& row : rows) EXPECT_EQ(EngineLauncher::exitCodeOf(row[0]), row[1]) << row[0];
}

// The list posted with 516 grows with "-s " and "-P "; the Linux engine itself
// is always given exactly "-f" and the transfer file's path, the Windows one
// entry 3 after them on its command line.
TEST_F(EngineLaunch, OnlyDashFAndTheTransferFileReachTheEngine) {
  struct Row {
    bool scan, upgradePriv;
    std::vector<std::string> extra;
  };
  const Row rows[] = {{false, true, {}},
                      {true, true, {"-s "}},
                      {false, false, {"-P "}},
                      {true, false, {"-s ", "-P "}}};
  Fake(EngineSteps().exitWith(7));
  size_t starts = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.scan << row.upgradePriv);
    FileThread file(0, source, row.scan ? wxString() : target);
    file.start(row.scan, row.upgradePriv);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), 7);

    const std::vector<const WorkerEvent*> posted = Records(WORKER_START_ENGINE);
    ASSERT_EQ(posted.size(), ++starts);
    const WorkerEvent& start = *posted.back();
    std::vector<std::string> list;
    for (int i = 0; i < start.argCount; ++i)
      list.push_back(RecordingHandler::bytes(start.args[i].text, start.args[i].length));
    std::vector<std::string> expected = {EngineName(), "-f ", TransferPath(0)};
    expected.insert(expected.end(), row.extra.begin(), row.extra.end());
    EXPECT_EQ(list, expected);
    EXPECT_EQ(start.slot, 0);

    std::vector<std::string> reaching = {"-f", TransferPath(0)};
    if (windowsBuild() && !row.extra.empty()) reaching.push_back(row.extra[0].substr(0, 2));
    EXPECT_EQ(RecordedArgs(), reaching);
    EXPECT_EQ(Recorded("transfer"),
              BytesOf(source) + "\n" + (row.scan ? std::string() : BytesOf(target)) + "\n");
  }
}

// The process object of slot 7 reports its end with id 10607, and that end
// fills slot 7.
TEST_F(EngineLaunch, Slot7HasProcessId10607) {
  std::vector<int> ends;
  window.Bind(wxEVT_END_PROCESS, [&](wxProcessEvent& event) {
    ends.push_back(event.GetId());
    event.Skip();  // on to the launcher, bound before
  });
  Fake(EngineSteps().touch("ready").waitFor("go").exitWith(77));
  FileThread file(7, source, target);
  file.start();
  ASSERT_TRUE(WaitForRecord("ready"));
  EXPECT_NE(launcher.processOf(7), nullptr);
  EXPECT_EQ(processInfo[7].state.load(), PROCESS_RUNNING);
  EXPECT_GT(processInfo[7].pid.load(), 0);
  // Windows gives no process descriptor (the slot's handle stays -1).
  EXPECT_EQ(processInfo[7].handle.load() >= 0, !windowsBuild());
  for (const int other : {0, 6, 8}) EXPECT_EQ(processInfo[other].state.load(), PROCESS_IDLE);
  TestDir::WriteFile(recordDir + "/go", "");
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 77);
  EXPECT_EQ(ends, std::vector<int>{10607});
  EXPECT_EQ(launcher.processOf(7), nullptr);
  ExpectSlotIdle(7);
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"-f", TransferPath(7)}));
}

// The stop flag ends a running engine with SIGTERM, through the process
// handle or, without one, through the process id. On Windows the system ends
// it and its children at once (the toolkit's hard kill), and the code is -1.
TEST_F(EngineLaunch, AbortSendsSigtermToTheEngine) {
  for (const bool withHandle : {true, false}) {
    SCOPED_TRACE(withHandle);
    Fake(EngineSteps().touch("ready").runFor(30));
    std::remove((recordDir + "/ready").c_str());
    FileThread file(0, source, target);
    file.start();
    ASSERT_TRUE(WaitForRecord("ready"));
    if (!withHandle) DropHandle(0);
    file.abort.store(true);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), windowsBuild() ? -1 : -SIGTERM);
    ExpectSlotIdle(0);
  }
}

// Before the window has started the engine the slot has no process id (0,
// which kill() would take for the whole process group): nothing is signalled
// and the engine, started later, runs to its end.
TEST_F(EngineLaunch, AbortBeforeTheStartSignalsNothing) {
  ManualClock clock;
  Fake(EngineSteps().exitWith(9));
  FileThread file(0, source, target);
  file.abort.store(true);
  file.start();
  while (clock.sleeps() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(processInfo[0].pid.load(), 0);
  file.abort.store(false);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 9);
}

// Once the window has recorded the end, the engine is gone and its id may
// name another process: the abort signals nothing, with or without a handle,
// so the file thread returns without another wait.
TEST_F(EngineLaunch, AbortAfterTheEndSignalsNothing) {
  for (const bool withHandle : {true, false}) {
    SCOPED_TRACE(withHandle);
    ManualClock clock;
    SleepLog log(clock);
    log.hold(true);
    Fake(EngineSteps().exitWith(5));
    FileThread file(0, source, target);
    file.start();
    // The engine starts only once the file thread is held in its first poll.
    while (log.sleeps().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(runUntil([] { return processInfo[0].state.load() == PROCESS_ENDED; }));
    if (!withHandle) DropHandle(0);
    file.abort.store(true);
    const size_t sleeps = log.sleeps().size();
    log.hold(false);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), 5);
    EXPECT_EQ(log.sleeps().size(), sleeps);
    ExpectSlotIdle(0);
  }
}

// The file thread goes on as soon as the window has recorded its engine's
// end: with the waits held, no wait runs out, no time passes and no sleep is
// taken, for an engine that ends while the file thread waits, for one that
// ends at once and for a start that fails.
TEST_F(EngineLaunch, TheRecordedEndWakesTheFileThread) {
  class FailingLauncher : public EngineLauncher {
   public:
    using EngineLauncher::EngineLauncher;

   protected:
    long execute(const char* const*, wxProcess*) override { return 0; }
  };
  ManualClock clock;
  clock.holdWaits();
  const int64_t start = clock.now();
  Fake(EngineSteps().touch("ready").waitFor("go").exitWith(5));
  {
    FileThread file(0, source, target);
    file.start();
    ASSERT_TRUE(WaitForRecord("ready"));
    TestDir::WriteFile(recordDir + "/go", "");
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), 5);
  }
  Fake(EngineSteps().exitWith(6));
  {
    FileThread file(1, source, target);
    file.start();
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), 6);
  }
  {
    // Bound to the window only now, so the ends above reached the launcher
    // that started those engines.
    FailingLauncher failing(window, PathOf(startDir));
    window.startEnginesWith(&failing);
    FileThread file(2, source, target);
    file.start();
    const bool finished = file.finish();
    window.startEnginesWith(&launcher);
    ASSERT_TRUE(finished);
    EXPECT_EQ(file.code(), ENGINE_NOT_STARTED);
  }
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.sleeps(), 0);
}

// Megabytes on both outputs, far beyond what a pipe holds, are read and
// dropped while the engine runs, so it ends.
TEST_F(EngineLaunch, AnEngineWritingMegabytesStillEnds) {
  Fake(EngineSteps().output(4194304).exitWith(42));
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 42);
  EXPECT_TRUE(Records(WORKER_ERROR).empty());
  EXPECT_TRUE(Records(WORKER_WARNING).empty());
}

// Between polls the file thread measures the target's growth and reports it;
// the final report of a success carries the rest.
TEST_F(EngineLaunch, ProgressIsReportedWhileTheEngineRuns) {
  ManualClock clock;
  Fake(EngineSteps().zerosToTarget(1000).waitFor("go").zerosToTarget(500, true).exitWith(123));
  FileThread file(0, source, target);
  file.start();
  const auto reported = [&] {
    uint64_t total = 0;
    for (const WorkerEvent* record : Records(WORKER_FILE_PROGRESS)) total += record->bytesRead;
    return total;
  };
  ASSERT_TRUE(runUntil([&] { return reported() >= 1000; }));
  EXPECT_EQ(reported(), 1000u);
  EXPECT_FALSE(file.done());
  TestDir::WriteFile(recordDir + "/go", "");
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 123);
  EXPECT_EQ(reported(), 1500u);
}

// A start directory without the engine: on Linux the system still gives a
// process id, the child cannot execute it and ends with -1 at once; its
// complaint goes to the drained standard error. On Windows the search finds
// no program and the start fails, with the FATAL line.
TEST_F(EngineLaunch, NoEngineInTheStartDirectoryGivesMinus1) {
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), ENGINE_NOT_STARTED);
  ostrevin_test::Lines errors;
  for (const WorkerEvent* error : Records(WORKER_ERROR))
    errors.push_back(RecordingHandler::bytes(error->text2, error->length2));
  if (windowsBuild()) {
    EXPECT_EQ(errors, ostrevin_test::Lines{"FATAL: The command could not be executed " +
                                           EngineName() + " -f  " + TransferPath(0) + " "});
  } else {
    EXPECT_TRUE(errors.empty());
  }
  ExpectSlotIdle(0);
  EXPECT_FALSE(Exists(TransferPath(0)));
}

// A start that fails posts the FATAL line with every argument followed by a
// blank and releases the slot, so the file thread returns.
TEST_F(EngineLaunch, AFailedStartPostsFatalAndReleasesTheSlot) {
  class FailingLauncher : public EngineLauncher {
   public:
    using EngineLauncher::EngineLauncher;

   protected:
    long execute(const char* const*, wxProcess*) override { return 0; }
  };
  FailingLauncher failing(window, PathOf(startDir));
  window.startEnginesWith(&failing);
  Fake(EngineSteps().exitWith(123));
  FileThread file(2, source, target);
  file.start(true, false);
  ASSERT_TRUE(file.finish());
  window.startEnginesWith(&launcher);
  EXPECT_EQ(file.code(), ENGINE_NOT_STARTED);
  const std::vector<const WorkerEvent*> errors = Records(WORKER_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(RecordingHandler::bytes(errors[0]->text2, errors[0]->length2),
            "FATAL: The command could not be executed " + EngineName() + " -f  " + TransferPath(2) +
                " -s  -P  ");
  EXPECT_EQ(failing.processOf(2), nullptr);
  EXPECT_FALSE(Exists(recordDir + "/args"));
  ExpectSlotIdle(2);
  EXPECT_FALSE(Exists(TransferPath(2)));
}

// A path that a line of the transfer file cannot carry is refused with 128
// before anything is written or started; 518 bytes still fit.
TEST_F(EngineLaunch, PathsTheTransferFileCannotCarryAreRefused) {
  struct Row {
    const char* what;
    std::string source, target;
    int code;
  };
  const std::string longest = "/" + std::string(517, 'a');
  const Row rows[] = {
      {"line feed in the source", "/data/a\n/etc/shadow", "/data/t", 128},
      {"line feed in the target", "/data/a", "/data/t\n", 128},
      {"carriage return ending the target", "/data/a", "/data/t\r", 128},
      {"carriage return inside the source", "/data/a\rb", "/data/t", 128},
      {"519-byte source", longest + "b", "/data/t", 128},
      {"519-byte target", "/data/a", longest + "b", 128},
      {"518-byte source", longest, "/data/t", 123},
      {"518-byte target", "/data/a", longest, 123},
  };
  Fake(EngineSteps().exitWith(123));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove((recordDir + "/transfer").c_str());
    const size_t starts = Records(WORKER_START_ENGINE).size();
    FileThread file(0, PathOf(row.source), PathOf(row.target));
    file.start();
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.code(), row.code);
    EXPECT_FALSE(Exists(TransferPath(0)));
    if (row.code == 128) {
      EXPECT_EQ(Records(WORKER_START_ENGINE).size(), starts);
      EXPECT_EQ(file.transferFile(), wxString());
      EXPECT_FALSE(Exists(recordDir + "/transfer"));
    } else {
      EXPECT_EQ(Recorded("transfer"), row.source + "\n" + row.target + "\n");
    }
  }
}

// A transfer file that cannot be written is tried 41 times, 0, 300 ... 11,700
// ms apart, then handed to the engine all the same, and removed after the run
// (here the engine made it).
TEST_F(EngineLaunch, AnUnwritableTransferFileIsRetriedThenPassedAnyway) {
  ManualClock clock;
  SleepLog log(clock);
  const std::string missing = scratch.file("no home");
  wxSetEnv("HOME", wxString::FromUTF8(missing));
  Fake(EngineSteps().makeTransferFile("made by the engine").exitWith(128));
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 128);
  std::vector<unsigned long> expected;
  for (unsigned long retry = 0; retry < 40; ++retry) expected.push_back(retry * 300);
  EXPECT_EQ(log.beforeFirstPoll(), expected);
  const std::string path = missing + "/rev_threadno_0_" + std::to_string(wxGetProcessId()) + ".log";
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"-f", path}));
  EXPECT_FALSE(Exists(path));
}

// The retries stop at the first transfer file written.
TEST_F(EngineLaunch, TheTransferFileRetriesStopAtTheFirstSuccess) {
  ManualClock clock;
  const std::string later = scratch.file("later home");
  wxSetEnv("HOME", wxString::FromUTF8(later));
  std::vector<unsigned long> sleeps;
  clock.onSleep([&](int count) {
    sleeps.push_back(clock.lastSleep());
    if (count == 3) std::filesystem::create_directory(std::u8string(later.begin(), later.end()));
  });
  Fake(EngineSteps().exitWith(123));
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), 123);
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(std::vector<unsigned long>(sleeps.begin(), sleeps.begin() + 4),
            (std::vector<unsigned long>{0, 300, 600, 50}));
  EXPECT_EQ(Recorded("transfer"), BytesOf(source) + "\n" + BytesOf(target) + "\n");
}

}  // namespace
