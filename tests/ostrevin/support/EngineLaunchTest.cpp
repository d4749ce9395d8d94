/*
 * Observes an engine launch from both sides: the fake engine leaves files in the record directory,
 * which the fixture reads back, and SleepLog notes each sleep the manual clock reports. A test can
 * wait for a record to appear or hold the sleeping thread while it looks.
 */
#include "tests/ostrevin/support/EngineLaunchTest.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

SleepLog::SleepLog(ManualClock& clock) : m_clock(clock) {
  clock.onSleep([this](int) {
    {
      // The inner block releases the lock before the held loop, so the test's thread can still
      // call sleeps() while the sleeper is held.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sleeps.push_back(m_clock.lastSleep());
    }
    while (m_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

std::vector<unsigned long> SleepLog::sleeps() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sleeps;
}

std::vector<unsigned long> SleepLog::beforeFirstPoll() {
  std::vector<unsigned long> before;
  for (const unsigned long ms : sleeps()) {
    // A 50 ms sleep is taken as the first poll: sleeps of 10, 20, 50 and 10 give 10 and 20.
    // Without a 50, all are returned.
    if (ms == 50) break;
    before.push_back(ms);
  }
  return before;
}

}  // namespace ostrevin_test

void EngineLaunchTest::SetUp() {
  EngineRunTest::SetUp();
  std::error_code error;
  std::filesystem::create_directory(std::u8string(recordDir.begin(), recordDir.end()), error);
}

void EngineLaunchTest::Fake(const ostrevin_test::EngineSteps& then) {
  ostrevin_test::EngineSteps steps;
  // Recording comes before the test's steps, so the records exist even if those steps end the
  // engine.
  steps.recordArgs("args").copyTransfer("transfer").append(then);
  engine.fake(recordDir, steps);
}

std::string EngineLaunchTest::Recorded(const std::string& name) {
  return TestDir::ReadFile(recordDir + "/" + name);
}

std::vector<std::string> EngineLaunchTest::RecordedArgs() {
  std::vector<std::string> args;
  const std::string all = Recorded("args");
  // Each NUL closes one argument, so empty arguments are kept and bytes after the last NUL are
  // dropped.
  for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(all.substr(start, end - start));
  return args;
}

bool EngineLaunchTest::WaitForRecord(const std::string& name) {
  return ostrevin_test::runUntil([&] { return Exists(recordDir + "/" + name); });
}

bool EngineLaunchTest::Exists(const std::string& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link counts as existing.
  return std::filesystem::symlink_status(std::u8string(path.begin(), path.end()), error).type() !=
         std::filesystem::file_type::not_found;
}

std::string EngineLaunchTest::EngineName() {
  return ostrevin_test::windowsBuild() ? "kestrunw.exe" : "Kestrune";
}
