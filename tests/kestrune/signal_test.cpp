// Signals during a run of the real Kestrune binary. The container path is a
// FIFO with no writer, so the engine waits inside its open with its handlers
// installed until the test signals it.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/kestrune/kestrune_run.h"

using namespace kestrune_test;

namespace {

// True once the process catches both signals (its handlers are installed).
bool HandlersInstalled(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const unsigned long long wanted = (1ull << (SIGHUP - 1)) | (1ull << (SIGTERM - 1)) |
                                      (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
    return (mask & wanted) == wanted;
  }
  return false;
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

std::string SignalLine(int number) {
  return "QVR-1975 (LOGFS) Error: In SignalHandler() (signal=" + std::to_string(number) + ").\n";
}

pid_t StartWaitingEngine(const TestDir& dir, const std::string& tag) {
  const std::string fifo = dir.file(tag + ".fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = Put(dir, tag + ".target", "");
  const std::string t = Put(dir, tag + ".transfer", fifo + "\n" + target + "\n");
  pid_t pid = Start(dir, {"-f", t}, tag);
  EXPECT_TRUE(Eventually([&] { return HandlersInstalled(pid); }));
  return pid;
}

TEST(KestruneSignals, HangupIsLoggedAndIgnoredTerminateEndsWith1) {
  TestDir dir;
  pid_t pid = StartWaitingEngine(dir, "run");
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
    pid_t pid = StartWaitingEngine(dir, "run");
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
  for (int i = 0; i < 3; ++i) pids.push_back(StartWaitingEngine(dir, "e" + std::to_string(i)));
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

}  // namespace
