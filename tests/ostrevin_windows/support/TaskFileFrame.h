// TaskFileFrame: a main window built in the test process over a task file
// that the constructor writes from a text into HOME as "tasks.ini" (session
// as given). The window is destroyed with the object, the toolkit's idle
// handling run so that it is gone, and the mount query given back to the
// command. Window thread only.
#pragma once

#include <string>

class MainFrame;

namespace ostrevin_window_test {

class TaskFileFrame {
 public:
  explicit TaskFileFrame(const std::string& text, const std::string& session = "");
  ~TaskFileFrame();
  TaskFileFrame(const TaskFileFrame&) = delete;
  TaskFileFrame& operator=(const TaskFileFrame&) = delete;

  MainFrame* operator->() const { return m_frame; }
  MainFrame* get() const { return m_frame; }

 private:
  MainFrame* m_frame;
};

}  // namespace ostrevin_window_test
