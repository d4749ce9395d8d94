#include "Ostrevin/Files/CCompressFile.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ProcessHandle.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/TransferFile.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"

std::atomic<bool> g_upgradePriv{true};
wxCriticalSection globalCriticalSectionForTransferFile;

namespace {

constexpr unsigned long kPollInterval = 50;  // ms between two looks at the slot

// The home directory as the bytes the environment gives (the toolkit's own
// look-up converts with the locale).
wxString homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return FileNameConv::fromBytes(home, std::strlen(home));
  return wxGetHomeDir();
}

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
  args.Add(engineName());
  args.Add("-f ");
  writeTransferFile();
  args.Add(m_transferFile);
  if (scan) args.Add("-s ");
  if (!upgradePriv) args.Add("-P ");
  Utils::sendDecompressMessage(m_slot, args);
  return waitForEngine();
}

bool CCompressFile::GetXFRfile() {
  m_transferFile = homeDirectory() + wxFILE_SEP_PATH +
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
    WorkerClock::sleep(kPollInterval);
  }
  const int code = slot.exitCode.load(std::memory_order_relaxed);
  if (m_stats != nullptr) m_stats->readAdd();
  slot.exitCode.store(0, std::memory_order_relaxed);
  slot.state.store(PROCESS_IDLE, std::memory_order_release);
  wxRemoveFile(m_transferFile);
  if (code == ENGINE_REVERTED && m_stats != nullptr) m_stats->sendMessage();
  slot.pid.store(0, std::memory_order_release);
  const int handle = slot.takeHandle();
  if (handle >= 0) close(handle);
  return code;
}
