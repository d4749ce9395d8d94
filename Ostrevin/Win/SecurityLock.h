// SecurityLock: the one process-wide lock under which the Windows build
// changes owners, access lists and attributes, forces renames and deletes,
// creates directories and creates destination files and streams. The object
// globalCriticalSectionForSecurity (a Win32 critical section, so a thread
// that holds it may take it again) exists from static initialisation to the
// end of the process. SecurityLockGuard holds it for one scope.
#pragma once

#include <windows.h>

class SecurityLock {
 public:
  SecurityLock() { InitializeCriticalSection(&m_section); }
  ~SecurityLock() { DeleteCriticalSection(&m_section); }
  SecurityLock(const SecurityLock&) = delete;
  SecurityLock& operator=(const SecurityLock&) = delete;

  void lock() { EnterCriticalSection(&m_section); }
  void unlock() { LeaveCriticalSection(&m_section); }
  // Takes the lock only when no other thread holds it: true when taken (then
  // unlock it), false at once otherwise.
  bool tryLock() { return TryEnterCriticalSection(&m_section) != FALSE; }

 private:
  CRITICAL_SECTION m_section;
};

extern SecurityLock globalCriticalSectionForSecurity;

class SecurityLockGuard {
 public:
  SecurityLockGuard() { globalCriticalSectionForSecurity.lock(); }
  ~SecurityLockGuard() { globalCriticalSectionForSecurity.unlock(); }
  SecurityLockGuard(const SecurityLockGuard&) = delete;
  SecurityLockGuard& operator=(const SecurityLockGuard&) = delete;
};
