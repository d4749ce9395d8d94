// The engine's output on Windows is read and dropped while it runs: an engine
// that writes far more on its standard output and error than their pipes
// hold still ends, and its end reaches the slot with its exit code. The
// engine is a stand-in under the engine's name in a directory of its own.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

TEST(EngineOutputWin, AnEngineThatWritesFarMoreThanItsPipesHoldEnds) {
  TestDir dir;
  const std::string doneFile = dir.file("engine.done");
  ASSERT_TRUE(SetCurrentDirectoryA(CHATTY_ENGINE_DIR));  // found there before the path
  RecordingHandler window;
  EngineLauncher launcher(window, CHATTY_ENGINE_DIR);
  wxArrayString args;
  args.Add("Kestrune");
  args.Add("-f ");
  args.Add(wxString::FromUTF8(doneFile));
  launcher.AsyncExec(args, 0);
  const bool ended = ostrevin_test::runUntil(
      [] { return processInfo[0].state.load(std::memory_order_acquire) == PROCESS_ENDED; });
  EXPECT_TRUE(ended) << "the engine blocked on its output";
  EXPECT_EQ(processInfo[0].exitCode.load(), 123);
  EXPECT_EQ(TestDir::ReadFile(doneFile), "done");
}

}  // namespace
