// CopyThread: a file thread for tests of the copy operations. It runs one
// operation of a Utilities::CopyFile of its slot on a thread of its own, with
// the file thread's two statistics objects (the second in verify mode), stop
// flag and hold value, while the test's main thread plays the main window (a
// RecordingHandler that starts engines through an EngineLauncher).
//
// finish() handles the main thread's events until the operation has
// returned; should it not return within the harness's wait, the slot's engine
// is killed (or, with none, the slot is marked ended) so that the thread can
// be joined and the test fails instead of hanging. Made, used and dropped on
// the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <wx/string.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyFile.h"

class CopyThread {
 public:
  using Operation = std::function<int(Utilities::CopyFile&)>;

  CopyThread(int slot, const wxString& name);
  ~CopyThread();
  CopyThread(const CopyThread&) = delete;
  CopyThread& operator=(const CopyThread&) = delete;

  void start(Operation operation);
  // Runs the operation on the calling thread instead (it must need no
  // window: no engine run) and gives its result.
  int runHere(const Operation& operation);
  // True when the operation returned within the wait.
  bool finish();
  bool done() const { return m_done.load(); }
  // The operation's result, once done.
  int result() const { return m_result; }

  CollectFileStats& copyStats() { return m_copyStats; }
  CollectFileStats& verifyStats() { return m_verifyStats; }

  std::atomic<bool> abort{false};
  std::atomic<int> hold{0};

 private:
  const int m_slot;
  const wxString m_name;
  CollectFileStats m_copyStats;
  CollectFileStats m_verifyStats;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  int m_result = -1;
};
