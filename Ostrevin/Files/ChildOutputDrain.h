// ChildOutputDrain: reads and drops everything a child process writes on its
// standard output and standard error while it runs, on a thread of its own, so
// that a child whose output nobody wants never blocks on a full pipe.
//
// Borrows the read ends of the two pipes (made non-blocking here); they must
// stay open until finish() has returned (the destructor finishes too, and a
// second finish does nothing). finish() drops what is still waiting
// in the pipes, first the output and then the error, and ends the thread; it
// does not wait for the pipes to close, so a process that inherited them
// cannot hold it. Created, finished and destroyed on one thread. When no
// thread can be had the pipes are only emptied by finish().
#pragma once

#include <thread>

class ChildOutputDrain {
 public:
  ChildOutputDrain(int outFd, int errFd);
  ~ChildOutputDrain();
  ChildOutputDrain(const ChildOutputDrain&) = delete;
  ChildOutputDrain& operator=(const ChildOutputDrain&) = delete;

  void finish();

 private:
  void run();
  // Reads from fds[i] until nothing is waiting; marks it -1 at its end.
  void dropAvailable(int i);

  int m_fds[2];
  int m_stop;  // eventfd that wakes the thread for finish(), -1 without a thread
  std::thread m_thread;
};
