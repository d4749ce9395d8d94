#include "Ostrevin/Files/CCompressFile.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/ProcessHandle.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/TransferFile.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"

std::atomic<bool> g_upgradePriv{true};
wxCriticalSection globalCriticalSectionForTransferFile;

namespace {

constexpr int kTransferRetries = 40;
constexpr unsigned long kTransferRetryStep = 300;  // ms, times the retry's number from 0
constexpr unsigned long kPollInterval = 50;        // longest ms between two looks at the slot
// The waits after the first and the second SIGTERM (50^1 and 50^2 ms); an
// engine that outlives both is killed.
constexpr unsigned long kTermWaits[] = {50, 2500};

// The engine reads each path as one line into 519 bytes with its line end and
// strips a final carriage return: a line end inside a path would hand it
// another path, and "x\r" would become "x".
bool fitsOneLine(const wxString& path) {
  const std::string bytes = FileNameConv::toBytes(path);
  return bytes.size() <= CCompressFile::MAX_PATH_BYTES &&
         bytes.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

CCompressFile::CCompressFile(CollectFileStats* stats, const wxString& source,
                             const wxString& target, int slot)
    : m_stats(stats), m_source(source), m_target(target), m_slot(slot) {
  if (m_stats != nullptr) m_stats->addDstFile(target);
}

CCompressFile::CCompressFile(const wxString& source, const wxString& target, int slot)
    : CCompressFile(nullptr, source, target, slot) {}

bool CCompressFile::pathsFitTransferFile() const {
  return fitsOneLine(m_source) && fitsOneLine(m_target);
}

int CCompressFile::DeCompressFile(bool scan, bool upgradePriv) {
  if (m_slot < 0 || m_slot >= PROCESS_SLOTS) return ENGINE_NOT_STARTED;
  if (!pathsFitTransferFile()) return ENGINE_PATH_REFUSED;
  wxArrayString args;
  args.Add("Kestrune");
  args.Add("-f ");
  writeTransferFile();
  args.Add(m_transferFile);
  if (scan) args.Add("-s ");
  if (!upgradePriv) args.Add("-P ");
  Utils::sendDecompressMessage(m_slot, args);
  return waitForEngine();
}

// A file that could not be written is still handed to the engine, whose exit
// code then tells the failure.
void CCompressFile::writeTransferFile() {
  wxCriticalSectionLocker lock(globalCriticalSectionForTransferFile);
  if (GetXFRfile()) return;
  for (int retry = 0; retry < kTransferRetries; ++retry) {
    WorkerClock::sleep(kTransferRetryStep * static_cast<unsigned long>(retry));
    if (GetXFRfile()) return;
  }
}

bool CCompressFile::GetXFRfile() {
  m_transferFile = General::homeDirectory() + wxFILE_SEP_PATH +
                   wxString::Format("rev_threadno_%d_%lu.log", m_slot, wxGetProcessId());
  const std::string text =
      FileNameConv::toBytes(m_source) + "\n" + FileNameConv::toBytes(m_target) + "\n";
  return TransferFile::write(FileNameConv::toBytes(m_transferFile), text);
}

int CCompressFile::waitForEngine() {
  ProcessSlot& slot = processInfo[m_slot];
  for (;;) {
    if (m_stats != nullptr && m_stats->isAbort()) endEngine();
    if (slot.state.load(std::memory_order_acquire) == PROCESS_ENDED) break;
    if (m_stats != nullptr) {
      m_stats->readAdd();
      m_stats->maybeSendMessage();
    }
    // Ends early when the window records the end; otherwise the interval
    // keeps the progress measurement and the look at the stop flag going.
    WorkerClock::wait(slot.ended, kPollInterval, [&slot] {
      return slot.state.load(std::memory_order_acquire) == PROCESS_ENDED;
    });
  }
  const int code = slot.exitCode.load(std::memory_order_relaxed);
  if (m_stats != nullptr) m_stats->readAdd();
  slot.exitCode.store(0, std::memory_order_relaxed);
  slot.state.store(PROCESS_IDLE, std::memory_order_release);
  unlink(FileNameConv::toBytes(m_transferFile).c_str());
  if (code == ENGINE_REVERTED && m_stats != nullptr) m_stats->sendMessage();
  slot.pid.store(0, std::memory_order_release);
  const int handle = slot.takeHandle();
  if (handle >= 0) close(handle);
  return code;
}

// Once per poll while the stop flag is set. Nothing is signalled before the
// engine has started (pid 0, which kill() would take for the whole process
// group) or once it has gone.
void CCompressFile::endEngine() {
  const int pid = processInfo[m_slot].pid.load(std::memory_order_acquire);
  if (pid == 0 || pid == static_cast<int>(getpid())) return;
  if (!signalEngine(pid, 0)) return;
  for (const unsigned long wait : kTermWaits) {
    if (!signalEngine(pid, SIGTERM)) return;
    WorkerClock::sleep(wait);
    if (!signalEngine(pid, 0)) return;
  }
  signalEngine(pid, SIGKILL);
}

// Signal 0 asks whether the engine still exists (an ended engine that the
// window thread has not reaped yet still does). Through the slot's process
// handle the signal can reach only this slot's engine. Without one the id is
// all there is, and it names the engine only until the window thread has
// reaped it, so nothing is signalled once the slot says it has ended.
bool CCompressFile::signalEngine(int pid, int signal) const {
  const ProcessSlot& slot = processInfo[m_slot];
  const int handle = slot.handle.load(std::memory_order_acquire);
  if (handle >= 0) return ProcessHandle::signal(handle, signal);
  if (slot.state.load(std::memory_order_acquire) == PROCESS_ENDED) return false;
  return kill(pid, signal) == 0;
}
