// CSysCriticalSection: the engine's mutual-exclusion lock.
//
// Owns one default (non-recursive) POSIX mutex for its whole lifetime. A thread
// must not lock a section it already holds. lock() and unlock() return 1.
#pragma once

#include <pthread.h>

class CSysCriticalSection {
 public:
  CSysCriticalSection() { pthread_mutex_init(&m_Mutex, nullptr); }
  virtual ~CSysCriticalSection() { pthread_mutex_destroy(&m_Mutex); }
  CSysCriticalSection(const CSysCriticalSection&) = delete;
  CSysCriticalSection& operator=(const CSysCriticalSection&) = delete;

  int lock() {
    pthread_mutex_lock(&m_Mutex);
    return 1;
  }
  int unlock() {
    pthread_mutex_unlock(&m_Mutex);
    return 1;
  }

 private:
  pthread_mutex_t m_Mutex;
};
