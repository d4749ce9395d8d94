#include "Ostrevin/Files/DirProcess.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/time.h>
#include <wx/tokenzr.h>

#include "Ostrevin/Files/CreateDir.h"
#include "Ostrevin/Files/DeepCopy.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/Policy.h"
#include "Ostrevin/Files/ProcessThread.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

constexpr unsigned long kSlotPoll = 50;     // longest ms between two looks for a free slot
constexpr unsigned long kPausePoll = 1000;  // ms between two looks at the pause mask
constexpr unsigned long kEndRound = 100;    // ms between two rounds at the end of the walk

// A file of this name (its extension aside) is never processed.
const char kNeverProcessed[] = ".qvrdb";

// The trial run that a new policy must pass.
const char kTrialDate[] = "20000101";
constexpr uint64_t kTrialSize = 8000;

// How the platform compares file names: upper-cased where case does not count.
wxString lookupKey(const wxString& path) {
  return wxFileName::IsCaseSensitive() ? path : path.Upper();
}

// The day of `seconds` in local time as yyyymmdd.
wxString localDate(time_t seconds) {
  struct tm local;
  char text[16] = "";
  if (wxLocaltime_r(&seconds, &local) != nullptr)
    std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// The hold value's wait: its number of seconds at a time, a second for a
// negative value.
void waitWhileHeld(const std::atomic<int>& hold) {
  for (int seconds = hold.load(std::memory_order_acquire); seconds != 0;
       seconds = hold.load(std::memory_order_acquire)) {
    WorkerClock::sleep(seconds > 0 ? seconds * 1000ul : 1000ul);
  }
}

}  // namespace

DirProcess::DirProcess(const wxString& source, const wxString& destination, RUNMODE runMode,
                       bool inPlace, bool copyAttributes, const wxArrayString& dirsToSkip,
                       int noOfThreads, wxThread* thread, std::atomic<bool>& stop, bool recurse,
                       bool copyAllFiles, const wxArrayString& filesToCopy,
                       const StringHash& filesToCopySet, bool verify, int thresholdErrors,
                       const wxString& actionOnThresholdErrors, wxEvtHandler* window,
                       std::atomic<int>& hold, Sentinel* sentinel)
    : m_source(DeepCopy::of(source)),
      m_destination(DeepCopy::of(destination)),
      m_runMode(runMode),
      m_inPlace(inPlace),
      m_copyAttributes(copyAttributes),
      m_dirsToSkip(DeepCopy::of(dirsToSkip)),
      m_noOfThreads(noOfThreads),
      m_thread(thread),
      m_stop(stop),
      m_recurse(recurse),
      m_copyAllFiles(copyAllFiles),
      m_filesToCopy(DeepCopy::of(filesToCopy)),
      m_verify(verify),
      m_thresholdErrors(thresholdErrors),
      m_actionOnThresholdErrors(DeepCopy::of(actionOnThresholdErrors)),
      m_window(window),
      m_hold(hold),
      m_sentinel(sentinel),
      m_threads(noOfThreads > 0 ? noOfThreads : 0) {
  for (const auto& [path, value] : filesToCopySet) m_filesToCopySet[DeepCopy::of(path)] = value;
}

DirProcess::~DirProcess() {
  for (auto& thread : m_threads) {
    if (thread) thread->Wait(wxTHREAD_WAIT_BLOCK);
  }
}

wxDirTraverseResult DirProcess::OnFile(const wxString& path) {
  if (stopped()) return wxDIR_STOP;
  if (!wanted(path) || PlaceRecord::isOwnFile(path)) return wxDIR_CONTINUE;
  const int slot = waitForSlot();
  if (slot < 0 || !waitWhilePaused()) return wxDIR_STOP;
  const myFileName name(path);
  if (name.GetName() == kNeverProcessed) return wxDIR_CONTINUE;
  if (!selected(path, name.GetExt())) return wxDIR_CONTINUE;
  startFileThread(slot, path);
  return wxDIR_CONTINUE;
}

bool DirProcess::wanted(const wxString& path) const {
  return m_copyAllFiles || m_filesToCopySet.count(lookupKey(path)) != 0;
}

int DirProcess::waitForSlot() {
  int slot = findThread();
  while (slot < 0) {
    // Ends early when a file thread ends; otherwise the interval keeps the
    // look at the stop flag and the hold going.
    WorkerClock::wait(m_slotFreed, kSlotPoll, [this] { return aThreadHasEnded(); });
    if (stopped()) return -1;
    waitWhileHeld(m_hold);
    slot = findThread();
  }
  return slot;
}

// A paused task starts no new file. The stop ends the wait too: an exit
// during a run stops the task without clearing the mask, and the timer that
// would clear it is stopped with it.
bool DirProcess::waitWhilePaused() {
  while (get_sleepTimeSecsQOS() > 0) {
    if (stopped()) return false;
    WorkerClock::sleep(kPausePoll);
  }
  return !stopped();
}

// The dates of the file a link leads to; those of the link itself when it
// leads nowhere. A file without any status goes on to its file thread, which
// reports it.
bool DirProcess::selected(const wxString& path, const wxString& extension) {
  wxCriticalSectionLocker lock(m_lock);
  if (!m_policy) return true;
  PolicyStatus status;
  if (!policyStatus(path, &status)) return true;
  return m_policy->Execute(localDate(status.modified), localDate(status.changed),
                           localDate(status.accessed), status.size, extension);
}

// A thread the system cannot make is reported with the file, so that the
// task's error count shows a file that was never processed.
void DirProcess::startFileThread(int slot, const wxString& path) {
  auto thread = std::make_unique<ProcessThread>(path, m_source, m_destination, m_runMode, m_inPlace,
                                                m_copyAttributes, slot, m_verify, m_window, m_stop,
                                                0, m_hold);
  thread->notifyAtEnd(&m_slotFreed);
  if (!thread->isCreated() || thread->Run() != wxTHREAD_NO_ERROR) {
    Utils::sendErrorMessageSystem(path, "Could not start a thread for file");
    return;
  }
  m_threads[slot] = std::move(thread);
  sendRegisterFileMessage(path, slot);
}

wxDirTraverseResult DirProcess::OnDir(const wxString& dir) {
  if (stopped() || !m_recurse) return wxDIR_STOP;
  const int slot = findThread();
  if (slot >= 0) Utils::sendDirMessage(slot, dir);
  const wxString name = wxFileName(dir).GetFullName();
  for (const wxString& skip : m_dirsToSkip) {
    if (name == skip) return wxDIR_IGNORE;
  }
  if (!m_inPlace) {
    const wxString target = Utils::reHomeFile(dir, m_source, m_destination);
    bool created = false;
    if (!CreateDir::createDir(dir, target, m_copyAttributes, &created)) {
      Utils::sendErrorMessageSystem(target, "Could not create directory");
    }
    if (created) m_newDirectories.emplace_back(dir, target);
  }
  return wxDIR_CONTINUE;
}

wxDirTraverseResult DirProcess::OnOpenError(const wxString& dir) {
  const int error = errno;
  Utils::sendErrorMessage(wxEmptyString,
                          "Could not open dir: " + dir + " " + wxSysErrorMsgStr(error));
  return wxDIR_IGNORE;
}

bool DirProcess::aThreadHasEnded() const {
  for (const auto& thread : m_threads) {
    if (thread && thread->hasEnded()) return true;
  }
  return false;
}

// A thread whose work is done is as good as gone: the join that reclaims its
// slot waits only for its last instructions.
int DirProcess::findThread() {
  for (size_t slot = 0; slot < m_threads.size(); ++slot) {
    if (!m_threads[slot]) return static_cast<int>(slot);
    if (m_threads[slot]->hasEnded() || !m_threads[slot]->IsAlive()) {
      reclaim(static_cast<int>(slot));
      return static_cast<int>(slot);
    }
  }
  return -1;
}

// A thread whose wait fails is left to itself rather than destroyed while it
// might still run.
void DirProcess::reclaim(int slot) {
  std::unique_ptr<ProcessThread> thread = std::move(m_threads[slot]);
  if (thread->Wait(wxTHREAD_WAIT_BLOCK) == reinterpret_cast<wxThread::ExitCode>(-1)) {
    thread.release();
  }
}

// Deepest first: a directory's own entries are all in place before it gets
// its mode and times, and its subdirectories' attributes never touch them.
void DirProcess::giveNewDirectoriesTheirAttributes() {
  for (auto it = m_newDirectories.rbegin(); it != m_newDirectories.rend(); ++it) {
    CreateDir::giveSourceAttributes(it->first, it->second, m_copyAttributes);
  }
  m_newDirectories.clear();
}

void DirProcess::allFinished(bool send) {
  std::vector<bool> done(m_threads.size(), false);
  for (bool alive = true; alive;) {
    alive = false;
    for (size_t slot = 0; slot < m_threads.size(); ++slot) {
      if (!m_threads[slot]) continue;
      if (m_threads[slot]->IsAlive()) {
        alive = true;
      } else if (!done[slot]) {
        if (send) Utils::sendThreadFinishedMessage(static_cast<int>(slot));
        done[slot] = true;
        reclaim(static_cast<int>(slot));
      }
    }
    WorkerClock::sleep(kEndRound);
  }
  if (send) {
    while (get_sleepTimeSecsQOS() > 0 && !stopped()) WorkerClock::sleep(kPausePoll);
  }
  Utils::sendAllThreadsFinishedMessage();
  m_allFinished.store(true, std::memory_order_release);
}

void DirProcess::setPolicy(const char* expression) {
  std::unique_ptr<Policy> policy;
  if (expression != nullptr && *expression != '\0') {
    policy = std::make_unique<Policy>(FileNameConv::fromBytes(expression, std::strlen(expression)));
    policy->CreateRPNStack();
    policy->Execute(kTrialDate, kTrialDate, kTrialDate, kTrialSize, kTrialDate);
    if (!policy->isOk()) policy.reset();
  }
  wxCriticalSectionLocker lock(m_lock);
  m_policy = std::move(policy);
}

bool DirProcess::hasPolicy() {
  wxCriticalSectionLocker lock(m_lock);
  return m_policy != nullptr;
}

void DirProcess::sleepProcess(PAUSEDBY reason) { m_sleep.fetch_or(reason); }

void DirProcess::unsetsleepProcess(PAUSEDBY reason) {
  m_sleep.fetch_and(~static_cast<int>(reason));
}

void DirProcess::resetSleepFlag() { m_sleep.store(0); }

int DirProcess::get_sleepTimeSecsQOS() const { return m_sleep.load(); }

void DirProcess::sendRegisterFileMessage(wxString path, int slot) {
  WorkerEvent* record = WorkerEvent::create(WORKER_REGISTER_FILE);
  record->slot = slot;
  record->text2 = Utils::wxStringToBuffer(path, &record->length2);
  Utils::postWorkerEvent(m_window, record, WORKER_EVENT_ID);
}

void DirProcess::getAllFiles(const wxString* /*files*/, int /*count*/) {}

void DirProcess::updateThresholds(const wxString& /*unused*/, const wxString& thresholds) {
  wxArrayString tokens = wxStringTokenize(thresholds, ":");
  wxCriticalSectionLocker lock(m_lock);
  if (tokens.empty()) return;
  m_thresholds.Clear();
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    m_thresholds.Add(Filer(tokens[i], Utils::wxStringToUnsignedLongLong(tokens[i + 1])));
  }
}

wxArrayOfFilers DirProcess::getThresholds() {
  wxCriticalSectionLocker lock(m_lock);
  return m_thresholds;
}
