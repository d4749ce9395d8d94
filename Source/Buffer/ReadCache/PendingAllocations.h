// Cache::PendingAllocations: the block read cache's bookkeeping of allocation
// requests that could not be served at once, and of the low-priority bytes in
// flight.
//
// Holds two first-in-first-out queues, normal and low priority, of the
// requests that gave a callback, with their lengths, the admission limits in
// percent of the pool's data bytes, and the counter that lets a waiting
// low-priority request go first after `lowPriorityDelay` normal grants in a
// row. The queued callbacks are not owned: they must outlive their entries.
// The cache decides when an entry is served; this class only keeps the order.
#pragma once

#include <list>

#include "Buffer/ReadCache/ResumePending.h"
#include "SysUtils/SysTypes.h"

namespace Cache {

class PendingAllocations {
 public:
  // One waiting request: what it asked for and whom to call back.
  struct PendingAlloc {
    u32 size = 0;                       // requested block size in bytes
    ResumePending* callback = nullptr;  // told when the request may try again
    void* data = nullptr;               // handed back to the callback
  };

  // Appends a request at the end of the normal queue (any non-zero priority)
  // or of the low queue (priority 0).
  void enqueue(u8 priority, const PendingAlloc& entry);
  // Takes the front entry of a queue off; the queue must not be empty.
  PendingAlloc popNormal();
  PendingAlloc popLow();
  // Counts one normal grant in a row (8-bit, wrapping from 255 to 0).
  void countNormalGrant() { normalGrantsInRow = static_cast<u8>(normalGrantsInRow + 1); }
  // True when a waiting low-priority request is to be tried before the
  // normal queue: more normal grants in a row than the delay allows, or no
  // normal request waiting.
  bool lowTurn() const { return normalGrantsInRow > lowPriorityDelay || normalQueue.empty(); }
  u32 queued() const { return normalCount + lowCount; }
  // Empties both queues without calling back and clears the low-priority
  // bytes; limits, delay and the grant counter are kept.
  void drop();

  u64 lowPriorityBytes = 0;             // pool bytes of unfiled low-priority chains
  u32 maxAllocPercent = 100;            // limit on bytes in flight
  u32 lowPriorityMaxAllocPercent = 20;  // limit on low-priority bytes in flight
  u8 lowPriorityDelay = 1;              // normal grants allowed before a low one
  u8 normalGrantsInRow = 0;             // normal grants since the last low grant
  std::list<PendingAlloc> normalQueue;  // oldest first
  std::list<PendingAlloc> lowQueue;     // oldest first
  u32 normalCount = 0;
  u32 lowCount = 0;
};

}  // namespace Cache
