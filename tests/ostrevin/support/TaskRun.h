// TaskRun: one task run the way the main window runs it, for the tests of
// the task thread. The test's main thread plays the window: the task thread
// (DirThread) is built from thread-safe copies of the settings and run, and
// the window's events are handled (by a RecordingHandler, which starts the
// engines when it was given a launcher) until the end of the task (510);
// then the thread is waited for and deleted. The task's stop flag, hold
// value and pause mask are reached through thread(). The window gives a task
// its policy only once the walk has begun, so a test of a policy drives the
// traverser itself. Borrows the handler, which must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ostrevin/Files/DirThread.h"
#include "tests/ostrevin/support/RecordingHandler.h"

namespace ostrevin_test {

// A task's settings, paths as bytes; the defaults are the task file's.
struct TaskSettings {
  std::string source;
  std::string destination;
  bool inPlace = false;
  bool copyAttributes = false;
  std::vector<std::string> dirsToSkip = {".snapshot", "~snapshot"};
  int threads = 1;
  bool recurse = true;
  // Resume entries (path, blank, state letter); the window adds one empty
  // entry per thread.
  std::vector<std::string> history;
  bool copyAllFiles = true;
  std::vector<std::string> filesToCopy;
  // The hold value (DirThread::sleepThread) the task starts with.
  int hold = 0;
};

class TaskRun {
 public:
  // Builds and runs the task thread.
  TaskRun(RecordingHandler& window, const TaskSettings& settings);
  // Finishes the task (finish) when the test did not.
  ~TaskRun();
  TaskRun(const TaskRun&) = delete;
  TaskRun& operator=(const TaskRun&) = delete;

  DirThread& thread() { return *m_thread; }

  // Handles the window's events until 510 has arrived, calling `onEvents`
  // after each batch, then waits for the thread; false (the test failing)
  // when the end did not come within a minute, after stopping the task.
  bool finish(const std::function<void()>& onEvents = {});

 private:
  bool ended() const;

  RecordingHandler& m_window;
  std::unique_ptr<DirThread> m_thread;
  size_t m_firstArrival;  // the window's arrivals before this task
  bool m_finished = false;
};

}  // namespace ostrevin_test
