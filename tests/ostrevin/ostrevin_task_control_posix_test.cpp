// The task's traverser over POSIX means, with the fixture of
// ostrevin_task_control_test.cpp: the ends of the Linux engines taken by the
// window thread alone (SIGCHLD blocked everywhere else), the selection
// policy over symbolic links and set times, and a file thread that the
// system refuses (a thread limit in a child that drops root).
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/thread.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/MessageLines.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/ostrevin/support/TaskTraverserTest.h"
#include "tests/ostrevin/support/TestTree.h"

using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::RunAsNobody;
using ostrevin_test::SetTimes;
using ostrevin_test::WalkTree;
using ostrevin_test::Walker;

namespace {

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

}  // namespace
