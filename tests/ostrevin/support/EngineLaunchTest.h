// EngineLaunchTest: the fixture of the engine-launch tests (one engine run
// per file), an EngineRunTest whose fake engines (StartDirEngine) first
// record their arguments and a copy of their transfer file in the record
// directory, their working directory, and then do a test's steps. With
// SleepLog, the lengths of a file thread's sleeps under a ManualClock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/EngineSteps.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/StartDirEngine.h"

namespace ostrevin_test {

// The lengths of the file thread's sleeps under `clock`, in order; the clock
// must outlive it.
class SleepLog {
 public:
  explicit SleepLog(ManualClock& clock);
  std::vector<unsigned long> sleeps();
  // The sleeps up to the first poll of the engine's slot.
  std::vector<unsigned long> beforeFirstPoll();
  // While held, the sleeping thread stays in its sleep.
  void hold(bool held) { m_held.store(held); }

 private:
  ManualClock& m_clock;
  std::mutex m_mutex;
  std::vector<unsigned long> m_sleeps;
  std::atomic<bool> m_held{false};
};

}  // namespace ostrevin_test

class EngineLaunchTest : public EngineRunTest {
 protected:
  void SetUp() override;

  // Puts a fake engine in the start directory: it records its arguments
  // ("args", each followed by a NUL) and a copy of its transfer file
  // ("transfer"), then does `then` in the record directory.
  void Fake(const ostrevin_test::EngineSteps& then);
  std::string Recorded(const std::string& name);
  std::vector<std::string> RecordedArgs();
  // Handles events until the fake has created `name` in the record directory.
  bool WaitForRecord(const std::string& name);
  static bool Exists(const std::string& path);
  // The engine's name in the list posted with 516 on this system.
  static std::string EngineName();

  const std::string recordDir = scratch.file("record");
  const wxString source = PathOf(data.file("source file.cmp"));
  const wxString target = PathOf(data.file("04711.source file.cmp"));
  ostrevin_test::StartDirEngine engine{startDir};
};
