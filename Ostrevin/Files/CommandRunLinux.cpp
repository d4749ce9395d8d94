/*
 * The constructor does the whole job in a fixed order: pipes, child, closing its own write ends,
 * reading both pipes to their ends, reaping, splitting. It owns the four pipe descriptors, and the
 * helpers only borrow them. Every early return leaves m_ran false and the results empty.
 */
#include "Ostrevin/Files/CommandRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Ostrevin/Files/FileNameConv.h"

extern char** environ;

namespace {

void closeBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    // Marked closed, so a second call on the same pair does nothing.
    fds[i] = -1;
  }
}

// Appends what is waiting on `fd` to `bytes`; false at its end or on an error.
bool readSome(int fd, std::string* bytes) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes->append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

CommandRun::CommandRun(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec from the moment of creation keeps these ends out of programs that other threads
  // start meanwhile; a write end inherited there would hold back the end of the data here.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    closeBoth(out);
    return;
  }
  const int pid = spawn(arguments, out[1], err[1]);
  // Must come before the reading: a pipe reports its end only when its last write end is closed,
  // so readToEnds would wait for ever on our own copies.
  close(out[1]);
  close(err[1]);
  if (pid > 0) {
    std::string output, errors;
    readToEnds(out[0], err[0], &output, &errors);
    // Reaped only after the reading, because a child blocked on a full pipe would never exit.
    m_exitCode = waitFor(pid);
    m_output = splitLines(output);
    m_errors = splitLines(errors);
    m_ran = true;
  }
  close(out[0]);
  close(err[0]);
}

int CommandRun::spawn(const std::vector<std::string>& arguments, int outWrite, int errWrite) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int pid = -1;
  // The actions run in this order in the child. Closing everything from descriptor 3 up has to be
  // last, since it also closes the original write ends that the two dup2 steps copy.
  if (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0) {
    pid_t child;
    // argv[0] is a real argument here, as the constructor has turned an empty vector away.
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid = child;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void CommandRun::readToEnds(int outRead, int errRead, std::string* out, std::string* err) {
  pollfd waits[2] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* const into[2] = {out, err};
  while (waits[0].fd >= 0 || waits[1].fd >= 0) {
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, so an ended pipe drops out.
      if (waits[i].revents != 0 && !readSome(waits[i].fd, into[i])) waits[i].fd = -1;
    }
  }
}

int CommandRun::waitFor(int pid) {
  int status = 0;
  // Only an interrupted wait is repeated. Any other failure, such as a child already reaped
  // elsewhere, gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child that exits with 3 gives 3; one killed by signal 9 gives -9.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

std::vector<wxString> CommandRun::splitLines(const std::string& bytes) {
  std::vector<wxString> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(FileNameConv::fromBytes(bytes.data() + start, end - start));
    // For "a\r\nb" the first line ends at 1 and start becomes 2; the next line sees the pair and
    // moves it to 3, at "b". Without that, the "\n" would make an empty line of its own.
    start = end + 1;
    if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n') ++start;
  }
  return lines;
}
