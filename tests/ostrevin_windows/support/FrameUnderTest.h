// FrameUnderTest: a main window built in the test process over a task file,
// destroyed (and the destruction handled) with the object; settle lets the
// event loop run for a while, so that what was asked is painted. Main thread
// only, under the window tests' main.
#pragma once

#include <string>
#include <vector>

class MainFrame;

namespace ostrevin_window_test {

class FrameUnderTest {
 public:
  explicit FrameUnderTest(const std::string& taskFile, const std::string& session = "");
  ~FrameUnderTest();
  FrameUnderTest(const FrameUnderTest&) = delete;
  FrameUnderTest& operator=(const FrameUnderTest&) = delete;
  MainFrame* operator->() const { return m_frame; }
  MainFrame& operator*() const { return *m_frame; }

 private:
  MainFrame* m_frame;
};

// The message lines of task `task` (0-based) in the window's tree, each
// without its first two characters (the stamp "T" and its blank, where the
// test set the tree's stamp to "T"); none before the task has a header.
std::vector<std::string> taskLines(MainFrame& frame, int task);

// Handles events for `ms` milliseconds.
void settle(int ms);

}  // namespace ostrevin_window_test
