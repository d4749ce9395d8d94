// DirThread: the task thread of one running task. It checks that the source
// can be read and the destination written, leaves the sentinel's marker in
// the destination of a copy, builds the task's traverser (DirProcess), turns
// the resume entries of the previous run into the walk's resume paths, runs
// the sorted walk (MyDirSort) over the source, waits for the file threads and
// reports the end of the task (510) exactly once, whichever way it ends.
//
// A joinable thread with a stack of 25,000,000 bytes, created by the
// constructor; the main window runs it, steers it through stopThread,
// sleepThread and the traverser's pause mask, waits for it after 510 and
// deletes it. A created thread must be run before it is deleted.
//
// It owns its own copies of every string it is given (the thread-safe records
// are turned into strings and freed by the constructor), the files-to-copy
// set, the sentinel while the walk runs, and the traverser from its building
// until the thread object goes: the window may still set pause bits until it
// has handled 510. The stop flag and the hold value are atomics that the
// window thread writes and every worker of the task reads. The window
// receives the traverser's 509 and must outlive the thread; the trace file
// is kept and not used. Every other report goes through the senders (Utils).
#pragma once

#include <atomic>
#include <memory>

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "Ostrevin/Files/RunMode.h"
#include "Ostrevin/Files/StringHash.h"
#include "Ostrevin/Files/ThreadSafeStrings.h"

class DirProcess;
class Sentinel;
class wxEvtHandler;
class wxFile;

class DirThread : public wxThread {
 public:
  DirThread(THREAD_SAFE_STRING source, THREAD_SAFE_STRING destination, bool inPlace,
            bool copyAttributes, THREAD_SAFE_STRINGS dirsToSkip, RUNMODE runMode, int noOfThreads,
            bool recurse, THREAD_SAFE_STRINGS history, bool copyAllFiles,
            THREAD_SAFE_STRINGS filesToCopy, bool verify, int thresholdErrors,
            THREAD_SAFE_STRING actionOnThresholdErrors, wxEvtHandler* window, wxFile* traceFile);
  DirThread(const wxString& source, const wxString& destination, bool inPlace, bool copyAttributes,
            const wxArrayString& dirsToSkip, RUNMODE runMode, int noOfThreads, bool recurse,
            const wxArrayString& history, bool copyAllFiles, const wxArrayString& filesToCopy,
            bool verify, int thresholdErrors, const wxString& actionOnThresholdErrors,
            wxEvtHandler* window, wxFile* traceFile);
  ~DirThread() override;
  DirThread(const DirThread&) = delete;
  DirThread& operator=(const DirThread&) = delete;

  // The task; the exit code is 1.
  ExitCode Entry() override;

  void stopThread();
  bool getStopThreadFlag() const;
  // While not 0 the task is held: a file waiting for a slot and the file
  // threads' progress reports sleep this many seconds at a time.
  void sleepThread(int hold);
  // The traverser's all-finished flag; false before the traverser exists.
  bool isFinished() const;
  // The traverser, from the moment it is built until the thread object goes;
  // null before (the checks of the task come first).
  DirProcess* getDirProcess() const { return m_traverser.load(std::memory_order_acquire); }
  // Whether the constructor could create the thread.
  bool isCreated() const { return m_created; }

 private:
  void listFilesToCopy();
  // The steps before the walk; false, after their report, when the task ends.
  bool checkSource();
  bool checkDestination();
  bool placeSentinel();
  void buildTraverser();
  // The resume paths and their state letters, sorted by path.
  void resumePoints(wxArrayString* paths, wxArrayString* states) const;
  void walk();

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_hold{0};
  wxString m_source;
  wxString m_destination;
  bool m_inPlace;
  bool m_copyAttributes;
  wxArrayString m_dirsToSkip;
  RUNMODE m_runMode;
  int m_noOfThreads;
  bool m_recurse;
  wxArrayString m_history;
  bool m_copyAllFiles;
  wxArrayString m_filesToCopy;
  StringHash m_filesToCopySet;
  bool m_verify;
  int m_thresholdErrors;
  wxString m_actionOnThresholdErrors;
  wxEvtHandler* m_window;
  [[maybe_unused]] wxFile* m_traceFile;
  std::unique_ptr<Sentinel> m_sentinel;
  std::atomic<DirProcess*> m_traverser{nullptr};
  bool m_created = false;
  // The destination root was made by this task: it gets its source's
  // attributes once the task's files are in it.
  bool m_createdDestination = false;
};
