/*
 * Wraps a default pthread mutex built inside the object's own bytes. The owning thread must not
 * lock it again before unlocking. lock() and unlock() return 1 whatever pthread reports.
 */
#include "SysUtils/SysCriticalSection.h"

#include <new>

#include <pthread.h>

namespace {
static_assert(sizeof(pthread_mutex_t) <= CSysCriticalSection::kNativeBytes);

pthread_mutex_t* Mutex(unsigned char* native) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(native));
}
}  // namespace

CSysCriticalSection::CSysCriticalSection() {
  pthread_mutex_init(new (m_Native) pthread_mutex_t, nullptr);
}

CSysCriticalSection::~CSysCriticalSection() { pthread_mutex_destroy(Mutex(m_Native)); }

int CSysCriticalSection::lock() {
  pthread_mutex_lock(Mutex(m_Native));
  return 1;
}

int CSysCriticalSection::unlock() {
  pthread_mutex_unlock(Mutex(m_Native));
  return 1;
}
