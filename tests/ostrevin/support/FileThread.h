// FileThread: a file thread for tests of the engine runs. It runs
// CCompressFile::DeCompressFile for one file on a thread of its own, with its
// own statistics object, stop flag and hold value, while the test's main
// thread plays the main window (a RecordingHandler that starts engines through
// an EngineLauncher).
//
// finish() handles the main thread's events until DeCompressFile has returned.
// Should it not return within the harness's wait, the slot's engine is killed
// (or, with none, the slot is marked ended) so that the thread can be joined
// and the test fails instead of hanging. Made, used and dropped on the main
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <wx/string.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/CollectFileStats.h"

class FileThread {
 public:
  FileThread(int slot, const wxString& source, const wxString& target);
  ~FileThread();
  FileThread(const FileThread&) = delete;
  FileThread& operator=(const FileThread&) = delete;

  void start(bool scan = false, bool upgradePriv = true);
  // True when DeCompressFile returned within the wait.
  bool finish();
  bool done() const { return m_done.load(); }
  // DeCompressFile's result, once done.
  int code() const { return m_code; }
  // Handles the main thread's events until `done` holds; when it does not
  // within the harness's wait, kills the slot's engine (or, with none, marks
  // the slot ended) and waits once more, so that the worker returns. True
  // when it held within the first wait.
  static bool awaitWorker(int slot, const std::function<bool()>& done);
  const wxString& transferFile() const { return m_file.getTransferFile(); }

  std::atomic<bool> abort{false};
  std::atomic<int> hold{0};

 private:
  void join();

  const int m_slot;
  const wxString m_source;
  const wxString m_target;
  CollectFileStats m_stats;
  CCompressFile m_file;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  int m_code = 0;
};
