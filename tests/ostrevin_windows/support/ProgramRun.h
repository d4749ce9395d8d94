// ProgramRun: one run of the recovery program's binary (or any program) as a
// process of its own, for the tests that check what the real program does at
// start-up and at its end: its exit status, its standard output and error,
// its windows (found from outside, XdoTool.h).
//
// The child inherits the test's environment (HOME and the private DISPLAY
// among it) with the changes given; its standard input is /dev/null and its
// output and error go to files of their own in `dir`. Under the sanitizers it
// gets the third-party leak suppressions of the window tests (lsan.supp). It
// receives SIGTERM should the test process die; a run still going when the
// object goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrevin_window_test {

class ProgramRun {
 public:
  // Environment changes: a value sets the variable, nullopt unsets it.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts argv[0] (a path) in the working directory `dir`; `label` names the
  // output files (<dir>/<label>.out, <dir>/<label>.err).
  ProgramRun(const std::vector<std::string>& argv, const std::string& dir, const std::string& label,
             const Environment& environment = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;

  // For a run as another user, who may not reach the source tree: a copy of
  // the leak suppressions in `dir` (readable by all) and the LSAN_OPTIONS
  // value that names it.
  static std::string leakOptionsIn(const std::string& dir);
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Waits at most `seconds` for the end, calling `meanwhile` (when given)
  // every 100 ms. The exit status; -1 when it was ended by a signal, -2 when
  // it still runs at the limit.
  int waitExit(int seconds, const std::function<void()>& meanwhile = nullptr);
  bool running();
  // Waits at most `seconds` until at least `count` visible windows are named
  // exactly `name` (XdoTool.h); false at the limit or when the run ends first.
  bool waitWindows(const std::string& name, size_t count, int seconds);
  pid_t pid() const { return m_pid; }
  std::string out() const;
  std::string err() const;

 private:
  bool reap(int flags);

  std::string m_outFile, m_errFile;
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = -1;
};

}  // namespace ostrevin_window_test
