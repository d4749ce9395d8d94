/*
 * Forks children that act under another identity or as another lock owner and report back by pipe
 * or exit status. Text is read until end of file, so unused pipe ends must be closed first. The
 * parent reaps each child and checks its status.
 */
#include "tests/ostrevin/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ostrevin_test {

namespace {

bool writeAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
}

// The child's exit status, or -1 when it did not end by exiting.
int waitForExit(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool lockWhole(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

std::string RunAsNobody(const std::string& dir, const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The directory is entered and the groups are dropped while still root, because setuid gives
    // up the right to do so.
    if (chdir(dir.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0 || geteuid() == 0) {
      _exit(3);
    }
    _exit(writeAll(fds[1], body()) ? 0 : 4);
  }
  close(fds[1]);
  // Read before waiting: a reply larger than the pipe holds would otherwise block both processes.
  const std::string reply = readAll(fds[0]);
  close(fds[0]);
  EXPECT_EQ(waitForExit(child), 0);
  return reply;
}

WriteLockHolder::WriteLockHolder(const std::string& path) {
  int ready[2], release[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(release), 0);
  m_child = fork();
  EXPECT_GE(m_child, 0);
  if (m_child == 0) {
    close(ready[0]);
    // If the child kept this copy open, its own read below would never end.
    close(release[1]);
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || !lockWhole(fd, F_WRLCK) || !writeAll(ready[1], "L")) _exit(3);
    // Ends the parent's read; fd stays open, since closing it would drop the lock.
    close(ready[1]);
    readAll(release[0]);  // until the parent closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  m_release = release[1];
  m_holding = readAll(ready[0]) == "L";
  close(ready[0]);
}

WriteLockHolder::~WriteLockHolder() {
  if (m_child <= 0) return;
  close(m_release);
  EXPECT_EQ(waitForExit(m_child), m_holding ? 0 : 3);
}

bool OtherProcessGetsWriteLock(const std::string& path) {
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) _exit(3);
    // A refused lock exits with 1; a failed open exits with 3, which fails the test.
    _exit(lockWhole(fd, F_WRLCK) ? 0 : 1);
  }
  const int status = waitForExit(child);
  EXPECT_TRUE(status == 0 || status == 1) << status;
  return status == 0;
}

}  // namespace ostrevin_test
