/*
 * Numbers registering threads from 1 upward under a lock, and keeps each number in thread-local
 * storage so that geti() needs no lock.
 */
#include "Utils/trq_sequence/ThrID2Indx.h"

#include "SysUtils/SysLockGuard.h"

thread_local unsigned localStorageThrIDIndx = 0;

ThrID2Indx::ThrID2Indx() : m_Counter(0) {}

unsigned ThrID2Indx::Register(pthread_t id) {
  CSysLockGuard guard(m_Lock);
  unsigned index = ++m_Counter;
  m_Indexes[id] = index;
  localStorageThrIDIndx = index;
  return index;
}

void ThrID2Indx::seti() { my_tls.Register(pthread_self()); }

unsigned ThrID2Indx::geti() { return localStorageThrIDIndx; }
