// Signals during a run of the real Kestrune binary. The container holds a
// plain file of 1 TiB, almost all of it a gap, and the target is /dev/null:
// the engine reads and writes for minutes, with its handlers installed,
// until the test signals it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

// The signals the process catches, from its status.
unsigned long long CaughtSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

unsigned long long Bit(int signalNumber) { return 1ull << (signalNumber - 1); }

// True once the process catches the four signals (its handlers are installed).
bool HandlersInstalled(pid_t pid) {
  const unsigned long long wanted = Bit(SIGHUP) | Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGQUIT);
  return (CaughtSignals(pid) & wanted) == wanted;
}

// Polls a condition; the generous bound only keeps a broken run from hanging.
template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A container of a 1 TiB plain file whose only log holds its last 10 bytes,
// built once per directory.
std::string LongContainer(const TestDir& dir) {
  const std::string in = dir.file("long.cmp");
  if (Exists(in)) return in;
  const std::string script =
      Put(dir, "long.py",
          "import sys\nsys.path.insert(0, '" + std::string(ENGINE_SOURCE_DIR) +
              "/tools')\nfrom mkcontainer import *\nc = Container(61440)\npos = (1 << 40) - 10\n"
              "c.data(0, [(pos, b'z' * 10)])\nc.index(1, [[index_record(0, pos, 10, 0, 1)]])\n"
              "open('" +
              in + "', 'wb').write(c.image(1 << 40, 1, 1))\n");
  EXPECT_EQ(std::system(("python3 '" + script + "'").c_str()), 0);
  return in;
}

std::string SignalLine(int number) {
  return "QVR-1975 (LOGFS) Error: In SignalHandler() (signal=" + std::to_string(number) + ").\n";
}

// An engine busy with the long container, its handlers installed.
pid_t StartBusyEngine(const TestDir& dir, const std::string& tag) {
  const std::string t = Put(dir, tag + ".transfer", LongContainer(dir) + "\n/dev/null\n");
  pid_t pid = Start(dir, {"-f", t}, tag);
  EXPECT_TRUE(Eventually([&] { return HandlersInstalled(pid); }));
  return pid;
}

TEST(KestruneSignals, HangupIsLoggedAndIgnoredTerminateEndsWith1) {
  TestDir dir;
  pid_t pid = StartBusyEngine(dir, "run");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(Eventually([&] { return Contains(Log(dir), SignalLine(SIGHUP)); }));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "SIGHUP ended the engine";
  EXPECT_FALSE(Contains(TestDir::ReadFile(dir.file("run.out")), "In b1stime!!!"));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  RunResult r = Wait(dir, pid, "run");
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "In b1stime!!!\n"));
  EXPECT_FALSE(Contains(r.out, "Finish"));
  const std::string log = Log(dir);
  EXPECT_TRUE(Contains(log, SignalLine(SIGTERM)));
  // The handler's line sits on a line of its own after a time stamp.
  const size_t at = log.find(SignalLine(SIGTERM));
  ASSERT_NE(at, std::string::npos);
  const size_t lineStart = log.rfind('\n', at);
  EXPECT_EQ(log.substr(lineStart + 1, at - lineStart - 1).size(), 22u);  // "Mmm dd hh:mm:ss yyyy: "
}

TEST(KestruneSignals, FirstEndingSignalExits1) {
  for (int number : {SIGINT, SIGQUIT, SIGTERM}) {
    TestDir dir;
    pid_t pid = StartBusyEngine(dir, "run");
    ASSERT_EQ(kill(pid, number), 0);
    RunResult r = Wait(dir, pid, "run");
    EXPECT_EQ(r.exitCode, 1) << number;
    EXPECT_TRUE(Contains(r.out, "In b1stime!!!\n")) << number;
    EXPECT_TRUE(Contains(Log(dir), SignalLine(number))) << number;
  }
}

TEST(KestruneSignals, ThreeEnginesShareOneLogDirectory) {
  TestDir dir;
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(StartBusyEngine(dir, "e" + std::to_string(i)));
  for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 3; ++i) {
    const std::string tag = "e" + std::to_string(i);
    RunResult r = Wait(dir, pids[i], tag);
    EXPECT_EQ(r.termSignal, 0) << tag;
    EXPECT_EQ(r.exitCode, 1) << tag;
    // Each engine's report is whole, whatever the shared log holds.
    EXPECT_TRUE(Contains(r.out, "Read config file \"" + dir.file(tag + ".transfer") + "\":\n"))
        << tag;
  }
  EXPECT_TRUE(Exists(dir.file("Revert.log")));
}

// The engine starts no child, so SIGCHLD keeps its default: a launcher that
// execs the engine while it has children of its own does not end the run
// when one of them ends.
TEST(KestruneSignals, ChildSignalLeavesTheRunAlone) {
  TestDir dir;
  pid_t pid = StartBusyEngine(dir, "run");
  EXPECT_EQ(CaughtSignals(pid) & Bit(SIGCHLD), 0u);
  ASSERT_EQ(kill(pid, SIGCHLD), 0);
  // SIGHUP is logged once handled; SIGCHLD, sent before it, has been
  // delivered by then.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(Eventually([&] { return Contains(Log(dir), SignalLine(SIGHUP)); }));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "SIGCHLD ended the engine";
  EXPECT_FALSE(Contains(Log(dir), SignalLine(SIGCHLD)));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  RunResult r = Wait(dir, pid, "run");
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
