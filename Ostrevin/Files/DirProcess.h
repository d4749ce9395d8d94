// DirProcess: the traverser of one running task. The sorted walk (MyDirSort)
// hands it every subdirectory and file of the source tree; it decides whether
// a directory is entered (and creates its counterpart in the destination) and
// whether a file is processed, and gives each file that is to a file thread
// (ProcessThread) in a free one of its slots, waiting for one when all are
// busy. At the end of the walk allFinished waits for the file threads and
// reports the end of the task (510).
//
// It owns its copies of the task's strings and of the files-to-copy set, the
// slot table with the file threads in it (an ended thread is joined and
// deleted by the next findThread or by allFinished), the policy and the
// threshold list. It borrows the task thread's stop flag and hold value,
// which other threads write, and the window, which receives 509 and must
// outlive it; the thread pointer and the sentinel are kept and not used.
//
// Threads: the walk's callbacks, findThread and allFinished run on the task
// thread, which alone touches the slot table. The window thread may call
// setPolicy, updateThresholds and the pause-mask operations at any time. The
// pause mask is an atomic, read without a lock at each use. The policy and
// the threshold list are guarded by the traverser's own lock, which OnFile
// holds while it evaluates the policy, so a policy in use is never replaced
// or destroyed. Sleeps and waits go through WorkerClock; the wait for a free
// slot ends as soon as a file thread says it has ended (WorkerWake).
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "Ostrevin/Files/Filer.h"
#include "Ostrevin/Files/PausedBy.h"
#include "Ostrevin/Files/RunMode.h"
#include "Ostrevin/Files/StringHash.h"
#include "Ostrevin/Files/WorkerWake.h"

class Policy;
class ProcessThread;
class Sentinel;
class wxEvtHandler;

class DirProcess : public wxDirTraverser {
 public:
  DirProcess(const wxString& source, const wxString& destination, RUNMODE runMode, bool inPlace,
             bool copyAttributes, const wxArrayString& dirsToSkip, int noOfThreads,
             wxThread* thread, std::atomic<bool>& stop, bool recurse, bool copyAllFiles,
             const wxArrayString& filesToCopy, const StringHash& filesToCopySet, bool verify,
             int thresholdErrors, const wxString& actionOnThresholdErrors, wxEvtHandler* window,
             std::atomic<int>& hold, Sentinel* sentinel);
  // Waits for the file threads that are still in the slots.
  ~DirProcess() override;
  DirProcess(const DirProcess&) = delete;
  DirProcess& operator=(const DirProcess&) = delete;

  // Gives the file to a file thread (see the source for the steps): 0 when
  // the task is stopped, else 1, whether the file was taken or passed over.
  wxDirTraverseResult OnFile(const wxString& path) override;
  // 0 when the task is stopped or does not recurse; -1 for a directory whose
  // last component is one of the directories to skip (exact, case-sensitive);
  // else 1, after creating its counterpart in copy mode ("Could not create
  // directory" when that fails; the directory is entered all the same). A
  // counterpart it creates gets its source's attributes only from
  // giveNewDirectoriesTheirAttributes.
  // Shows the directory in a free slot's row (515) when there is one.
  wxDirTraverseResult OnDir(const wxString& dir) override;
  // Reports "Could not open dir: ", the directory and the system's text (504)
  // and skips the directory (-1). The sorted walk never calls it.
  wxDirTraverseResult OnOpenError(const wxString& dir) override;

  // A free slot, or -1 when every slot holds a thread that is still alive
  // and at work. An ended thread found on the way is joined and deleted and
  // its slot given.
  int findThread();
  // The end of the walk: waits, in rounds 100 ms apart, until every file
  // thread has ended (with `send`, 507 for each), joins and deletes them;
  // with `send`, then waits a second at a time while the task is paused and
  // not stopped. Then posts 510 and sets the all-finished flag.
  void allFinished(bool send);
  bool isAllFinished() const { return m_allFinished.load(std::memory_order_acquire); }
  // Once every file thread has ended: the directories OnDir created get
  // their sources' mode (and with the attribute setting owner and times),
  // deepest first. Task thread.
  void giveNewDirectoriesTheirAttributes();

  // Replaces the policy with `expression` compiled and given one trial run;
  // an absent or empty expression, or one that fails to compile or in its
  // trial, leaves the task without a policy (every file passes). Reports
  // nothing. Any thread.
  void setPolicy(const char* expression);
  bool hasPolicy();

  // The pause mask (PAUSEDBY bits); 0 while the task is not paused.
  void sleepProcess(PAUSEDBY reason);
  void unsetsleepProcess(PAUSEDBY reason);
  void resetSleepFlag();
  int get_sleepTimeSecsQOS() const;

  // 509: the slot in slot and `path` in text2, to the window given.
  void sendRegisterFileMessage(wxString path, int slot);
  // Does nothing.
  void getAllFiles(const wxString* files, int count);
  // Replaces the threshold list with one Filer per name:value pair of
  // `thresholds` (tokens between ":"; a last name without a value is left
  // out; the value in decimal, Utils::wxStringToUnsignedLongLong) when it
  // holds any token. `unused` is not read. Nothing in the program calls it.
  void updateThresholds(const wxString& unused, const wxString& thresholds);
  // A copy of the threshold list.
  wxArrayOfFilers getThresholds();

 private:
  bool stopped() const { return m_stop.load(std::memory_order_acquire); }
  bool wanted(const wxString& path) const;
  // The slot for the next file; -1 when the task was stopped meanwhile.
  int waitForSlot();
  // Waits while the task is paused; false when it was stopped meanwhile.
  bool waitWhilePaused();
  // The policy's verdict on the file; true without a policy.
  bool selected(const wxString& path, const wxString& extension);
  void startFileThread(int slot, const wxString& path);
  // Joins and deletes the slot's ended thread and empties the slot.
  void reclaim(int slot);
  // A slot's thread has done its work.
  bool aThreadHasEnded() const;

  wxString m_source;
  wxString m_destination;
  RUNMODE m_runMode;
  bool m_inPlace;
  bool m_copyAttributes;
  wxArrayString m_dirsToSkip;
  int m_noOfThreads;
  [[maybe_unused]] wxThread* m_thread;
  std::atomic<bool>& m_stop;
  bool m_recurse;
  bool m_copyAllFiles;
  wxArrayString m_filesToCopy;
  StringHash m_filesToCopySet;
  bool m_verify;
  [[maybe_unused]] int m_thresholdErrors;
  wxString m_actionOnThresholdErrors;
  wxEvtHandler* m_window;
  std::atomic<int>& m_hold;
  [[maybe_unused]] Sentinel* m_sentinel;

  WorkerWake m_slotFreed;  // notified by each file thread when its work is done
  std::vector<std::unique_ptr<ProcessThread>> m_threads;  // the slots; null when free
  std::atomic<int> m_sleep{0};                            // the pause mask
  std::atomic<bool> m_allFinished{false};
  // The directories OnDir created, source and counterpart, in creation order.
  std::vector<std::pair<wxString, wxString>> m_newDirectories;
  wxCriticalSection m_lock;  // guards m_policy and m_thresholds
  std::unique_ptr<Policy> m_policy;
  wxArrayOfFilers m_thresholds;
};
