// CSysSema4: a counting semaphore over an unnamed POSIX semaphore.
//
// Owns the semaphore for its whole lifetime. When initialisation fails the error
// number stays in m_LastError and every wait reports failure. Waits have no time
// limit: the millisecond arguments of wait() and obtain() are accepted and ignored.
// A wait interrupted by a signal is not retried; it reports false.
#pragma once

#include <semaphore.h>

class CSysSema4 {
 public:
  // shared != 0 makes the semaphore usable across processes.
  CSysSema4(int initialCount, int shared);
  virtual ~CSysSema4();
  CSysSema4(const CSysSema4&) = delete;
  CSysSema4& operator=(const CSysSema4&) = delete;

  // Wait until the count is positive and lower it; true when the wait succeeded.
  bool lock();
  bool wait(unsigned long msec);
  bool obtain(unsigned long msec);
  // Lower the count when it is positive, never wait; the call's result is kept
  // in m_LastError. True when the count was lowered.
  bool try_lock();
  // Raise the count by one; 1.
  int unlock();
  int set();
  // Start again with count 0, not shared; 1.
  int reset();
  int get_count();
  // m_LastError before clearing it.
  int error();
  // Does nothing; 1.
  int pulse();

 private:
  sem_t m_Sem;
  int m_LastError;
  bool m_bValid;
};
