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
// toolkit's log output is off on the thread while it works.
//
// Windows build: the file is not looked at again (the Windows lister offers
// no links, devices, pipes or sockets), and a target too long for the
// system's path limit is refused (targetFits).
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>
#include <wx/thread.h>

#include "Ostrevin/Files/RunMode.h"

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

  // Processes the file (see above); the exit code is 1.
  ExitCode Entry() override;

 private:
  // Looks at the file without following links. False, with the report where
  // one is due, when it is not to be processed: it cannot be looked at, it is
  // a device, a pipe or a socket, or it is a link in place (no report).
  bool checkFile();
  // Windows: in copy mode a target of 249 characters or more is refused with
  // the error "File Name Exceeds MAX_PATH 256 : " and the target, and the
  // file is not processed. Linux takes every length.
  bool targetFits(const wxString& target) const;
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
};
