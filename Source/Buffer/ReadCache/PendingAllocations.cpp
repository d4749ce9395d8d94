/*
 * Keeps each queue and its separately stored length in step, so entries must enter and leave
 * through these functions.
 */
#include "Buffer/ReadCache/PendingAllocations.h"

namespace Cache {

void PendingAllocations::enqueue(u8 priority, const PendingAlloc& entry) {
  if (priority != 0) {
    normalQueue.push_back(entry);
    ++normalCount;
  } else {
    lowQueue.push_back(entry);
    ++lowCount;
  }
}

PendingAllocations::PendingAlloc PendingAllocations::popNormal() {
  PendingAlloc entry = normalQueue.front();
  normalQueue.pop_front();
  --normalCount;
  return entry;
}

// Leaves normalGrantsInRow alone: at 2 with a delay of 1, lowTurn() is still true afterwards.
PendingAllocations::PendingAlloc PendingAllocations::popLow() {
  PendingAlloc entry = lowQueue.front();
  lowQueue.pop_front();
  --lowCount;
  return entry;
}

void PendingAllocations::drop() {
  normalQueue.clear();
  lowQueue.clear();
  normalCount = 0;
  lowCount = 0;
  lowPriorityBytes = 0;
}

}  // namespace Cache
