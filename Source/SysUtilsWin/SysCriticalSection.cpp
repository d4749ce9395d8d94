/*
 * Wraps a Win32 critical section built inside the object's own bytes. The owning thread may lock
 * it again, but must then unlock once per lock. Both calls return 1.
 */
#include "SysUtils/SysCriticalSection.h"

#include <new>

#include <windows.h>

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= CSysCriticalSection::kNativeBytes);

CRITICAL_SECTION* Section(unsigned char* native) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(native));
}
}  // namespace

CSysCriticalSection::CSysCriticalSection() {
  InitializeCriticalSection(new (m_Native) CRITICAL_SECTION);
}

CSysCriticalSection::~CSysCriticalSection() { DeleteCriticalSection(Section(m_Native)); }

int CSysCriticalSection::lock() {
  EnterCriticalSection(Section(m_Native));
  return 1;
}

int CSysCriticalSection::unlock() {
  LeaveCriticalSection(Section(m_Native));
  return 1;
}
