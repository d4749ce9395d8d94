// ThrID2Indx: the thread register that gives every thread its trace index.
//
// One global instance, my_tls. Owns a lock, a map from the system thread id (the
// POSIX thread id on Linux, the Win32 thread id on Windows) to the thread's last
// index, and the counter of indexes given (0 at start). seti() registers the
// calling thread under a new index on every call (the first registration of the
// process gets 1, a second one of the same thread replaces its first). A thread
// that never registered has index 0.
// Linux: the index is also kept in thread-local storage, which geti() reads.
// Windows: geti() looks the thread up in the map (without the lock: every thread
// registers itself before its first look-up); an unregistered thread prints
// "Error: geti() failed (tid=%u).\n" with its id on standard output.
#pragma once

#include <map>

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysTypes.h"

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
  unsigned Register(u64 id);

  CSysCriticalSection m_Lock;
  std::map<u64, unsigned> m_Indexes;
  unsigned m_Counter;
};

extern ThrID2Indx my_tls;
