// The Linux parts of CCompressFile: the engine's name, the transfer file's
// retries and the signals that end an engine.
#include "Ostrevin/Files/CCompressFile.h"

#include <signal.h>
#include <unistd.h>

#include "Ostrevin/Files/ProcessHandle.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/WorkerClock.h"

namespace {

constexpr int kTransferRetries = 40;
constexpr unsigned long kTransferRetryStep = 300;  // ms, times the retry's number from 0
// The waits after the first and the second SIGTERM (50^1 and 50^2 ms); an
// engine that outlives both is killed.
constexpr unsigned long kTermWaits[] = {50, 2500};

}  // namespace

const char* CCompressFile::engineName() { return "Kestrune"; }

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
