// CSysSema4: a counting semaphore (an unnamed POSIX semaphore on Linux; on
// Windows a count under a slim lock with a condition variable, never shared
// between processes).
//
// Owns the semaphore for its whole lifetime. When initialisation fails the error
// number stays in m_LastError and every wait reports failure. Waits have no time
// limit: the millisecond arguments of wait() and obtain() are accepted and ignored.
// A wait interrupted by a signal is not retried; it reports false.
#pragma once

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

  // Bytes the platform's semaphore may take (a POSIX sem_t is 32 on x86_64).
  static constexpr unsigned kNativeBytes = 32;

 private:
  // The platform's semaphore, constructed in place by the system layer's body.
  alignas(8) unsigned char m_Native[kNativeBytes];
  int m_LastError;
  bool m_bValid;
};
