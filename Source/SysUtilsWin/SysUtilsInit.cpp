/*
 * Restarts the shared clock at start-up and reports the page size, 4096 if the system gives zero.
 */
#include "SysUtils/SysUtils.h"

#include <windows.h>

#include "SysUtils/SysClock.h"

int SysUtilsInit() {
  gSystemClock.Restart();
  return 0;
}

unsigned SysPageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? static_cast<unsigned>(info.dwPageSize) : 4096u;
}
