// MemMgr: the engine's record of log memory, one global glMemMgr.
//
// Holds the log memory in use and the log memory limit that writes and
// end-of-file changes check, a lock and a map of tracked allocations. Nothing
// in the revert program fills it, so both counters stay 0; tests may set them.
// Construction does no work beyond setting up the empty lock and map.
#pragma once

#include <map>

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysTypes.h"

class MemMgr {
 public:
  MemMgr() = default;
  ~MemMgr() = default;
  MemMgr(const MemMgr&) = delete;
  MemMgr& operator=(const MemMgr&) = delete;

  // Log memory in use and its limit, in bytes.
  u32 LogsMemoryInUse = 0;
  u32 LogsMemoryLimit = 0;

  // Guards m_Allocations.
  CSysCriticalSection m_Lock;
  // Tracked allocations by address (bytes); empty in this program.
  std::map<const void*, u64> m_Allocations;
};

// Defined with the runtime's other globals (Utils/RuntimeGlobals.cpp).
extern MemMgr glMemMgr;
