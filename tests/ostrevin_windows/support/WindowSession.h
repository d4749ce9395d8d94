// WindowSession: what a window test process sets up before the toolkit
// starts, per system (WindowSessionLinux.cpp, WindowSessionWin.cpp):
//   - a start directory, made current, in which the program finds the test
//     build's engine (the windows look for it in the directory they start in;
//     EngineInStartDir.h);
//   - the private display: on Linux an X server of this process's own
//     (XServer.h), DISPLAY pointed at it; under wine the one that
//     support/wine_on_xvfb.sh started for this process, named by DISPLAY
//     (wine draws on the display it was started with).
// Made before the test environment is entered (which unsets DISPLAY); the
// object ends what it started when it goes.
#pragma once

#include <memory>
#include <string>

namespace ostrevin_window_test {

class WindowSession {
 public:
  WindowSession();
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Sets up the start directory in `processDir` and the display (under wine
  // DISPLAY again, as it was when the object was made, for the host's
  // helpers). False, with
  // the reason in error(), when either fails.
  bool start(const std::string& processDir);
  // ":N" once started.
  const std::string& display() const { return m_display; }
  const std::string& error() const { return m_error; }

 private:
  struct Server;
  std::unique_ptr<Server> m_server;
  std::string m_display;
  std::string m_error;
};

}  // namespace ostrevin_window_test
