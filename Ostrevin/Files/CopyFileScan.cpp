// Utilities::CopyFile::scanOnly: the engine in scan mode over a container,
// without a target. Scan mode is asked for in the list posted to the window
// ("-s "), which the engine launch of this platform does not pass on; the
// engine then finds no target in its transfer file and ends with 1.
#include <wx/log.h>

#include "Kestrune/ExitCodes.h"
#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"

namespace Utilities {

namespace {

// The container test is retried 14 times, 0, 234, 468 ... ms apart; the
// engine 5 times, 200, 400 ... 1,000 ms apart.
constexpr int kTestRetries = 14;
constexpr unsigned long kTestRetryStep = 234;
constexpr int kEngineRetries = 5;
constexpr unsigned long kEngineRetryStep = 200;

}  // namespace

int CopyFile::scanOnly(const wxString& path) {
  wxLogNull noLog;
  if (CopyAttributes::GetAttributes(path, &m_before) != CopyAttributes::kDone) {
    return COPY_READ_SRC_FAILED;
  }
  const int tested = checkScanned(path);
  if (tested != kGoOn) return tested;
  if (!m_source.RootOpenRead(path, false)) {
    Utils::sendErrorMessageSystem(path, "Error opening file: ");
    return COPY_READ_SRC_FAILED;
  }
  const wxString noTarget;
  CCompressFile engine(m_copyStats, path, noTarget, m_slot);
  if (recheckSource(kScan, path) == General::kContainer) {
    m_source.RootClose();
    const int code = scan(engine);
    if (m_copyStats->isAbort()) return COPY_ABORT_REQUESTED;
    if (code != kExitReverted) {
      reportEngineExit(kScan, code, path);
      return code == kExitDiskFull ? COPY_FATAL : COPY_UNCOMPRESS_FAILED;
    }
  }
  m_source.RootClose();
  m_copyStats->sendStatisticsMessage();
  return COPY_OK;
}

int CopyFile::checkScanned(const wxString& path) {
  int check = General::isCompressed(path);
  for (int retry = 0;
       retry < kTestRetries && (check == General::kCannotOpen || check == General::kCannotRead);
       ++retry) {
    WorkerClock::sleep(kTestRetryStep * static_cast<unsigned long>(retry));
    check = General::isCompressed(path);
  }
  switch (check) {
    case General::kCannotOpen:
      Utils::sendErrorMessageSystem(path, "Cannot open file: ");
      return COPY_OPEN_SRC_FAILED;
    case General::kCannotRead:
      Utils::sendErrorMessageSystem(path, "Error reading file: ");
      return COPY_READ_SRC_FAILED;
    case General::kNotContainer:
      return COPY_NOTHING_TO_DO;
  }
  return kGoOn;
}

// A stopped task ends the retries.
int CopyFile::scan(CCompressFile& engine) {
  int code = runEngine(engine, true, true);
  for (int retry = 1; retry <= kEngineRetries && code != kExitReverted && !m_copyStats->isAbort();
       ++retry) {
    WorkerClock::sleep(kEngineRetryStep * static_cast<unsigned long>(retry));
    code = runEngine(engine, true, true);
  }
  return code;
}

}  // namespace Utilities
