/*
 * Processes one file on its own thread: Entry calls process, which checks the stop flag, has
 * checkFile look at the file, works out the target and lets dispatch start the copy operation. The
 * copy works with two statistics objects, the second in verify mode, which share the slot, the
 * hold value and the stop flag. The constructor creates the thread without starting it, so the
 * owner checks isCreated and sets the wake before calling Run.
 */
#include "Ostrevin/Files/ProcessThread.h"

#include <sys/stat.h>

#include <cerrno>

#include <wx/log.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/CopyResult.h"
#include "Ostrevin/Files/DeepCopy.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Files/WorkerWake.h"

namespace {

constexpr unsigned int kStackSize = 5000000;

// The kind named in the report of a file that is not processed; null for a
// file that is.
const char* refusedKind(mode_t mode) {
  if (S_ISCHR(mode)) return "Character device";
  if (S_ISBLK(mode)) return "Block device";
  if (S_ISFIFO(mode)) return "FIFO device";
  if (S_ISSOCK(mode)) return "Socket file";
  return nullptr;
}

}  // namespace

ProcessThread::ProcessThread(const wxString& path, const wxString& source,
                             const wxString& destination, RUNMODE runMode, bool inPlace,
                             bool copyAttributes, int slot, bool verify, wxEvtHandler* window,
                             std::atomic<bool>& stop, int /*unused*/, std::atomic<int>& hold)
    : wxThread(wxTHREAD_JOINABLE),
      m_path(DeepCopy::of(path)),
      m_source(DeepCopy::of(source)),
      m_destination(DeepCopy::of(destination)),
      m_runMode(runMode),
      m_inPlace(inPlace),
      m_copyAttributes(copyAttributes),
      m_slot(slot),
      m_verify(verify),
      m_window(window),
      m_stop(stop),
      m_hold(hold) {
  wxLogNull noLog;
  // Cleared first, so that an old error is not taken for the reason Create failed; a code the
  // system sets during Create is kept.
  errno = 0;
  m_created = Create(kStackSize) == wxTHREAD_NO_ERROR;
  // The toolkit hides the thread library's code; for want of a thread it is
  // this one.
  if (!m_created && errno == 0) errno = EAGAIN;
}

wxThread::ExitCode ProcessThread::Entry() {
  process();
  // Stored before the notification, so that a traverser woken by it finds hasEnded true.
  m_ended.store(true, std::memory_order_release);
  if (m_atEnd != nullptr) m_atEnd->notify();
  return reinterpret_cast<ExitCode>(1);
}

void ProcessThread::process() {
  wxLogNull noLog;
  // A task already stopped leaves here without a report and without touching the file.
  if (m_stop.load(std::memory_order_acquire) || !checkFile()) return;
  wxString path = m_path;
  wxString target = m_inPlace ? m_path : Utils::reHomeFile(m_path, m_source, m_destination);
  CollectFileStats stats(m_slot, m_path, m_hold, m_stop);
  CollectFileStats verifyStats(m_slot, m_path, m_hold, m_stop);
  verifyStats.setVerifyMode();
  Utilities::CopyFile copy(&stats, &verifyStats, m_slot);
  General::makeUNC(path);
  General::makeUNC(target);
  dispatch(copy, path, target);  // the operation has reported its outcome
}

bool ProcessThread::checkFile() {
  struct stat status;
  if (lstat(FileNameConv::toBytes(m_path).c_str(), &status) != 0) {
    Utils::sendErrorMessage(m_path, "Could not stat file:" + wxSysErrorMsgStr(errno));
    return false;
  }
  // lstat describes the link itself, so a link to a device counts as a link and is not refused by
  // the kind check below.
  if (S_ISLNK(status.st_mode)) return !m_inPlace;
  if (const char* kind = refusedKind(status.st_mode)) {
    Utils::sendErrorMessage(m_path, wxString("The file is a ") + kind);
    return false;
  }
  return true;
}

int ProcessThread::dispatch(Utilities::CopyFile& copy, const wxString& path,
                            const wxString& target) {
  switch (m_runMode) {
    case RUNMODE_REVERT:
    case RUNMODE_COPY: {
      const FILE_MODE mode = m_runMode == RUNMODE_REVERT ? FILE_MODE_REVERT : FILE_MODE_COPY;
      // In place, only the path is passed on; the target, then equal to it, is not used.
      if (m_inPlace) return copy.copyInPlace(path, mode, m_verify);
      return copy.copySomewhereElse(path, target, mode, m_verify, m_copyAttributes);
    }
    case RUNMODE_SCAN:
      return copy.scanOnly(path);
  }
  // Reached only by a run mode without a case above: nothing is done and the result counts as
  // success.
  return COPY_OK;
}

void ProcessThread::sendFileMessage(wxString& path, unsigned long long read,
                                    unsigned long long compressed, int messageNo) {
  WorkerEvent* record = WorkerEvent::create(WORKER_FILE_PROGRESS);
  record->slot = m_slot;
  record->messageNo = messageNo;
  record->bytesRead = read;
  record->bytesCompressed = compressed;
  // The same call fills length2 with the length that belongs to the text2 buffer.
  record->text2 = Utils::wxStringToBuffer(path, &record->length2);
  Utils::postWorkerEvent(m_window, record, WORKER_EVENT_ID);
}
