// On Windows the reports read the thread's last error, which a call that
// succeeds may also set.
#include "Ostrevin/Files/SystemError.h"

#include <windows.h>

#include <cerrno>

SystemError SystemError::current() {
  SystemError error;
  error.m_errno = errno;
  error.m_system = GetLastError();
  return error;
}

void SystemError::restore() const {
  errno = m_errno;
  SetLastError(static_cast<DWORD>(m_system));
}
