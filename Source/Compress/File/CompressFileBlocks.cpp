// The compressed file's block allocation: taking a block for writing, the
// allocation of an index block that waits while the end of the file is being
// set, the reset of a block for reuse, the free list and its trimming at the
// end of the container, and the input and output of one block.
#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/BlockAllocation.h"
#include "Compress/Segment/BlockIO.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/RequestBlockIOPort.h"
#include "Compress/Instance/FInstance.h"
#include "Utils/trq_sequence/TracePoint.h"

u32 CompressFile::AllocateBlock() {
  FileSegment* seg = segment;
  const u32 id =
      BlockAllocation::TakeBlock(FreeBlockList, BlockCount, seg->LastIndexRewriteMaxBlockID);
  TRQ_MSG(LOGFS, 100, "file=%p BlockID=%u BlockCount=%u\n", P(this), id, BlockCount);
  if (ResetBlock(id) == 0) {
    // The block still held logs (message 1401); it is taken all the same.
    TRQ_MSG(LOGFS, 1, "file=%p BlockID=%u BlockCount=%u FreeBlockList-Size=%ld\n", P(this), id,
            BlockCount, static_cast<long>(FreeBlockList.Size()));
  }
  return id;
}

u32 CompressFile::AllocateBlockForFlush(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "file=%p\n", P(this));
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
  TRQ_DETAIL(LOGFS, 100, "file=%p BlockID=%u before ver=%d BlockComplete=%d\n", P(this), blockId,
             static_cast<u8>(info.Version()), static_cast<u8>(info.Complete()));
  const bool wasComplete = info.Complete() != 0;
  const int result =
      BlockAllocation::ResetBlockRecord(blockId, info, empty, logCount, ResetBlockCaller);
  if (wasComplete) seg->resetBlock(blockId);
  return result;
}

void CompressFile::DropLastFreeBlocks() {
  const u32 before = BlockCount;
  BlockAllocation::DropLastFreeBlocks(FreeBlockList, BlockCount);
  if (BlockCount != before) TRQ_MSG(LOGFS, 200, "file=%p BlockID=%u\n", P(this), BlockCount);
}

void CompressFile::DropOutOfFileFreeBlocks() {
  if (::trq::PointOn(LOGFS, 200)) {
    // One record per dropped run, naming its first dropped id.
    for (const auto& run : FreeBlockList.Runs()) {
      if (run.second < BlockCount) continue;
      TRQ_MSG(LOGFS, 200, "file=%p BlockCount=%u DropBlockID=%u\n", P(this), BlockCount,
              run.first > BlockCount ? run.first : BlockCount);
    }
  }
  BlockAllocation::DropOutOfFileFreeBlocks(FreeBlockList, BlockCount);
}

void CompressFile::FreeBlockListInsert(u32 blockId, bool trace) {
  if (trace)
    TRQ_MSG(LOGFS, 200, "Insert into FreeBlockList file=%p BlockID=%u\n", P(this), blockId);
  FreeBlockList.Insert(blockId);
}

int CompressFile::ReadBlock(FileRequest* req, u32 blockId, u8* buffer) {
  const BlockIO::ReadPlan plan = BlockIO::PlanRead(blockId, header.FileBlockSize(), DiskFileSize);
  if (plan.outOfFile) {
    TRQ_MSG(LOGFS, 1,
            "BlockID-Out-Of-File req=%p finst=%p file=%p BlockID=%u DiskBlockCount=%u "
            "FileBlockSize=%u\n",
            P(req), P(req->finst), P(this), blockId, plan.diskBlockCount, header.FileBlockSize());
  } else {
    TRQ_MSG(LOGFS, 100,
            "req=%p finst=%p file=%p DiskFileSize=%lld BlockPos=%lld BlockLen=%u BlockID=%u\n",
            P(req), P(req->finst), P(this), static_cast<long long>(DiskFileSize),
            static_cast<long long>(plan.offset), plan.readLength, blockId);
    if (req->IsServerConnectionClosed())
      TRQ_MSG(LOGFS, 200, "ServerConnectionClosed req=%p finst=%p file=%p\n", P(req), P(req->finst),
              P(this));
  }
  RequestBlockIOPort port(req, this);
  return BlockIO::ReadBlock(port, blockId, header.FileBlockSize(), DiskFileSize, buffer);
}

int CompressFile::WriteBlock(FileRequest* req, u32 blockId, const u8* data) {
  const u32 fbs = header.FileBlockSize();
  const i64 at = ContainerGeometry::BlockOffset(blockId, fbs);
  const u32 length =
      at < DiskFileSize && at + fbs > DiskFileSize ? static_cast<u32>(DiskFileSize - at) : fbs;
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p DiskFileSize=%lld BlockPos=%lld BlockLen=%u BlockID=%u\n",
          P(req), P(req->finst), P(this), static_cast<long long>(DiskFileSize),
          static_cast<long long>(at), length, blockId);
  if (req->IsServerConnectionClosed())
    TRQ_MSG(LOGFS, 100, "ServerConnectionClosed req=%p finst=%p file=%p\n", P(req), P(req->finst),
            P(this));
  RequestBlockIOPort port(req, this);
  return BlockIO::WriteBlock(port, blockId, fbs, DiskFileSize, data);
}

u32 CompressFile::AllocateBlockForWrite(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "file=%p FlushIndexActive=%d\n", P(this),
          segment != nullptr ? static_cast<int>(segment->FlushIndexActive) : 0);
  // While the end of the file is moving, a free block may still be taken; the
  // container must not grow.
  if (PendingSetEOFList != nullptr && FreeBlockList.Empty()) {
    PendingSetEOFList->push_back(req);
    return 0xFFFFFFFF;
  }
  return AllocateBlock();
}

void CompressFile::ResumeSetEOFPending() {
  if (PendingSetEOFList == nullptr) return;
  TRQ_MSG(LOGFS, 100,
          "file=%p FlushIndexActive=%d PendingSetEOFList-size=%ld WritePending=%d "
          "OptimizePending=%d\n",
          P(this), segment != nullptr ? static_cast<int>(segment->FlushIndexActive) : 0,
          static_cast<long>(PendingSetEOFList->size()),
          segment != nullptr ? static_cast<int>(segment->m_bWritePending) : 0,
          segment != nullptr ? static_cast<int>(segment->m_bOptimizePending) : 0);
  // Detached first: from now on allocations no longer wait.
  RequestList* waiting = PendingSetEOFList;
  PendingSetEOFList = nullptr;
  while (!waiting->empty()) {
    FileRequest* req = waiting->front();
    waiting->pop_front();
    if ((req->Operation == OP_Write || req->Operation == OP_SetEndOfFile) && segment != nullptr)
      segment->m_bWritePending = 1;
    ProceedOperation(req);
  }
  delete waiting;
}
