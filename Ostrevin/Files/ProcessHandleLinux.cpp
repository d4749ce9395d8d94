#include "Ostrevin/Files/ProcessHandle.h"

#include <sys/syscall.h>
#include <unistd.h>

// Called by number: the C library's wrappers are new and its header for them
// is not usable from C++ here.
int ProcessHandle::open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool ProcessHandle::signal(int handle, int signal) {
  return syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}
