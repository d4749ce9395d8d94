// On Linux errno is the system's error itself.
#include "Ostrevin/Files/SystemError.h"

#include <cerrno>

SystemError SystemError::current() {
  SystemError error;
  error.m_errno = errno;
  error.m_system = static_cast<unsigned long>(errno);
  return error;
}

void SystemError::restore() const { errno = m_errno; }
