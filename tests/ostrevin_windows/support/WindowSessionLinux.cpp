#include "tests/ostrevin_windows/support/WindowSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/ostrevin_windows/support/XServer.h"

namespace ostrevin_window_test {

struct WindowSession::Server {
  explicit Server(const std::string& logDir) : x(logDir) {}
  XServer x;
};

WindowSession::WindowSession() = default;

WindowSession::~WindowSession() = default;

bool WindowSession::start(const std::string& processDir) {
  // The start directory holds a script starting the test build's engine (a
  // script, not a link, so that nothing written there reaches the build's
  // engine).
  const std::string startDir = processDir + "/harness start dir";
  if (mkdir(startDir.c_str(), 0755) != 0 || chdir(startDir.c_str()) != 0) {
    m_error = "the start directory of the window tests: " + std::string(std::strerror(errno));
    return false;
  }
  std::FILE* engine = std::fopen("Kestrune", "w");
  if (engine == nullptr ||
      std::fputs("#!/bin/sh\nexec '" KESTRUNE_BINARY "' \"$@\"\n", engine) < 0 ||
      std::fclose(engine) != 0 || chmod("Kestrune", 0755) != 0) {
    m_error = "the engine of the window tests: " + std::string(std::strerror(errno));
    return false;
  }
  m_server = std::make_unique<Server>(processDir);
  if (!m_server->x.start()) {
    m_error = "no private X server: " + m_server->x.error();
    return false;
  }
  m_display = m_server->x.display();
  setenv("DISPLAY", m_display.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  // No accessibility bus: there is no session bus to find it on.
  setenv("NO_AT_BRIDGE", "1", 1);
  return true;
}

}  // namespace ostrevin_window_test
