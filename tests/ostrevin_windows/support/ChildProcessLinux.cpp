/*
 * Runs programs by fork and execvp. Both launchers build the argument array before the fork; the
 * child then rearranges its descriptors and execs, while the parent either drains a pipe and reaps
 * the child or returns at once with the process id. A child that cannot reach the program leaves
 * by _exit, so it never runs on into the test's own code.
 */
#include "tests/ostrevin_windows/support/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrevin_window_test {

namespace {

// The pointers borrow the strings of `args`, which must outlive the exec; execvp needs the closing
// null.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: `path` (or /dev/null) on descriptor `target`.
void redirect(const std::string& path, int target) {
  const int fd = path.empty() ? open("/dev/null", O_WRONLY)
                              : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) _exit(126);
  dup2(fd, target);
  close(fd);
}

void stdinFromNull() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd < 0) _exit(126);
  dup2(fd, 0);
  close(fd);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& args, const std::string& errorFile) {
  ChildResult result;
  int pipeFds[2];
  // Close-on-exec drops both pipe ends in the helper; the copy that dup2 makes on descriptor 1
  // stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv = argvOf(args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    stdinFromNull();
    redirect(errorFile, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // With this write end left open, the read below would never see end of file.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  char chunk[4096];
  ssize_t got;
  // Drained before the wait, since a helper blocked on a full pipe would never exit.
  while ((got = read(pipeFds[0], chunk, sizeof chunk)) != 0) {
    if (got > 0) {
      result.out.append(chunk, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  result.exitCode = waitFor(pid);
  return result;
}

pid_t startChild(const std::vector<std::string>& args, const std::string& logFile, int keepFd) {
  std::vector<char*> argv = argvOf(args);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl call would never trigger the signal.
    if (getppid() != parent) _exit(125);  // the parent is already gone
    stdinFromNull();
    redirect(logFile, 1);
    redirect(logFile, 2);
    fcntl(keepFd, F_SETFD, 0);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace ostrevin_window_test
