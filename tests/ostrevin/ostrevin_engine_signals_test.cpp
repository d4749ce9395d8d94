// The Linux engine's ends by POSIX means, with the fake engines of
// ostrevin_engine_launch_test.cpp: SIGTERM that an engine ignores, a kill from
// outside, the engine's end with a program that was killed (its parent-death
// signal), and the process descriptors that the slots hold. The Windows
// build ends an engine with its children through the system (its job object:
// ostrevin_engine_job_win_test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/ProcessHandle.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "tests/ostrevin/support/EngineLaunchTest.h"
#include "tests/ostrevin/support/FileThread.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::SleepLog;

using EngineLaunch = EngineLaunchTest;

// An engine that ignores SIGTERM gets it twice, 50 ms and 2.5 s apart, and is
// then killed: no wait of 125 s.
TEST_F(EngineLaunch, AnEngineThatIgnoresSigtermIsKilled) {
  ManualClock clock;
  SleepLog log(clock);
  Fake(EngineSteps().ignoreTerm().touch("ready").runFor(30));
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(WaitForRecord("ready"));
  file.abort.store(true);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), -SIGKILL);
  const std::vector<unsigned long> sleeps = log.sleeps();
  const auto longWait = std::find(sleeps.begin(), sleeps.end(), 2500ul);
  ASSERT_NE(longWait, sleeps.end());
  ASSERT_NE(longWait, sleeps.begin());
  EXPECT_EQ(*(longWait - 1), 50ul);
  for (const unsigned long ms : sleeps) EXPECT_LT(ms, 125000ul);
}

TEST_F(EngineLaunch, AnEngineKilledFromOutsideGivesMinus9) {
  Fake(EngineSteps().touch("ready").runFor(30));
  FileThread file(0, source, target);
  file.start();
  ASSERT_TRUE(WaitForRecord("ready"));
  ASSERT_EQ(kill(processInfo[0].pid.load(), SIGKILL), 0);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.code(), -SIGKILL);
}

// An engine ends with the program that started it: a program process killed
// while its engine runs takes the engine with it.
TEST_F(EngineLaunch, AnEngineDoesNotOutliveTheProgram) {
  Fake(EngineSteps().recordPid("engine.pid").runFor(120));
  const std::string transfer = scratch.file("transfer");
  TestDir::WriteFile(transfer, "x\n");
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    wxArrayString args;
    args.Add("Kestrune");
    args.Add("-f ");
    args.Add(PathOf(transfer));
    launcher.AsyncExec(args, 0);
    for (int i = 0; i < 10000 && !Exists(recordDir + "/engine.pid"); ++i) usleep(1000);
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const pid_t engine = std::atoi(Recorded("engine.pid").c_str());
  ASSERT_GT(engine, 0);
  // Gone, or a zombie that its new parent has yet to reap.
  const auto ended = [&] {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(engine) + "/stat").c_str(), "re");
    if (stat == nullptr) return true;
    char state = '?';
    const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return read == 1 && (state == 'Z' || state == 'X');
  };
  bool gone = false;
  for (int i = 0; i < 1000 && !(gone = ended()); ++i) usleep(10000);
  EXPECT_TRUE(gone) << "the engine still runs 10 s after its program died";
  if (!gone) kill(engine, SIGKILL);
}

TEST_F(EngineLaunch, InitializeProcessInfoIdlesEverySlot) {
  for (const int slot : {0, 2, 98}) {
    processInfo[slot].pid.store(4711);
    processInfo[slot].markEnded(125);
  }
  const int handle = ProcessHandle::open(getpid());
  ASSERT_GE(handle, 0);
  processInfo[98].handle.store(handle);
  General::initializeProcessInfo();
  for (const int slot : {0, 2, 98}) ExpectSlotIdle(slot);
  EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the handle left in a slot is closed";
}

}  // namespace
