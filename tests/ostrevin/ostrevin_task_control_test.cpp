// The task's traverser driven directly, as the task thread drives it, with
// the test's main thread as the window: the wait for a free slot and its end
// at the stop, the pause that starts no new file until it is cleared or the
// task is stopped, the paused end of a walk, the hold of the progress
// reports and the directories. Sleeps go through a clock of the test's own,
// which counts them per thread and lets a second pass in a millisecond. The
// cases over POSIX means (signal masks, symbolic links and times of the
// policy, a thread limit) are in ostrevin_task_control_posix_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/log.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/ostrevin/support/TaskTraverserTest.h"

using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::Walker;

namespace {

bool MakeDir(const std::string& path) {
  return std::filesystem::create_directory(std::u8string(path.begin(), path.end()));
}

// The system's text for `error` (on Windows ENOENT is also the system's
// "file not found").
std::string SystemText(int error) { return FileNameConv::toBytes(wxSysErrorMsgStr(error)); }

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::u8string(path.begin(), path.end()), error);
}

// With the one slot busy (its engine is never started), the next file waits
// in steps of 50 ms; the stop ends the wait after at most one more step and
// starts nothing.
TEST_F(TaskTraverserTest, TheStopEndsTheWaitForASlot) {
  Containers({"a", "b"});
  window.startEnginesWith(nullptr);
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  int first = -2, second = -2;
  Walker walker([&] {
    first = traverser->OnFile(Path("a"));
    second = traverser->OnFile(Path("b"));
  });
  Until([&] { return sleeps.count(walker.id(), 50) >= 3; });
  const int before = sleeps.count(walker.id(), 50);
  stop = true;
  walker.join();
  EXPECT_LE(sleeps.count(walker.id(), 50), before + 1);
  EXPECT_EQ(first, wxDIR_CONTINUE);
  EXPECT_EQ(second, wxDIR_STOP);
  processInfo[0].markEnded(ENGINE_NOT_STARTED);
  traverser->allFinished(true);
  const std::vector<const WorkerEvent*> ended = Records(WORKER_THREAD_FINISHED);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]->slot, 0);
  EXPECT_EQ(Registered(), std::vector<std::string>{In("a")});
  EXPECT_EQ(Records(ALL_THREADS_FINISHED).size(), 1u);
  EXPECT_FALSE(Reverted("a"));
  EXPECT_FALSE(Reverted("b"));
}

// The next file's wait for the one slot ends as soon as the file thread in
// it has done its work: with the waits held, neither that wait nor the file
// threads' waits for their engines run out, and no sleep is taken until the
// end of the walk.
TEST_F(TaskTraverserTest, AFileThreadThatEndsWakesTheWaitForItsSlot) {
  ManualClock clock;
  clock.holdWaits();
  const int64_t start = clock.now();
  Containers({"a", "b", "c"});
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  Walker walker([&] {
    for (const char* name : {"a", "b", "c"}) traverser->OnFile(Path(name));
  });
  Until([&] { return walker.done(); });
  walker.join();
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(clock.sleeps(), 0);
  Walker end([&] { traverser->allFinished(true); });
  Until([&] { return end.done(); });
  end.join();
  EXPECT_EQ(Registered(), (std::vector<std::string>{In("a"), In("b"), In("c")}));
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(Reverted(name)) << name;
  EXPECT_EQ(Records(WORKER_THREAD_FINISHED).size(), 1u);
}

// A hold of 1 (the window asking whether to quit) holds the file threads'
// progress reports: the engine ends, and nothing is reported until the hold
// is released.
TEST_F(TaskTraverserTest, AHoldHoldsTheProgressReports) {
  Containers({"a"});
  ostrevin_test::TaskSettings settings;
  settings.source = source;
  settings.inPlace = true;
  // Held from the task's start: a file thread that came first on a loaded
  // machine would otherwise report before the hold.
  settings.hold = 1;
  ostrevin_test::TaskRun task(window, settings);
  Until([&] {
    return processInfo[0].state.load() == PROCESS_ENDED && sleeps.countOthers(1000) >= 3;
  });
  EXPECT_TRUE(Records(WORKER_FILE_PROGRESS).empty());
  EXPECT_TRUE(Records(WORKER_STATISTICS_FILE).empty());
  EXPECT_FALSE(Reverted("a"));
  task.thread().sleepThread(0);
  ASSERT_TRUE(task.finish());
  EXPECT_EQ(Records(WORKER_STATISTICS_FILE).size(), 1u);
  EXPECT_TRUE(Reverted("a"));
}

// A paused task starts no new file; the wait, a second at a time, reads the
// mask each time and ends when the last reason is cleared.
TEST_F(TaskTraverserTest, APauseStartsNoFileUntilEveryReasonIsCleared) {
  Containers({"a"});
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  traverser->sleepProcess(PAUSEDBY_DISK_SPACE);
  traverser->sleepProcess(PAUSEDBY_TIME_RANGE);
  EXPECT_EQ(traverser->get_sleepTimeSecsQOS(), PAUSEDBY_DISK_SPACE | PAUSEDBY_TIME_RANGE);
  int result = -2;
  Walker walker([&] {
    result = traverser->OnFile(Path("a"));
    traverser->allFinished(true);
  });
  Until([&] { return sleeps.count(walker.id(), 1000) >= 3; });
  traverser->unsetsleepProcess(PAUSEDBY_DISK_SPACE);
  const int before = sleeps.count(walker.id(), 1000);
  Until([&] { return sleeps.count(walker.id(), 1000) >= before + 3; });
  EXPECT_TRUE(Registered().empty());
  traverser->unsetsleepProcess(PAUSEDBY_TIME_RANGE);
  Until([&] { return walker.done(); });
  EXPECT_EQ(result, wxDIR_CONTINUE);
  EXPECT_EQ(Registered(), std::vector<std::string>{In("a")});
  EXPECT_TRUE(Reverted("a"));
}

// The stop ends the pause wait: the file is not started.
TEST_F(TaskTraverserTest, TheStopEndsAPause) {
  Containers({"a"});
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  traverser->sleepProcess(PAUSEDBY_QUOTA);
  int result = -2;
  Walker walker([&] { result = traverser->OnFile(Path("a")); });
  Until([&] { return sleeps.count(walker.id(), 1000) >= 2; });
  stop = true;
  walker.join();
  EXPECT_EQ(result, wxDIR_STOP);
  EXPECT_TRUE(Registered().empty());
  EXPECT_EQ(traverser->findThread(), 0);
  EXPECT_FALSE(Reverted("a"));
}

// At the end of its walk a paused task reports nothing until the pause is
// cleared or the task is stopped; then 510, once.
TEST_F(TaskTraverserTest, APausedEndOfWalkWaitsForTheResumeOrTheStop) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stopped" : "resumed");
    stop = false;
    const size_t ends = Records(ALL_THREADS_FINISHED).size();
    std::unique_ptr<DirProcess> traverser = Traverser(2);
    traverser->sleepProcess(PAUSEDBY_THROUGHPUT);
    Walker walker([&] { traverser->allFinished(true); });
    Until([&] { return sleeps.count(walker.id(), 1000) >= 3; });
    EXPECT_EQ(Records(ALL_THREADS_FINISHED).size(), ends);
    EXPECT_FALSE(traverser->isAllFinished());
    if (stopping) {
      stop = true;
    } else {
      traverser->resetSleepFlag();
    }
    Until([&] { return walker.done(); });
    EXPECT_EQ(Records(ALL_THREADS_FINISHED).size(), ends + 1);
    EXPECT_TRUE(traverser->isAllFinished());
  }
}

// A file without any status goes on to its file thread, which reports it: the
// Linux thread's own look at the file, on Windows the attribute read.
TEST_F(TaskTraverserTest, AFileThatHasGoneIsLeftToItsFileThread) {
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  traverser->setPolicy("mtime < 20100101");
  ASSERT_TRUE(traverser->hasPolicy());
  EXPECT_EQ(traverser->OnFile(Path("gone")), wxDIR_CONTINUE);
  traverser->allFinished(true);
  EXPECT_EQ(Registered(), std::vector<std::string>{In("gone")});
  const std::string report =
      ostrevin_test::windowsBuild()
          ? SystemText(ENOENT) + " (Error code " + std::to_string(ENOENT) + ") Error opening file:  "
          : "Could not stat file:" + SystemText(ENOENT) + " ";
  EXPECT_EQ(MessageLines(window),
            (Lines{"509 " + In("gone"), "504 " + report + In("gone"), "507 ", "510 "}));
}

// Directories: none is entered once the task is stopped or when it does not
// recurse; a skipped one is compared by its last component, exactly, and an
// entry holding a separator matches nothing; a free slot shows the
// directory (515); in copy mode the counterpart is made.
TEST_F(TaskTraverserTest, DirectoriesAreEnteredSkippedOrMadeInTheDestination) {
  ASSERT_TRUE(MakeDir(destination));
  // Names that differ only in case are one name on Windows: the exact
  // comparison is shown on Linux only.
  const bool caseRow = !ostrevin_test::windowsBuild();
  std::vector<std::string> dirs = {"x", "a", "a/b", ".snapshot"};
  if (caseRow) dirs.push_back(".Snapshot");
  for (const std::string& dir : dirs) ASSERT_TRUE(MakeDir(In(dir)));
  std::unique_ptr<DirProcess> copying = Traverser(2, false);
  EXPECT_EQ(copying->OnDir(Path(".snapshot")), wxDIR_IGNORE);
  if (caseRow) {
    EXPECT_EQ(copying->OnDir(Path(".Snapshot")), wxDIR_CONTINUE);
  }
  EXPECT_EQ(copying->OnDir(Path("a")), wxDIR_CONTINUE);
  EXPECT_EQ(copying->OnDir(Path("a/b")), wxDIR_CONTINUE);
  std::vector<std::string> shown;
  for (const WorkerEvent* r : Records(WORKER_DIRECTORY)) {
    EXPECT_EQ(r->slot, 0);
    shown.push_back(RecordingHandler::bytes(r->text1, r->length1));
  }
  std::vector<std::string> expected = {In(".snapshot"), In("a"), In("a/b")};
  if (caseRow) expected.insert(expected.begin() + 1, In(".Snapshot"));
  EXPECT_EQ(shown, expected);
  EXPECT_FALSE(Exists(destination + "/.snapshot"));
  if (caseRow) {
    EXPECT_TRUE(Exists(destination + "/.Snapshot"));
  }
  EXPECT_TRUE(Exists(destination + "/a/b"));

  errno = ENOENT;
  EXPECT_EQ(copying->OnOpenError(Path("gone")), wxDIR_IGNORE);
  EXPECT_EQ(MessageLines(window).back(),
            "504 Could not open dir: " + In("gone") + " " + SystemText(ENOENT) + " ");

  stop = true;
  EXPECT_EQ(copying->OnDir(Path("x")), wxDIR_STOP);
  EXPECT_FALSE(Exists(destination + "/x"));
  stop = false;
  DirProcess flat(PathOf(source), PathOf(destination), RUNMODE_REVERT, true, false, wxArrayString(),
                  1, nullptr, stop, false, true, wxArrayString(), StringHash(), false, 10,
                  wxString(), &window, hold, nullptr);
  EXPECT_EQ(flat.OnDir(Path("x")), wxDIR_STOP);
}

// 509 carries the slot and the path; the threshold list takes name:value
// pairs; the pause-mask bits are set and cleared one by one.
TEST_F(TaskTraverserTest, RegisterMessageThresholdsAndPauseBits) {
  std::unique_ptr<DirProcess> traverser = Traverser(3);
  traverser->sendRegisterFileMessage(PathOf("/s/f\xff"), 2);
  const std::vector<const WorkerEvent*> registered = Records(WORKER_REGISTER_FILE);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]->slot, 2);
  EXPECT_EQ(RecordingHandler::bytes(registered[0]->text2, registered[0]->length2), "/s/f\xff");
  EXPECT_EQ(registered[0]->text1, nullptr);

  traverser->getAllFiles(nullptr, 0);
  traverser->updateThresholds("unused", "10.0.0.1:300:10.0.0.2:12345678901:10.0.0.3");
  wxArrayOfFilers thresholds = traverser->getThresholds();
  ASSERT_EQ(thresholds.GetCount(), 2u);
  EXPECT_EQ(thresholds[0].name, "10.0.0.1");
  EXPECT_EQ(thresholds[0].threshold, 300u);
  EXPECT_EQ(thresholds[1].name, "10.0.0.2");
  EXPECT_EQ(thresholds[1].threshold, 12345678901u);
  traverser->updateThresholds("unused", "");
  EXPECT_EQ(traverser->getThresholds().GetCount(), 2u);
  traverser->updateThresholds("unused", "a:7");
  ASSERT_EQ(traverser->getThresholds().GetCount(), 1u);
  EXPECT_EQ(traverser->getThresholds()[0].threshold, 7u);

  EXPECT_EQ(traverser->get_sleepTimeSecsQOS(), 0);
  for (const PAUSEDBY bit :
       {PAUSEDBY_THROUGHPUT, PAUSEDBY_DISK_SPACE, PAUSEDBY_QUOTA, PAUSEDBY_TIME_RANGE}) {
    traverser->sleepProcess(bit);
  }
  EXPECT_EQ(traverser->get_sleepTimeSecsQOS(), 15);
  traverser->unsetsleepProcess(PAUSEDBY_QUOTA);
  EXPECT_EQ(traverser->get_sleepTimeSecsQOS(), 11);
  traverser->resetSleepFlag();
  EXPECT_EQ(traverser->get_sleepTimeSecsQOS(), 0);
}

}  // namespace
