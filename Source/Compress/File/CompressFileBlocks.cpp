// The compressed file's block allocation: taking a block for writing, the
// allocation of an index block that waits while the end of the file is being
// set, the reset of a block for reuse and the trimming of free blocks at the
// end of the container.
#include "Compress/File/CompressFile.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/BlockAllocation.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

u32 CompressFile::AllocateBlock() {
  FileSegment* seg = segment;
  const u32 id = BlockAllocation::TakeBlock(FreeBlockList, BlockCount, seg->LastIndexRewriteMaxBlockID);
  TRQ_MSG(LOGFS, 100, "file=%p BlockID=%u BlockCount=%u\n", static_cast<void*>(this), id,
          BlockCount);
  ResetBlock(id);
  return id;
}

u32 CompressFile::AllocateBlockForFlush(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "file=%p\n", static_cast<void*>(this));
  if (PendingSetEOFList != nullptr) {
    // The end of the file is moving: the block is asked for again once it is
    // set. The request's owner keeps it alive meanwhile.
    PendingSetEOFList->push_back(req);
    return 0xFFFFFFFF;
  }
  return AllocateBlock();
}

int CompressFile::ResetBlock(u32 blockId) {
  FileSegment* seg = segment;
  const bool empty = seg->LogList.IsBlockEmpty(blockId);
  const u32 logCount = seg->LogList.GetBlockLogCount(blockId);
  BlockInfoStruct& info = seg->LogList.GetBlock(blockId);
  const bool wasComplete = info.Complete() != 0;
  const int result = BlockAllocation::ResetBlockRecord(blockId, info, empty, logCount, ResetBlockCaller);
  if (wasComplete) seg->resetBlock(blockId);
  return result;
}

void CompressFile::DropLastFreeBlocks() {
  BlockAllocation::DropLastFreeBlocks(FreeBlockList, BlockCount);
}
