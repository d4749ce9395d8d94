// CSysCriticalSection: the engine's mutual-exclusion lock.
//
// Owns one system lock object for its whole lifetime: a default (non-recursive)
// POSIX mutex on Linux, a Win32 critical section on Windows (which the owning
// thread may take again; callers never rely on that). A thread must not lock a
// section it already holds. lock() and unlock() return 1.
#pragma once

class CSysCriticalSection {
 public:
  CSysCriticalSection();
  virtual ~CSysCriticalSection();
  CSysCriticalSection(const CSysCriticalSection&) = delete;
  CSysCriticalSection& operator=(const CSysCriticalSection&) = delete;

  int lock();
  int unlock();

  // Bytes the platform's lock object may take (both are 40 on x86_64).
  static constexpr unsigned kNativeBytes = 40;

 private:
  // The platform's lock object, constructed in place by the system layer's body.
  alignas(8) unsigned char m_Native[kNativeBytes];
};
