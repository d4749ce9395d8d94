/*
 * Numbers registering threads from 1 upwards and keeps each number thread-local, so geti() needs
 * no lock. A thread that has not registered reads 0.
 */
#include "SysUtils/ThrID2Indx.h"

#include <pthread.h>

#include "SysUtils/SysLockGuard.h"

namespace {
// The calling thread's index, read by geti().
thread_local unsigned localStorageThrIDIndx = 0;
}  // namespace

ThrID2Indx::ThrID2Indx() : m_Counter(0) {}

unsigned ThrID2Indx::Register(u64 id) {
  CSysLockGuard guard(m_Lock);
  unsigned index = ++m_Counter;
  m_Indexes[id] = index;
  localStorageThrIDIndx = index;
  return index;
}

void ThrID2Indx::seti() { my_tls.Register(static_cast<u64>(pthread_self())); }

unsigned ThrID2Indx::geti() { return localStorageThrIDIndx; }
