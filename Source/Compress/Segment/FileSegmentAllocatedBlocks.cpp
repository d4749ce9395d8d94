// The file segment's list of allocated data blocks: the index reading,
// recovery and block closing add and remove blocks through these two steps.
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

void FileSegment::AddAllocatedBlock(u32 blockId) {
  if (AllocatedDataBlocksList.AddAllocatedBlock(blockId)) return;
  TRQ_DETAIL(LOGFS, 200, "Second allocating - segment=%p BlockID=%u\n", static_cast<void*>(this),
             blockId);
}

void FileSegment::FreeAllocatedBlock(u32 blockId) {
  TRQ_DETAIL(LOGFS, 200, "segment=%p BlockID=%u size=%ld\n", static_cast<void*>(this), blockId,
             static_cast<long>(AllocatedDataBlocksList.Size()));
  // Found behind the list's first entry (message 1403 follows).
  if (::trq::DetailOn() && ::trq::PointOn(LOGFS, 200) && !AllocatedDataBlocksList.Empty() &&
      AllocatedDataBlocksList.Entries().front() != blockId &&
      AllocatedDataBlocksList.IsAllocatedBlock(blockId) != 0)
    TRQ_DETAIL(LOGFS, 200, "segment=%p BlockID=%u HeadBlockID=%u size=%ld\n",
               static_cast<void*>(this), blockId, AllocatedDataBlocksList.Entries().front(),
               static_cast<long>(AllocatedDataBlocksList.Size()));
  AllocatedDataBlocksList.FreeAllocatedBlock(blockId);
}
