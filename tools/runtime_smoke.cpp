// Starts the engine runtime the way the revert program does (thread index, system
// layer, log) and writes one message of each kind, so that a fresh build can be
// seen working: run with VOBRISK_TEMP pointing at a directory ending in '/'.
#include <cstdio>

#include "Utils/PrintLog.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "SysUtils/SysUtils.h"
#include "SysUtils/ThrID2Indx.h"

int main() {
  my_tls.seti();
  SysUtilsInit();
  if (!InitLog("Revert.log")) {
    std::printf("the log could not be opened\n");
    return 1;
  }
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1900, "Runtime started (thread index %u).\n", my_tls.geti());
  gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "A report line: filtered out at the default level.\n");
  LogPrint("Runtime smoke run finished.\n");
  std::printf("runtime started; log written to %s\n", PrintLog.FileName());
  return 0;
}
