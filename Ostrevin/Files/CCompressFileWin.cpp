// The Windows parts of CCompressFile: the engine's name, the one write of the
// transfer file and the end of an engine with its children.
#include "Ostrevin/Files/CCompressFile.h"

#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/ProcessInfo.h"

const char* CCompressFile::engineName() { return "kestrunw.exe"; }

// Written once; a file that could not be written is still handed to the
// engine, whose exit code then tells the failure.
void CCompressFile::writeTransferFile() {
  wxCriticalSectionLocker lock(globalCriticalSectionForTransferFile);
  GetXFRfile();
}

// Once per poll while the stop flag is set: nothing before the engine has
// started or once the window thread has recorded its end.
void CCompressFile::endEngine() {
  const ProcessSlot& slot = processInfo[m_slot];
  const int pid = slot.pid.load(std::memory_order_acquire);
  if (pid == 0 || slot.state.load(std::memory_order_acquire) == PROCESS_ENDED) return;
  wxLogNull noLog;
  wxKill(pid, wxSIGKILL, nullptr, wxKILL_CHILDREN);
}
