#include "tests/ostrevin_windows/support/WindowSession.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <windows.h>

#include "SysUtilsWin/WideText.h"
#include "tests/ostrevin_windows/support/EngineInStartDir.h"

namespace ostrevin_window_test {

// Under wine the X server is wine_on_xvfb.sh's. Wine keeps one desktop for
// every program of a wine server: one list of windows, one pointer, one
// foreground window, and one desktop process drawing on the display of the
// program that started it. The window thread of a test moves to a desktop of
// its own before it makes its first window, whose desktop process wine starts
// on this test's display; it goes with the process.
struct WindowSession::Server {
  HDESK desktop = nullptr;
  ~Server() {
    if (desktop != nullptr) CloseDesktop(desktop);
  }
};

WindowSession::WindowSession() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr) m_display = display;
}

WindowSession::~WindowSession() = default;

bool WindowSession::start(const std::string& processDir) {
  // The windows start kestrunw.exe by the system's search order, which looks
  // in the current directory before the path: the start directory holds a
  // copy of the test build's.
  const std::filesystem::path startDir =
      std::filesystem::path(WidenUtf8(processDir.c_str())) / L"harness start dir";
  std::error_code error;
  std::filesystem::create_directory(startDir, error);
  if (error || !SetCurrentDirectoryW(startDir.c_str())) {
    m_error = "the start directory of the window tests: " + error.message();
    return false;
  }
  if (!placeEngine(processDir + "/harness start dir")) {
    m_error = "the engine of the window tests: error " + std::to_string(GetLastError());
    return false;
  }
  if (m_display.empty() || _putenv_s("DISPLAY", m_display.c_str()) != 0) {
    m_error = "no DISPLAY: the window tests run through wine_on_xvfb.sh";
    return false;
  }
  m_server = std::make_unique<Server>();
  // Wine reuses process ids at once, and the desktop of an earlier test may
  // still be going away: the name is this moment's too.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::wstring name = L"window test " + std::to_wstring(GetCurrentProcessId()) + L" " +
                            std::to_wstring(now.QuadPart);
  m_server->desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (m_server->desktop == nullptr || !SetThreadDesktop(m_server->desktop)) {
    m_error = "no desktop of the test's own: error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

}  // namespace ostrevin_window_test
