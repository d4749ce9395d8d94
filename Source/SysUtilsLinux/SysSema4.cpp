#include "SysUtils/SysSema4.h"

#include <cerrno>

CSysSema4::CSysSema4(int initialCount, int shared) : m_LastError(0), m_bValid(false) {
  if (initialCount < 0 || sem_init(&m_Sem, shared != 0 ? 1 : 0,
                                   static_cast<unsigned>(initialCount)) != 0) {
    m_LastError = initialCount < 0 ? EINVAL : errno;
    return;
  }
  m_bValid = true;
}

CSysSema4::~CSysSema4() {
  if (m_bValid) sem_destroy(&m_Sem);
}

bool CSysSema4::lock() { return m_bValid && sem_wait(&m_Sem) == 0; }

bool CSysSema4::wait(unsigned long) { return lock(); }

bool CSysSema4::obtain(unsigned long) { return lock(); }

bool CSysSema4::try_lock() {
  if (!m_bValid) return false;
  m_LastError = sem_trywait(&m_Sem);
  return m_LastError == 0;
}

int CSysSema4::unlock() {
  if (m_bValid) sem_post(&m_Sem);
  return 1;
}

int CSysSema4::set() { return unlock(); }

int CSysSema4::reset() {
  if (m_bValid) sem_destroy(&m_Sem);
  m_bValid = sem_init(&m_Sem, 0, 0) == 0;
  if (!m_bValid) m_LastError = errno;
  return 1;
}

int CSysSema4::get_count() {
  int value = 0;
  if (m_bValid) sem_getvalue(&m_Sem, &value);
  return value;
}

int CSysSema4::error() {
  int value = m_LastError;
  m_LastError = 0;
  return value;
}

int CSysSema4::pulse() { return 1; }
