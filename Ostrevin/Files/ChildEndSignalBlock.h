// ChildEndSignalBlock: while it lives, the calling thread does not take the
// signal of a child's end (SIGCHLD), and every thread started meanwhile
// inherits that and never takes it.
//
// The toolkit learns of its children's ends through a SIGCHLD handler that
// writes one byte into a wake-up pipe unless its flag says the pipe is full
// already; flag and pipe have no lock. When the handler runs on two threads
// at once (the thread that normally takes the signal is in the handler, so
// the next child's end goes to another thread) both write, and the event
// loop's next read finds two bytes and fails an assertion ("Too many writes
// to wake-up pipe?"). Many engines ending at the same moment, as when every
// file of a task fails at once, bring that about. So the program's own
// threads (the task thread and, by inheritance, its file threads; the drains
// of the engines' output; the throughput poller) are started under this
// block, and only the window thread, which starts the engines, takes
// SIGCHLD, one at a time. Children keep the signal mask of the thread that
// starts them, and the engines are started by the window thread.
//
// Made and dropped on the same thread, around the start of a thread.
#pragma once

#include <signal.h>

class ChildEndSignalBlock {
 public:
  ChildEndSignalBlock();
  // The calling thread's mask as it was.
  ~ChildEndSignalBlock();
  ChildEndSignalBlock(const ChildEndSignalBlock&) = delete;
  ChildEndSignalBlock& operator=(const ChildEndSignalBlock&) = delete;

 private:
  sigset_t m_previous;
  bool m_changed;
};
