/*
 * Restarts the global clock and reports the page size, with 4096 as the last resort.
 */
#include "SysUtils/SysUtils.h"

#include <unistd.h>

#include "SysUtils/SysClock.h"

int SysUtilsInit() {
  gSystemClock.Restart();
  return 1;
}

unsigned SysPageSize() {
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) pageSize = getpagesize();
  return pageSize > 0 ? static_cast<unsigned>(pageSize) : 4096u;
}
