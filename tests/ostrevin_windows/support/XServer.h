// XServer: the private X display of one window test process.
//
// start() runs "Xvfb -displayfd <fd> -screen 0 1280x1024x24 -nolisten tcp",
// which picks a free display number itself and writes it to the descriptor
// once it accepts clients, so parallel test processes never share a screen.
// The server's output goes to xvfb.log in `logDir`. stop() (also the
// destructor) ends the server by its process id and waits for it; should this
// process die first, the server gets SIGTERM all the same.
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrevin_window_test {

class XServer {
 public:
  explicit XServer(const std::string& logDir) : m_logFile(logDir + "/xvfb.log") {}
  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts the server and waits (at most 20 s) for its display number. False,
  // with the reason in error(), when it does not come up.
  bool start();
  void stop();

  // ":N" once started.
  const std::string& display() const { return m_display; }
  const std::string& error() const { return m_error; }

 private:
  bool readDisplayNumber(int fd);

  std::string m_logFile;
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

}  // namespace ostrevin_window_test
