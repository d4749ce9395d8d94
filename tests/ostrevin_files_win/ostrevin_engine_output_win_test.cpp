// The engine's output on Windows is read and dropped while it runs: an engine
// that writes far more on its standard output and error than their pipes
// hold still ends, and its end reaches the slot with its exit code. The
// engine is the tests' stand-in in a start directory of its own: 8 MiB on
// each, in turns of 64 KiB, then a flag file and 123.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "tests/ostrevin/support/EngineSteps.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/StartDirEngine.h"
#include "tests/support/TestDir.h"

namespace {

TEST(EngineOutputWin, AnEngineThatWritesFarMoreThanItsPipesHoldEnds) {
  TestDir dir;
  const std::string doneFile = dir.file("engine.done");
  const std::string startDir = dir.file("start");
  ASSERT_TRUE(std::filesystem::create_directory(std::u8string(startDir.begin(), startDir.end())));
  ostrevin_test::StartDirEngine engine(startDir);
  engine.fake(dir.path(), ostrevin_test::EngineSteps()
                              .output(8 * 1024 * 1024)
                              .touch(doneFile)
                              .exitWith(123));
  RecordingHandler window;
  EngineLauncher launcher(window, wxString::FromUTF8(startDir));
  wxArrayString args;
  args.Add("kestrunw.exe");
  args.Add("-f ");
  args.Add(wxString::FromUTF8(dir.file("transfer")));
  launcher.AsyncExec(args, 0);
  const bool ended = ostrevin_test::runUntil(
      [] { return processInfo[0].state.load(std::memory_order_acquire) == PROCESS_ENDED; });
  EXPECT_TRUE(ended) << "the engine blocked on its output";
  EXPECT_EQ(processInfo[0].exitCode.load(), 123);
  EXPECT_TRUE(std::filesystem::exists(std::u8string(doneFile.begin(), doneFile.end())))
      << "the engine did not write all its output";
}

}  // namespace
