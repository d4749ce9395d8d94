// FrameUnderTest: a main window built in the test process over a task file,
// destroyed (and the destruction handled) with the object; settle lets the
// event loop run for a while, so that what was asked is painted. Main thread
// only, under the window tests' main.
#pragma once

#include <string>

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

// Handles events for `ms` milliseconds.
void settle(int ms);

}  // namespace ostrevin_window_test
