/*
 * Gives each registering thread an index counted from 1, so 0 from geti() can mean that the
 * calling thread has none.
 */
#include "SysUtils/ThrID2Indx.h"

#include <cstdio>

#include <windows.h>

#include "SysUtils/SysLockGuard.h"

ThrID2Indx::ThrID2Indx() : m_Counter(0) {}

unsigned ThrID2Indx::Register(u64 id) {
  CSysLockGuard guard(m_Lock);
  unsigned index = ++m_Counter;
  // Registering an id again replaces its index with a new, higher one.
  m_Indexes[id] = index;
  return index;
}

void ThrID2Indx::seti() { my_tls.Register(GetCurrentThreadId()); }

unsigned ThrID2Indx::geti() {
  const DWORD id = GetCurrentThreadId();
  auto found = my_tls.m_Indexes.find(id);
  if (found == my_tls.m_Indexes.end()) {
    std::printf("Error: geti() failed (tid=%u).\n", static_cast<unsigned>(id));
    return 0;
  }
  return found->second;
}
