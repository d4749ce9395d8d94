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
// starts them, and the engines are started by the window thread. The threads
// of the libraries (the toolkit's pool threads) are started with the signal
// masked as well: on Linux the file layer defines the thread library's start
// function, which starts every thread under this block.
//
// Made and dropped on the same thread, around the start of a thread.
//
// Windows build: the system has no such signal (the toolkit learns of a
// child's end through a window of its own), so the block does nothing.
#pragma once

#include <cstddef>

class ChildEndSignalBlock {
 public:
  ChildEndSignalBlock();
  // The calling thread's mask as it was.
  ~ChildEndSignalBlock();
  ChildEndSignalBlock(const ChildEndSignalBlock&) = delete;
  ChildEndSignalBlock& operator=(const ChildEndSignalBlock&) = delete;

 private:
  // The thread's earlier signal mask (a sigset_t on Linux), kept as bytes so
  // that the header needs no system header.
  static constexpr std::size_t kMaskBytes = 128;
  alignas(8) unsigned char m_previous[kMaskBytes];
  bool m_changed = false;
};
