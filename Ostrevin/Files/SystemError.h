// SystemError: the calling thread's error of its last failed system call,
// both as the callers test it (errno) and as the reports read it (the
// toolkit's wxSysErrorCode: errno on Linux, the thread's last error on
// Windows), kept across calls that may change it (a sleep between tries, a
// look-up), so that a failure is reported with its own error. A plain value;
// it means something only on the thread that took it.
#pragma once

class SystemError {
 public:
  // The calling thread's errors now.
  static SystemError current();
  // Makes them the calling thread's errors again.
  void restore() const;

 private:
  int m_errno = 0;
  unsigned long m_system = 0;  // Windows: the last error
};
