// CSysLockGuard: holds a CSysCriticalSection locked for the guard's lifetime.
// The section must outlive the guard.
#pragma once

#include "SysUtils/SysCriticalSection.h"

class CSysLockGuard {
 public:
  explicit CSysLockGuard(CSysCriticalSection& cs) : m_Cs(cs) { m_Cs.lock(); }
  ~CSysLockGuard() { m_Cs.unlock(); }
  CSysLockGuard(const CSysLockGuard&) = delete;
  CSysLockGuard& operator=(const CSysLockGuard&) = delete;

 private:
  CSysCriticalSection& m_Cs;
};
