// ChildOutputDrain: reads and drops everything a child process writes on its
// standard output and standard error while it runs, on a thread of its own, so
// that a child whose output nobody wants never blocks on a full pipe.
//
// Borrows the toolkit's input streams of a redirected process (the child's
// output and error; either may be null); they must stay alive until finish()
// has returned (the destructor finishes too, and a second finish does
// nothing). finish() drops what is still waiting in the pipes, first the
// output and then the error, and ends the thread; it does not wait for the
// pipes to close, so a process that inherited them cannot hold it. Created,
// finished and destroyed on one thread. When no thread can be had the pipes
// are only emptied by finish().
//
// Linux: the streams are file streams; the thread polls their descriptors
// (made non-blocking here). Windows: the toolkit's pipe streams there have no
// descriptor; the thread asks each stream whether anything is waiting, reads
// only then (so a read never waits for the child), and looks again after a
// short sleep when both were empty; a stream whose writer has gone is ended.
#pragma once

#include <thread>

class wxInputStream;

class ChildOutputDrain {
 public:
  ChildOutputDrain(wxInputStream* output, wxInputStream* error);
  ~ChildOutputDrain();
  ChildOutputDrain(const ChildOutputDrain&) = delete;
  ChildOutputDrain& operator=(const ChildOutputDrain&) = delete;

  void finish();

 private:
  void run();
  // Reads from pipe i until nothing is waiting; marks it ended (m_fds[i] -1)
  // at its end.
  void dropAvailable(int i);

  wxInputStream* m_streams[2];
  // Linux: the descriptors under the streams; Windows: 0 while the stream is
  // read. -1 for none, or once ended or given back.
  int m_fds[2];
  // Linux: the eventfd that wakes the thread for finish(); Windows: 1 once
  // finish() asks the thread to end, else 0. -1 without a thread.
  int m_stop;
  std::thread m_thread;
};
