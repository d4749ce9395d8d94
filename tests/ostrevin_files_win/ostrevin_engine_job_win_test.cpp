// The engines end with the program on Windows: a program that started two
// engines and is then ended hard (TerminateProcess, no clean-up of its own)
// leaves neither running. The program here is a death-test child of this
// test; the engine is a stand-in under the engine's name that runs until it
// is ended and writes its process id where the test reads it. The program is
// this test program run again for its disabled case alone.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

constexpr const char* kDirVariable = "OSTREVIN_ENGINE_JOB_DIR";
constexpr int kEngines = 2;
constexpr UINT kHardEnd = 7;

std::string pidFile(const std::string& dir, int slot) {
  return dir + "/engine" + std::to_string(slot) + ".pid";
}

// The process id the engine of `slot` wrote; 0 while it has written none.
DWORD pidOf(const std::string& dir, int slot) {
  const std::string text = TestDir::ReadFile(pidFile(dir, slot));
  return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

// The program: starts one engine per slot, waits until each runs, and ends
// itself at once with exit code kHardEnd.
[[noreturn]] void startEnginesAndEndHard(const std::string& dir) {
  SetCurrentDirectoryA(LONG_ENGINE_DIR);  // found there before the path
  RecordingHandler window;
  EngineLauncher launcher(window, LONG_ENGINE_DIR);
  for (int slot = 0; slot < kEngines; ++slot) {
    wxArrayString args;
    args.Add("Kestrune");
    args.Add("-f ");
    args.Add(wxString::FromUTF8(pidFile(dir, slot)));
    launcher.AsyncExec(args, slot);
  }
  for (int slot = 0; slot < kEngines; ++slot) {
    for (int wait = 0; wait < 3000 && pidOf(dir, slot) == 0; ++wait) Sleep(10);
  }
  TerminateProcess(GetCurrentProcess(), kHardEnd);
  std::abort();
}

// The program's part, run only by the case below in a process of its own.
TEST(EngineJobWin, DISABLED_ProgramStartsEnginesAndEndsHard) {
  const char* dir = std::getenv(kDirVariable);
  ASSERT_NE(dir, nullptr);
  startEnginesAndEndHard(dir);
}

TEST(EngineJobWin, EnginesEndWhenTheProgramIsEndedHard) {
  TestDir dir;
  SetEnvironmentVariableA(kDirVariable, dir.path().c_str());
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self +
                        "\" --gtest_also_run_disabled_tests"
                        " --gtest_filter=EngineJobWin.DISABLED_ProgramStartsEnginesAndEndsHard";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  // Nothing inherited: an engine left running holds no handle of this test.
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &program));
  SetEnvironmentVariableA(kDirVariable, nullptr);
  CloseHandle(program.hThread);
  const DWORD programEnded = WaitForSingleObject(program.hProcess, 60000);
  if (programEnded != WAIT_OBJECT_0) TerminateProcess(program.hProcess, 1);
  DWORD programCode = 0;
  GetExitCodeProcess(program.hProcess, &programCode);
  CloseHandle(program.hProcess);
  ASSERT_EQ(programEnded, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(programCode, kHardEnd);

  for (int slot = 0; slot < kEngines; ++slot) {
    SCOPED_TRACE("engine of slot " + std::to_string(slot));
    const DWORD pid = pidOf(dir.path(), slot);
    ASSERT_NE(pid, 0u) << "the engine never ran";
    const HANDLE engine = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (engine == nullptr) continue;  // gone already
    // The system ends the job's processes as the program's last handle to
    // it closes; the wait covers only that delivery.
    const DWORD ended = WaitForSingleObject(engine, 10000);
    if (ended != WAIT_OBJECT_0) TerminateProcess(engine, 1);  // no stray engine
    CloseHandle(engine);
    EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "the engine outlived the program";
  }
}

}  // namespace
