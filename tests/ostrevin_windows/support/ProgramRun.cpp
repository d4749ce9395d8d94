/*
 * Forks and executes a program with its output in files, then polls it until it ends. Waiting,
 * asking whether it runs and destroying all go through reap, which keeps the status because a
 * process can be waited for only once. Set-up that fails in the child shows as exit status 124 to
 * 127.
 */
#include "tests/ostrevin_windows/support/ProgramRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/ostrevin_windows/support/XdoTool.h"
#include "tests/support/TestDir.h"

namespace ostrevin_window_test {

namespace {

void outputTo(const std::string& path, int target) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) _exit(126);
  dup2(fd, target);
  close(fd);
}

void applyEnvironment(const ProgramRun::Environment& environment) {
  // The last argument 0 keeps an LSAN_OPTIONS that is already set; the changes applied below can
  // still replace or unset it.
  setenv("LSAN_OPTIONS", "suppressions=" OSTREVIN_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
  for (const auto& [name, value] : environment) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace

std::string ProgramRun::leakOptionsIn(const std::string& dir) {
  const std::string copy = dir + "/lsan.supp";
  TestDir::WriteFile(copy, TestDir::ReadFile(OSTREVIN_LSAN_SUPPRESSIONS));
  chmod(copy.c_str(), 0644);
  // Quoted: the options are split at blanks, and test directories have them.
  return "suppressions='" + copy + "':print_suppressions=0";
}

ProgramRun::ProgramRun(const std::vector<std::string>& args, const std::string& dir,
                       const std::string& label, const Environment& environment)
    : m_outFile(dir + "/" + label + ".out"), m_errFile(dir + "/" + label + ".err") {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, so the child can tell whether its parent died before prctl took effect;
  // no signal would come for that death, hence the exit with 125.
  const pid_t parent = getpid();
  m_pid = fork();
  // Also the way out when fork fails: m_pid is then -1, waitExit answers -1 and the destructor
  // does nothing.
  if (m_pid != 0) return;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(125);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  close(in);
  outputTo(m_outFile, 1);
  outputTo(m_errFile, 2);
  // Comes after the output files are opened, so a relative `dir` means the same place here as when
  // out() and err() read them; a relative argv[0] is looked up from `dir`.
  if (chdir(dir.c_str()) != 0) _exit(124);
  applyEnvironment(environment);
  execv(argv[0], argv.data());
  // _exit leaves out the exit handlers and buffered output that the child copied from the test
  // process.
  _exit(127);
}

ProgramRun::~ProgramRun() {
  if (m_pid <= 0 || m_ended) return;
  kill(m_pid, SIGKILL);
  // Without WNOHANG this blocks until the killed process is gone, so no zombie is left.
  reap(0);
}

bool ProgramRun::reap(int flags) {
  if (m_ended) return true;
  int status = 0;
  const pid_t got = waitpid(m_pid, &status, flags);
  // With WNOHANG waitpid answers 0 while the program runs, which counts as not ended.
  if (got != m_pid) return false;
  m_ended = true;
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool ProgramRun::running() { return m_pid > 0 && !reap(WNOHANG); }

int ProgramRun::waitExit(int seconds, const std::function<void()>& meanwhile) {
  if (m_pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!reap(WNOHANG)) {
    // The run goes on after -2, so the caller may wait again or leave the kill to the destructor.
    if (std::chrono::steady_clock::now() > deadline) return -2;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return m_status;
}

bool ProgramRun::waitWindows(const std::string& name, size_t count, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (findWindows(name).size() >= count) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string ProgramRun::out() const { return TestDir::ReadFile(m_outFile); }
std::string ProgramRun::err() const { return TestDir::ReadFile(m_errFile); }

}  // namespace ostrevin_window_test
