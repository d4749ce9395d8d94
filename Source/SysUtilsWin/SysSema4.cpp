/*
 * Builds a counting semaphore from a slim lock, a condition variable and a count, placed in the
 * object's own bytes. lock() sleeps until the count is positive and takes one; unlock() adds one
 * and wakes a waiter. m_bValid stays false after a refused initial count, and the calls then leave
 * the bytes alone until reset() sets them up.
 */
#include "SysUtils/SysSema4.h"

#include <new>

#include <windows.h>

namespace {

// The count under a slim lock, with a condition variable for the waiters.
struct WinSema {
  SRWLOCK lock;
  CONDITION_VARIABLE posted;
  // Lowered only while positive and under the lock, so it does not fall below zero.
  long count;
};
static_assert(sizeof(WinSema) <= CSysSema4::kNativeBytes);

WinSema* Sema(unsigned char* native) { return std::launder(reinterpret_cast<WinSema*>(native)); }

// Takes no lock, so no other thread may be using the semaphore meanwhile.
void Start(unsigned char* native, long count) {
  WinSema* sema = new (native) WinSema;
  InitializeSRWLock(&sema->lock);
  InitializeConditionVariable(&sema->posted);
  sema->count = count;
}

}  // namespace

// Nothing shares a semaphore between processes on Windows: the flag is ignored.
CSysSema4::CSysSema4(int initialCount, int) : m_LastError(0), m_bValid(false) {
  if (initialCount < 0) {
    m_LastError = ERROR_INVALID_PARAMETER;
    return;
  }
  Start(m_Native, initialCount);
  m_bValid = true;
}

// Slim locks and condition variables need no destruction.
CSysSema4::~CSysSema4() = default;

bool CSysSema4::lock() {
  if (!m_bValid) return false;
  WinSema* sema = Sema(m_Native);
  AcquireSRWLockExclusive(&sema->lock);
  while (sema->count <= 0) SleepConditionVariableSRW(&sema->posted, &sema->lock, INFINITE, 0);
  // Still under the lock: the sleep takes it back before returning. The loop tests again because a
  // wakeup can be spurious or another thread may have taken the unit.
  --sema->count;
  ReleaseSRWLockExclusive(&sema->lock);
  return true;
}

// The timeout is ignored: this blocks as long as lock() does.
bool CSysSema4::wait(unsigned long) { return lock(); }

bool CSysSema4::obtain(unsigned long) { return lock(); }

bool CSysSema4::try_lock() {
  if (!m_bValid) return false;
  WinSema* sema = Sema(m_Native);
  AcquireSRWLockExclusive(&sema->lock);
  const bool lowered = sema->count > 0;
  if (lowered) --sema->count;
  ReleaseSRWLockExclusive(&sema->lock);
  // -1 marks a count of zero; it is not a Win32 error code.
  m_LastError = lowered ? 0 : -1;
  return lowered;
}

int CSysSema4::unlock() {
  if (!m_bValid) return 1;
  WinSema* sema = Sema(m_Native);
  AcquireSRWLockExclusive(&sema->lock);
  ++sema->count;
  ReleaseSRWLockExclusive(&sema->lock);
  // One unit was added, so one waiter is enough. Waking after the release lets it take the lock at
  // once.
  WakeConditionVariable(&sema->posted);
  return 1;
}

int CSysSema4::set() { return unlock(); }

int CSysSema4::reset() {
  Start(m_Native, 0);
  m_bValid = true;
  return 1;
}

int CSysSema4::get_count() {
  if (!m_bValid) return 0;
  WinSema* sema = Sema(m_Native);
  AcquireSRWLockShared(&sema->lock);
  const long count = sema->count;
  ReleaseSRWLockShared(&sema->lock);
  // Other threads may have changed the count by now.
  return static_cast<int>(count);
}

int CSysSema4::error() {
  int value = m_LastError;
  m_LastError = 0;
  return value;
}

int CSysSema4::pulse() { return 1; }
