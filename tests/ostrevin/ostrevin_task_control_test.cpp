// The task's traverser driven directly, as the task thread drives it, with
// the test's main thread as the window: the wait for a free slot and its end
// at the stop, the pause that starts no new file until it is cleared or the
// task is stopped, the paused end of a walk, the hold of the progress
// reports, the selection policy, the directories, and a file thread that the
// system cannot start. Sleeps go through a clock of the test's own, which
// counts them per thread and lets a second pass in a millisecond.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/thread.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/WorkerClock.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/ostrevin/support/TestTree.h"

using ostrevin_test::ContainerBatch;
using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::PlainData;
using ostrevin_test::RunAsNobody;
using ostrevin_test::SetTimes;
using ostrevin_test::WalkTree;

namespace {

// The sleeps of every thread, by length; a sleep passes in a millisecond.
class SleepLog {
 public:
  SleepLog() {
    s_log = this;
    WorkerClock::replace(nullptr, &SleepLog::sleep);
  }
  ~SleepLog() {
    WorkerClock::replace(nullptr, nullptr);
    s_log = nullptr;
  }

  // Sleeps of `milliseconds` taken so far by `thread`.
  int count(std::thread::id thread, unsigned long milliseconds) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[{thread, milliseconds}];
  }
  // Sleeps of `milliseconds` by any thread but the main one.
  int countOthers(unsigned long milliseconds) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    int total = 0;
    for (const auto& [key, n] : m_counts) {
      if (key.first != m_main && key.second == milliseconds) total += n;
    }
    return total;
  }

 private:
  static void sleep(unsigned long milliseconds) {
    {
      const std::lock_guard<std::mutex> lock(s_log->m_mutex);
      ++s_log->m_counts[{std::this_thread::get_id(), milliseconds}];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  static SleepLog* s_log;
  std::mutex m_mutex;
  std::map<std::pair<std::thread::id, unsigned long>, int> m_counts;
  const std::thread::id m_main = std::this_thread::get_id();
};

SleepLog* SleepLog::s_log = nullptr;

// The task thread's part, on a thread of its own.
class Walker {
 public:
  explicit Walker(std::function<void()> work)
      : m_thread([this, work = std::move(work)] {
          work();
          m_done = true;
        }) {}
  ~Walker() { join(); }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool done() const { return m_done; }
  std::thread::id id() const { return m_thread.get_id(); }

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

class TaskTraverserTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_EQ(symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str()), 0);
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  }

  // Containers of the given names directly in the source.
  void Containers(const std::vector<std::string>& names) {
    ContainerBatch batch;
    for (const std::string& name : names) batch.add(In(name), Plain(name));
    batch.build();
  }

  static std::string Plain(const std::string& name) { return PlainData(3000, name.size()); }
  bool Reverted(const std::string& name) const {
    return TestDir::ReadFile(In(name)) == Plain(name);
  }

  // A traverser of the source in place, or copying into the destination.
  std::unique_ptr<DirProcess> Traverser(int threads, bool inPlace = true) {
    wxArrayString skip;
    skip.Add(".snapshot");
    skip.Add("a/b");
    const wxString src = PathOf(source), dst = PathOf(destination);
    return std::make_unique<DirProcess>(src, dst, RUNMODE_REVERT, inPlace, false, skip, threads,
                                        nullptr, stop, true, true, wxArrayString(), StringHash(),
                                        false, 10, wxString("Next Task"), &window, hold, nullptr);
  }

  std::string In(const std::string& name) const { return source + "/" + name; }
  wxString Path(const std::string& name) const { return PathOf(In(name)); }

  // The paths that were given to a slot (509), in order.
  std::vector<std::string> Registered() {
    std::vector<std::string> paths;
    for (const WorkerEvent* r : Records(WORKER_REGISTER_FILE)) {
      paths.push_back(RecordingHandler::bytes(r->text2, r->length2));
    }
    return paths;
  }

  // Handles events until `done`; the test fails when it does not come.
  void Until(const std::function<bool()>& done) { ASSERT_TRUE(ostrevin_test::runUntil(done)); }

  SleepLog sleeps;
  std::atomic<bool> stop{false};
  std::atomic<int> hold{0};
  const std::string source = data.file("source");
  const std::string destination = data.file("destination");
};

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

// While engines run, every thread of the program but the window thread (here
// the test's main thread) has SIGCHLD blocked: the task thread, its three
// file threads and the three engines' output drains. So the ends of engines
// that fail at the same moment are taken one at a time, by the window thread.
TEST_F(TaskTraverserTest, OnlyTheWindowThreadTakesTheEndsOfTheEngines) {
  const std::string flags = scratch.file("flags");
  ASSERT_EQ(mkdir(flags.c_str(), 0755), 0);
  const std::string engine = startDir + "/Kestrune";
  ASSERT_EQ(std::remove(engine.c_str()), 0);
  TestDir::WriteFile(engine, "#!/bin/sh\n: > '" + flags +
                                 "/ready.'$$\n"
                                 "while [ ! -e '" +
                                 flags + "/go' ]; do sleep 0.01; done\nexit 1\n");
  ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
  Containers({"a", "b", "c"});
  ostrevin_test::TaskSettings settings;
  settings.source = source;
  settings.inPlace = true;
  settings.threads = 3;
  ostrevin_test::TaskRun task(window, settings);
  const auto entries = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  Until([&] { return entries(flags).size() == 3; });
  int others = 0;
  for (const std::string& tid : entries("/proc/self/task")) {
    if (tid == std::to_string(getpid())) continue;
    ++others;
    const std::string dir = "/proc/self/task/" + tid;
    const std::string status = TestDir::ReadFile(dir + "/status");
    const size_t at = status.find("SigBlk:\t");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long blocked = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_TRUE(blocked & (1ull << (SIGCHLD - 1))) << TestDir::ReadFile(dir + "/comm");
  }
  EXPECT_GE(others, 7);
  TestDir::WriteFile(flags + "/go", "");
  ASSERT_TRUE(task.finish());
  EXPECT_EQ(Records(WORKER_ERROR).size(), 3u);
}

namespace {

// Whether the calling thread has SIGCHLD blocked.
bool ChildEndBlockedHere() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGCHLD) == 1;
}

class MaskReader : public wxThread {
 public:
  MaskReader() : wxThread(wxTHREAD_JOINABLE) {}
  bool blocked = false;

 private:
  ExitCode Entry() override {
    blocked = ChildEndBlockedHere();
    return nullptr;
  }
};

}  // namespace

// Threads that libraries start from the window thread, whose mask lets
// SIGCHLD through, are born with it blocked all the same (the toolkit's pool
// threads taking the ends of engines beside the window thread lost them, and
// the run hung): here the standard library's and the toolkit's threads.
TEST(ChildEndSignals, ThreadsThatLibrariesStartFromTheWindowThreadHaveSigchldBlocked) {
  ASSERT_FALSE(ChildEndBlockedHere());
  bool standard = false;
  std::thread([&] { standard = ChildEndBlockedHere(); }).join();
  EXPECT_TRUE(standard);
  MaskReader toolkit;
  ASSERT_EQ(toolkit.Run(), wxTHREAD_NO_ERROR);
  toolkit.Wait();
  EXPECT_TRUE(toolkit.blocked);
  EXPECT_FALSE(ChildEndBlockedHere());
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

// The policy on the dates of stat, the size and the extension: a file it
// rejects is passed over without a word; a link that leads nowhere is judged
// by its own status (its size is its target's length); a policy that does not
// compile is dropped, and then every file passes.
TEST_F(TaskTraverserTest, ThePolicySelectsFilesSilently) {
  struct Row {
    const char* policy;
    bool kept;
    std::set<std::string> selected;
  };
  const std::set<std::string> all = {"old.doc", "new.doc", "a.txt", "old-link", "new-link"};
  const std::vector<Row> rows = {
      {"mtime < 20100101", true, {"old.doc", "old-link"}},
      // Following a link reads it, which moves its access time.
      {"atime < 20100101", true, {"new.doc"}},
      {"ext = 'txt'", true, {"a.txt"}},
      {"ext = 'doc' and size > 1000", true, {"old.doc", "new.doc"}},
      {"size < 1000", true, {"old-link", "new-link"}},
      {"size >", false, all},
      {"", false, all},
  };
  const std::vector<std::string> names = {"old.doc", "new.doc", "a.txt"};
  const struct timespec y2005 = {1109000000, 0}, y2024 = {1709000000, 0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.policy);
    const size_t registered = Registered().size();
    std::filesystem::remove_all(source);
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    Containers(names);
    for (const char* link : {"old-link", "new-link"}) {
      ASSERT_EQ(symlink("nowhere", In(link).c_str()), 0);
    }
    SetTimes(In("old.doc"), y2024, y2005);
    SetTimes(In("new.doc"), y2005, y2024);
    SetTimes(In("a.txt"), y2024, y2024);
    SetTimes(In("old-link"), y2024, y2005);
    SetTimes(In("new-link"), y2024, y2024);
    std::unique_ptr<DirProcess> traverser = Traverser(3);
    traverser->setPolicy(row.policy);
    EXPECT_EQ(traverser->hasPolicy(), row.kept);
    Walker walker([&] {
      WalkTree(source, *traverser, {}, stop);
      traverser->allFinished(true);
    });
    Until([&] { return walker.done(); });
    std::set<std::string> selected;
    const std::vector<std::string> paths = Registered();
    for (size_t i = registered; i < paths.size(); ++i) {
      selected.insert(paths[i].substr(source.size() + 1));
    }
    EXPECT_EQ(selected, row.selected);
    for (const std::string& name : names) {
      EXPECT_EQ(Reverted(name), row.selected.count(name) == 1) << name;
    }
  }
  for (const std::string& line : MessageLines(window)) {
    EXPECT_NE(line.substr(0, 4), "504 ") << line;
    EXPECT_NE(line.substr(0, 4), "505 ") << line;
  }
}

// A file without any status goes on to its file thread, which reports it.
TEST_F(TaskTraverserTest, AFileThatHasGoneIsLeftToItsFileThread) {
  std::unique_ptr<DirProcess> traverser = Traverser(1);
  traverser->setPolicy("mtime < 20100101");
  ASSERT_TRUE(traverser->hasPolicy());
  EXPECT_EQ(traverser->OnFile(Path("gone")), wxDIR_CONTINUE);
  traverser->allFinished(true);
  EXPECT_EQ(Registered(), std::vector<std::string>{In("gone")});
  EXPECT_EQ(
      MessageLines(window),
      (Lines{"509 " + In("gone"), "504 Could not stat file:No such file or directory " + In("gone"),
             "507 ", "510 "}));
}

// A file thread that the system cannot make (no thread may be added in a
// child that drops root) is reported with the file, and its slot stays free.
TEST_F(TaskTraverserTest, AThreadThatCannotBeMadeIsReportedWithItsFile) {
  Containers({"a"});
  const std::string reply = RunAsNobody("/", [&] {
    RecordingHandler child;
    std::unique_ptr<DirProcess> traverser = Traverser(1);
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("setrlimit failed");
    const int result = traverser->OnFile(Path("a"));
    std::string lines = "result " + std::to_string(result) + "\n";
    for (const std::string& line : MessageLines(child)) lines += line + "\n";
    return lines + "free slot " + std::to_string(traverser->findThread()) + "\n";
  });
  EXPECT_EQ(reply,
            "result 1\n504 Resource temporarily unavailable (Error code 11) Could not start a "
            "thread for file " +
                In("a") + "\nfree slot 0\n");
  EXPECT_FALSE(Reverted("a"));
}

// Directories: none is entered once the task is stopped or when it does not
// recurse; a skipped one is compared by its last component, exactly, and an
// entry holding a separator matches nothing; a free slot shows the
// directory (515); in copy mode the counterpart is made.
TEST_F(TaskTraverserTest, DirectoriesAreEnteredSkippedOrMadeInTheDestination) {
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  for (const char* dir : {"x", "a", "a/b", ".snapshot", ".Snapshot"}) {
    ASSERT_EQ(mkdir(In(dir).c_str(), 0755), 0);
  }
  std::unique_ptr<DirProcess> copying = Traverser(2, false);
  EXPECT_EQ(copying->OnDir(Path(".snapshot")), wxDIR_IGNORE);
  EXPECT_EQ(copying->OnDir(Path(".Snapshot")), wxDIR_CONTINUE);
  EXPECT_EQ(copying->OnDir(Path("a")), wxDIR_CONTINUE);
  EXPECT_EQ(copying->OnDir(Path("a/b")), wxDIR_CONTINUE);
  std::vector<std::string> shown;
  for (const WorkerEvent* r : Records(WORKER_DIRECTORY)) {
    EXPECT_EQ(r->slot, 0);
    shown.push_back(RecordingHandler::bytes(r->text1, r->length1));
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{In(".snapshot"), In(".Snapshot"), In("a"), In("a/b")}));
  EXPECT_EQ(access((destination + "/.snapshot").c_str(), F_OK), -1);
  EXPECT_EQ(access((destination + "/.Snapshot").c_str(), F_OK), 0);
  EXPECT_EQ(access((destination + "/a/b").c_str(), F_OK), 0);

  errno = ENOENT;
  EXPECT_EQ(copying->OnOpenError(Path("gone")), wxDIR_IGNORE);
  EXPECT_EQ(MessageLines(window).back(),
            "504 Could not open dir: " + In("gone") + " No such file or directory ");

  stop = true;
  EXPECT_EQ(copying->OnDir(Path("x")), wxDIR_STOP);
  EXPECT_EQ(access((destination + "/x").c_str(), F_OK), -1);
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
