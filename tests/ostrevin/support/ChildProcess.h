// Helpers of the tests that need a second process: one that is not root
// (tests run as root, whom permission bits do not stop), and one that holds
// or asks for POSIX record locks (a process never conflicts with its own).
// Each runs its part in a forked child and waits for it; the child touches
// no GoogleTest state and ends with _exit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace ostrevin_test {

// The account the children become.
inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child that changes into `dir` (which nobody must be able
// to search), drops root for nobody and gives back what body returns. Fails
// the test when the child could not drop root or died.
std::string RunAsNobody(const std::string& dir, const std::function<std::string()>& body);

// A child process holding a write lock on the whole of a file while the
// object lives.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& path);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  // True once the child holds the lock.
  bool holding() const { return m_holding; }

 private:
  pid_t m_child = -1;
  int m_release = -1;  // closed to let the child go
  bool m_holding = false;
};

// Whether another process is granted a write lock on the whole of `path` at
// once (it gives the lock back at once).
bool OtherProcessGetsWriteLock(const std::string& path);

}  // namespace ostrevin_test
