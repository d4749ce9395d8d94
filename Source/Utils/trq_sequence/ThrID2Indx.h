// ThrID2Indx: the thread register that gives every thread its trace index.
//
// One global instance, my_tls. Owns a lock, a map from the system thread id
// (pthread_self) to the thread's last index, and the counter of indexes given
// (0 at start). seti() registers the calling thread under a new index on every
// call (the first registration of the process gets 1); the index is also kept
// in the thread-local localStorageThrIDIndx, which geti() reads. A thread that
// never registered has index 0.
#pragma once

#include <map>

#include <pthread.h>

#include "SysUtils/SysCriticalSection.h"

class ThrID2Indx {
 public:
  ThrID2Indx();
  ThrID2Indx(const ThrID2Indx&) = delete;
  ThrID2Indx& operator=(const ThrID2Indx&) = delete;

  // Registers the calling thread in my_tls under the next index.
  static void seti();
  // The calling thread's index; 0 when it never registered.
  static unsigned geti();

 private:
  unsigned Register(pthread_t id);

  CSysCriticalSection m_Lock;
  std::map<pthread_t, unsigned> m_Indexes;
  unsigned m_Counter;
};

extern ThrID2Indx my_tls;
extern thread_local unsigned localStorageThrIDIndx;
