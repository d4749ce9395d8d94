// CCompressFile: the revert of one container by the revert engine, run as a
// child process, on the file thread that handles the file.
//
// The file thread never starts the engine itself. DeCompressFile writes the
// transfer file (the container's path and the target's path, one line each)
// under globalCriticalSectionForTransferFile, posts the engine's argument list
// to the main window (event 516), which starts the engine and records it in
// the slot's processInfo entry (EngineLauncher), and then waits on that
// entry until the window has recorded the end, which wakes it; it returns the
// engine's exit code. The wait lasts at most 50 ms at a time: between two
// looks it measures the target's growth for the progress reports and tests
// the stop flag. While the task's stop flag is set it ends the engine: SIGTERM,
// 50 ms, SIGTERM, 2.5 s, then SIGKILL, each only while the engine still exists
// and only to the engine this slot started.
//
// Borrows the statistics object (may be null: no abort test, no progress), the
// two paths and the slot number; all must outlive the object. Times, sleeps
// and the wait go through WorkerClock. One object per file, used by one thread.
#pragma once

#include <atomic>
#include <string>

#include <wx/string.h>
#include <wx/thread.h>

class CollectFileStats;

// Exit codes that the launch acts on or gives itself; the engine's own list
// belongs to the revert program.
enum ENGINE_EXIT_CODE {
  ENGINE_REVERTED = 123,      // success: the last progress figures are sent
  ENGINE_PATH_REFUSED = 128,  // a path the transfer file cannot carry; nothing ran
};

// False makes DeCompressFile ask the engine not to raise its privileges ("-P ").
// True at start-up; written by the window thread, read by the file threads.
extern std::atomic<bool> g_upgradePriv;
// Serialises the writing of transfer files over the whole process.
extern wxCriticalSection globalCriticalSectionForTransferFile;

class CCompressFile {
 public:
  // Gives `target` to the statistics object, whose progress then measures how
  // far the engine has written it.
  CCompressFile(CollectFileStats* stats, const wxString& source, const wxString& target, int slot);
  CCompressFile(const wxString& source, const wxString& target, int slot);

  // Runs the engine for this file and returns its exit code: 123 reverted,
  // another code of the engine, the negative signal number of an engine ended
  // by a signal, ENGINE_NOT_STARTED (-1), or ENGINE_PATH_REFUSED (128) without
  // any run when a path holds a line feed or a carriage return or is longer
  // than MAX_PATH_BYTES. `scan` adds "-s " and !upgradePriv "-P " to the list
  // posted; neither reaches the Linux engine. The transfer file is gone and the
  // slot idle when it returns. A slot outside processInfo runs nothing and
  // gives ENGINE_NOT_STARTED.
  int DeCompressFile(bool scan, bool upgradePriv);

  // Names the transfer file ("rev_threadno_<slot>_<pid>.log" in the home
  // directory, kept also when the write fails) and writes source + "\n" +
  // target + "\n" in the paths' bytes; true when the file is complete on disk.
  bool GetXFRfile();
  const wxString& getTransferFile() const { return m_transferFile; }

  // Longest path, in bytes, that a line of the transfer file carries: the
  // engine reads a line with its line end into 519 bytes.
  static constexpr size_t MAX_PATH_BYTES = 518;

 private:
  bool pathsFitTransferFile() const;
  void writeTransferFile();
  int waitForEngine();
  void endEngine();
  bool signalEngine(int pid, int signal) const;

  CollectFileStats* m_stats;
  const wxString& m_source;
  const wxString& m_target;
  wxString m_transferFile;
  int m_slot;
};
