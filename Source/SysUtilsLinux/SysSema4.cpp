/*
 * Keeps a POSIX counting semaphore in the object's own bytes, with m_bValid telling whether it may
 * be used. wait() and obtain() ignore their timeout and block as lock() does. error() hands out
 * the stored error once and clears it.
 */
#include "SysUtils/SysSema4.h"

#include <cerrno>
#include <new>

#include <semaphore.h>

namespace {
static_assert(sizeof(sem_t) <= CSysSema4::kNativeBytes);

sem_t* Sem(unsigned char* native) { return std::launder(reinterpret_cast<sem_t*>(native)); }
}  // namespace

CSysSema4::CSysSema4(int initialCount, int shared) : m_LastError(0), m_bValid(false) {
  // A negative count is refused first, as the cast would turn it into a huge one.
  if (initialCount < 0 || sem_init(new (m_Native) sem_t, shared != 0 ? 1 : 0,
                                   static_cast<unsigned>(initialCount)) != 0) {
    m_LastError = initialCount < 0 ? EINVAL : errno;
    return;
  }
  m_bValid = true;
}

CSysSema4::~CSysSema4() {
  if (m_bValid) sem_destroy(Sem(m_Native));
}

// Also false when a signal handler interrupts the wait; the count is then unchanged.
bool CSysSema4::lock() { return m_bValid && sem_wait(Sem(m_Native)) == 0; }

bool CSysSema4::wait(unsigned long) { return lock(); }

bool CSysSema4::obtain(unsigned long) { return lock(); }

bool CSysSema4::try_lock() {
  if (!m_bValid) return false;
  m_LastError = sem_trywait(Sem(m_Native));
  return m_LastError == 0;
}

int CSysSema4::unlock() {
  if (m_bValid) sem_post(Sem(m_Native));
  return 1;
}

int CSysSema4::set() { return unlock(); }

int CSysSema4::reset() {
  // No thread may be waiting at this point: destroying a semaphore with waiters is undefined.
  if (m_bValid) sem_destroy(Sem(m_Native));
  m_bValid = sem_init(new (m_Native) sem_t, 0, 0) == 0;
  if (!m_bValid) m_LastError = errno;
  return 1;
}

int CSysSema4::get_count() {
  int value = 0;
  if (m_bValid) sem_getvalue(Sem(m_Native), &value);
  return value;
}

int CSysSema4::error() {
  int value = m_LastError;
  m_LastError = 0;
  return value;
}

int CSysSema4::pulse() { return 1; }
