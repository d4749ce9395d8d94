// ProcessHandle: process file descriptors, through which a child is signalled
// without its process id: a descriptor names the one process it was opened
// for, and once that process has been reaped a signal through it fails
// instead of reaching whatever process was given the id next.
//
// open() must be called while the child cannot have been reaped yet (by the
// thread that reaps it, before it does). The descriptors are closed on exec.
// Callable from any thread.
#pragma once

#include <sys/types.h>

class ProcessHandle {
 public:
  // A descriptor for `pid`, -1 when the system gives none.
  static int open(pid_t pid);
  // Sends `signal` (0 only asks whether the process still exists, an ended
  // one that has not been reaped included); false when it was not sent.
  static bool signal(int handle, int signal);
};
