// ChildProcess: runs a helper program of the window tests (the X server, the
// screenshot tool, xdotool) from an argument vector, without a shell, and
// without the toolkit: the window thread simply blocks while it runs, so no
// event is handled and no window is disabled meanwhile. Under wine
// (ChildProcessWin.cpp) the helpers are host programs, run through the host's
// shell; the X server is started outside there, so startChild is Linux's
// alone (ChildProcessLinux.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrevin_window_test {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally or did not start
  std::string out;    // its standard output
};

// Runs argv[0] (searched on PATH) with the given arguments until it ends and
// collects its standard output; its standard error goes to `errorFile`
// (appended) or, when that is empty, to /dev/null.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& errorFile = "");

// Starts argv[0] (searched on PATH) and returns its process id (-1 when it
// could not be forked). Its standard input is /dev/null and its output and
// error go to `logFile` (appended); the descriptor `keepFd` stays open in it.
// It gets SIGTERM when this process ends, even by a crash.
pid_t startChild(const std::vector<std::string>& argv, const std::string& logFile, int keepFd);

}  // namespace ostrevin_window_test
