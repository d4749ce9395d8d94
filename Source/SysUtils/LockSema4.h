// CLockSema4: a CSysSema4 created with count 1 (not shared) and used as a lock:
// lock() takes it, unlock() gives it back. Unlike CSysCriticalSection it may be
// released by a thread other than the one that took it.
#pragma once

#include "SysUtils/SysSema4.h"

class CLockSema4 : public CSysSema4 {
 public:
  CLockSema4();
  ~CLockSema4() override;
};
