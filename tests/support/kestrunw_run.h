// Runs the Windows revert engine kestrunw.exe under wine for the Linux tree's
// end-to-end tests, beside the real Kestrune (tests/support/kestrune_run.h):
// the launcher of the Windows tree (tests/support/win/KestrunwLauncher.cpp)
// sets TEMP, the engine's log directory, to the test's directory and starts
// the engine; paths given to it are Z: paths (WinPath). Wine runs in the
// Windows tree's prefix under a UTF-8 locale (it maps names through the Unix
// locale) with its messages off. The paths come from the build
// (KESTRUNW_BINARY, KESTRUNW_LAUNCHER, KESTRUNW_WINEPREFIX, defined for the
// programs of tests/kestrunw by Kestrune/CMakeLists.txt). The prefix must
// exist (scripts/test.sh creates it).
#pragma once

#include <string>
#include <vector>

#include "tests/support/kestrune_run.h"

namespace kestrune_test {

// The Windows form of a Linux path: wine shows the Linux root as drive Z:.
inline std::string WinPath(const std::string& path) { return "Z:" + path; }

// Runs the Windows program `binary` (the shipped kestrunw.exe unless given)
// with `args`; dir/<tag>.out and dir/<tag>.err receive its output.
inline RunResult RunWindowsEngine(const TestDir& dir, const std::vector<std::string>& args,
                                  const std::string& tag = "run",
                                  const std::string& binary = KESTRUNW_BINARY) {
  std::vector<std::string> argv{"/usr/lib/wine/wine64", KESTRUNW_LAUNCHER,
                                WinPath(dir.path()), WinPath(binary)};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> env{"WINEPREFIX=" KESTRUNW_WINEPREFIX, "WINEDEBUG=-all",
                                     "LC_ALL=C.UTF-8"};
  return Wait(dir, StartProgram(dir, argv, env, tag), tag);
}

}  // namespace kestrune_test
