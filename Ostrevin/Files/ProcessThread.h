// ProcessThread: the file thread that processes one file of a running task.
// It looks at the file once more without following links (the walk listed it
// a while ago), refuses character and block devices, named pipes and
// sockets, passes over symbolic links in place, and hands everything else to
// the copy operation (Utilities::CopyFile) that the run mode and the
// in-place flag choose: revert or copy in place, into the destination tree,
// or a scan. That operation reports every outcome itself; the thread only
// reports what stops it before.
//
// A joinable thread with a stack of 5,000,000 bytes, created by its
// constructor; the task's traverser (DirProcess) runs it, joins it once it
// has ended and deletes it. It owns deep copies of its three paths. It
// borrows the task's stop flag and hold value, both written by the window
// thread and read here at each use, and the window; all must outlive it. The
// toolkit's log output is off on the thread while it works. When its work is
// done it says so (hasEnded) and notifies the wake it was given, so that a
// traverser waiting for a free slot goes on at once.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>
#include <wx/thread.h>

#include "Ostrevin/Files/RunMode.h"

class WorkerWake;
class wxEvtHandler;

namespace Utilities {
class CopyFile;
}

class ProcessThread : public wxThread {
 public:
  // The file `path` below `source`, its counterpart below `destination`
  // (unused in place), the task's settings, the slot that names the file's
  // engine entry, and an int that is kept for no purpose. Creates the thread;
  // isCreated tells whether that worked.
  ProcessThread(const wxString& path, const wxString& source, const wxString& destination,
                RUNMODE runMode, bool inPlace, bool copyAttributes, int slot, bool verify,
                wxEvtHandler* window, std::atomic<bool>& stop, int unused, std::atomic<int>& hold);
  ProcessThread(const ProcessThread&) = delete;
  ProcessThread& operator=(const ProcessThread&) = delete;

  // False when the system could not make the thread: it must then be
  // deleted without being run or waited for (errno tells why).
  bool isCreated() const { return m_created; }

  // Would post 502 to the window: the slot, `messageNo`, the two counts as
  // bytes read and compressed and `path` in text2. Nothing calls it.
  void sendFileMessage(wxString& path, unsigned long long read, unsigned long long compressed,
                       int messageNo);

  // `wake` (null for none, which is the default) is notified when the work
  // is done; it must outlive the thread. Set it before Run().
  void notifyAtEnd(WorkerWake* wake) { m_atEnd = wake; }
  // True once the work is done: the thread is about to end, and a wait for
  // it returns at once.
  bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

  // Processes the file (see above), then says it has ended; the exit code
  // is 1.
  ExitCode Entry() override;

 private:
  void process();
  // Looks at the file without following links. False, with the report where
  // one is due, when it is not to be processed: it cannot be looked at, it is
  // a device, a pipe or a socket, or it is a link in place (no report).
  bool checkFile();
  // The copy operation's result, which it has reported.
  int dispatch(Utilities::CopyFile& copy, const wxString& path, const wxString& target);

  const wxString m_path;
  const wxString m_source;
  const wxString m_destination;
  const RUNMODE m_runMode;
  const bool m_inPlace;
  const bool m_copyAttributes;
  const int m_slot;
  const bool m_verify;
  wxEvtHandler* const m_window;
  std::atomic<bool>& m_stop;
  std::atomic<int>& m_hold;
  bool m_created;
  WorkerWake* m_atEnd = nullptr;
  std::atomic<bool> m_ended{false};
};
