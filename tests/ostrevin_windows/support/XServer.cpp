/*
 * Starts a private Xvfb as a child process and learns its display number over a pipe. The child
 * writes to one end, and readDisplayNumber() polls the other until a newline, end of file or the
 * deadline. A failed start leaves the reason and the server's log text in m_error and reaps the
 * child through stop().
 */
#include "tests/ostrevin_windows/support/XServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <vector>

#include "tests/ostrevin_windows/support/ChildProcess.h"
#include "tests/support/TestDir.h"

namespace ostrevin_window_test {

bool XServer::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    m_error = "no pipe for the display number";
    return false;
  }
  const std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                         "-screen",   "0",          "1280x1024x24",
                                         "-nolisten", "tcp"};
  m_pid = startChild(argv, m_logFile, fds[1]);
  // While this copy of the write end stays open, a dying server causes no end of file, and the
  // read below would wait out the full deadline.
  close(fds[1]);
  const bool ok = m_pid > 0 && readDisplayNumber(fds[0]);
  close(fds[0]);
  if (!ok) {
    m_error += "; the server said: " + TestDir::ReadFile(m_logFile);
    stop();
  }
  return ok;
}

// The server writes the number and a newline once it is ready, and closes the
// descriptor without writing when it fails.
bool XServer::readDisplayNumber(int fd) {
  // Fixed once, so neither interrupted calls nor slowly arriving digits lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string number;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so spent time counts as a timeout.
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      m_error = "no display number within 20 s";
      return false;
    }
    char c;
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      m_error = "the server ended without a display number";
      return false;
    }
    if (c == '\n') break;
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      m_error = "the server wrote no display number";
      return false;
    }
    number += c;
  }
  if (number.empty()) {
    m_error = "the server wrote no display number";
    return false;
  }
  m_display = ":" + number;
  return true;
}

void XServer::stop() {
  // kill() with 0 or -1 would signal a whole group of processes. This also makes a second stop()
  // harmless.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

}  // namespace ostrevin_window_test
