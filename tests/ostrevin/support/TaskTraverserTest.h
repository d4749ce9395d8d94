// TaskTraverserTest: the fixture of the tests that drive the task's traverser
// directly, as the task thread drives it, with the test's main thread as the
// window, over a source directory of builder containers reverted by the
// build's engine in the start directory (StartDirEngine). ThreadSleeps
// counts every thread's sleeps by length and lets each pass in a
// millisecond; Walker is the task thread's part on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/WorkerClock.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/StartDirEngine.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

// The sleeps of every thread, by length; a sleep passes in a millisecond.
class ThreadSleeps {
 public:
  ThreadSleeps() {
    s_log = this;
    WorkerClock::replace(nullptr, &ThreadSleeps::sleep);
  }
  ~ThreadSleeps() {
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

  static inline ThreadSleeps* s_log = nullptr;
  std::mutex m_mutex;
  std::map<std::pair<std::thread::id, unsigned long>, int> m_counts;
  const std::thread::id m_main = std::this_thread::get_id();
};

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

}  // namespace ostrevin_test

class TaskTraverserTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_TRUE(engine.placeBuilt());
    ASSERT_TRUE(std::filesystem::create_directory(std::u8string(source.begin(), source.end())));
  }

  // Containers of the given names directly in the source.
  void Containers(const std::vector<std::string>& names) {
    ostrevin_test::ContainerBatch batch;
    for (const std::string& name : names) batch.add(In(name), Plain(name));
    batch.build();
  }

  static std::string Plain(const std::string& name) {
    return ostrevin_test::PlainData(3000, name.size());
  }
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

  ostrevin_test::ThreadSleeps sleeps;
  ostrevin_test::StartDirEngine engine{startDir};
  std::atomic<bool> stop{false};
  std::atomic<int> hold{0};
  const std::string source = data.file("source");
  const std::string destination = data.file("destination");
};
