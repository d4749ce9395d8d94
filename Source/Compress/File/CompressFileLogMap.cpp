// The compressed file's side of the log map: giving back a block that the log
// map left empty.
#include "Compress/Segment/BlockAllocation.h"
#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

void CompressFile::FreeBlock(u32 blockId, int Index) {
  TRQ_DETAIL(LOGFS, 100, "file=%p BlockID=%u Index=%d\n", static_cast<void*>(this), blockId, Index);
  FileSegment* seg = segment;
  BlockInfoStruct& info = seg->LogList.GetBlock(blockId);

  // Reads on their way to this block would find other data there later.
  auto pending = seg->PendingBlockRequestListMap.find(blockId);
  if (pending != seg->PendingBlockRequestListMap.end()) {
    if (pending->second.Reader != nullptr) {
      TRQ_DETAIL(LOGFS, 200, "ReadBlockCancel file=%p cur-req=%p BlockID=%u\n",
                 static_cast<void*>(this), static_cast<void*>(pending->second.Reader), blockId);
      pending->second.Reader->RestartRead = 1;
    }
    for (FileRequest* waiter : pending->second.Waiters) {
      TRQ_DETAIL(LOGFS, 200, "ReadBlockCancel file=%p pend-req=%p BlockID=%u\n",
                 static_cast<void*>(this), static_cast<void*>(waiter), blockId);
      waiter->RestartRead = 1;
    }
  }

  // A block the index on storage still lists as in use, or one it never listed.
  if (info.Indexed() != 0)
    TRQ_MSG(LOGFS, 200, "add Free block to NotIndexedFreeBlockList - file=%p BlockID=%u\n",
            static_cast<void*>(this), blockId);
  else
    TRQ_MSG(LOGFS, 200, "add to NotIndexedFreeBlockList - file=%p BlockID=%u\n",
            static_cast<void*>(this), blockId);
  BlockAllocation::FreeBlockRecord(blockId, info, seg->NotIndexedFreeBlockList, seg->UnusedLog);
  if (Index != 0) FileReadCache.freeBlock(seg, blockId);
}
