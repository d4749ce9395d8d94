// The index rewrite: the whole index rebuilt from the log list into a fresh
// index buffer (rewriteIndexToBuffer), and the rewrite of the index chain
// block by block with the header update and the release of the old index
// blocks (ProceedOptimizeIndex). Nothing in the engine starts either.
#include <set>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/OptimizePartialHelper.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"

namespace {

// The log header in front of every log's data, absent in a transparent block.
constexpr u32 kLogHeaderSize = 16;

// The rewrite's steps report under the rewrite's name.
constexpr char kRewrite[] = "ProceedOptimizeIndex";

// What the records of a rewrite change besides the buffer, kept to be put
// back when the rewrite gives up.
struct RecordFields {
  explicit RecordFields(const FileSegment& s)
      : indexData(s.IndexData),
        indexDataPos(s.IndexDataPos),
        lastStart(s.LastStartBlockID),
        lastOptimizeStart(s.LastOptimizeStartBlockID),
        notIndexed(s.FlushNotIndexedBlocks),
        justTruncated(s.indexJustTruncated) {}
  void Restore(FileSegment& s) const {
    s.IndexData = indexData;
    s.IndexDataPos = indexDataPos;
    s.LastStartBlockID = lastStart;
    s.LastOptimizeStartBlockID = lastOptimizeStart;
    s.FlushNotIndexedBlocks = notIndexed;
    s.indexJustTruncated = justTruncated;
  }

  u8* indexData;
  u32 indexDataPos;
  u32 lastStart;
  u32 lastOptimizeStart;
  std::set<u32> notIndexed;
  u8 justTruncated;
};

// The Len field of a hole of `gap` bytes: a negative gap (a log overlapping
// the bytes accounted for) less the header size, in 26-bit two's complement.
u32 HoleLen(i64 gap, u32 headerSize) {
  if (gap >= 0) return static_cast<u32>(gap);
  return static_cast<u32>(gap - static_cast<i64>(headerSize)) & IndexLog::kLenMax;
}

// The order of the rewrite: 0 up to count - 1 without the front allocated
// block, which comes last.
std::vector<u32> RewriteOrder(u32 count, u32 front) {
  std::vector<u32> order;
  order.reserve(count + 1u);
  for (u32 i = 0; i < count; ++i)
    if (i != front) order.push_back(i);
  if (front != kNone) order.push_back(front);
  return order;
}

u32 HeaderSize(int transparent) { return transparent != 0 ? 0u : kLogHeaderSize; }

// One record for the lowest log of BlockLogMap, with `cur` the block's bytes
// accounted for: the log itself when its data follow them (it then leaves the
// map), else a hole up to its header (the log comes next).
void WriteLogOrHole(FileSegment& s, FileRequest* request, u32 block, int transparent, i64& cur) {
  const u32 header = HeaderSize(transparent);
  const auto first = s.BlockLogMap.begin();
  const i64 q = first->first;
  if (cur + header == q) {
    s.AddIndexLog(request, first->second.Pos, first->second.Len, block, transparent);
    cur += header + first->second.Len;
    s.BlockLogMap.erase(first);
  } else {
    s.AddIndexLog(request, IndexLog::kFreeOrHolePos, HoleLen(q - header - cur, header), block,
                  transparent);
    cur = q - header;
  }
}

// Writes the records of one block from BlockLogMap (emptied on the way);
// false as soon as the buffer is full.
bool RewriteBlock(FileSegment& s, FileRequest* request, u32 block) {
  const BlockInfoStruct& info = s.LogList.GetBlock(block);
  const int transparent = static_cast<int>(info.Transparent());
  const u32 length = info.BlockLength();
  i64 cur = 0;
  while (!s.BlockLogMap.empty()) {
    WriteLogOrHole(s, request, block, transparent, cur);
    if (s.IsIndexDataFull()) return false;
  }
  if (cur < static_cast<i64>(length)) {
    s.AddIndexLog(request, IndexLog::kFreeOrHolePos, static_cast<u32>(length - cur), block,
                  transparent);
    if (s.IsIndexDataFull()) return false;
  }
  return true;
}

}  // namespace

bool FileSegment::rewriteIndexToBuffer(FileRequest* request) {
  const u32 count =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  const RecordFields saved(*this);
  IndexData = nullptr;
  const u32 front =
      AllocatedDataBlocksList.Empty() ? kNone : AllocatedDataBlocksList.Entries().front();
  TRQ_MSG(LOGFS, 100, "rebuilding index data num-of-blocks=%u allocated-BlockID=%u\n", count,
          front);

  std::vector<u32> empty;
  std::vector<u32> created;  // blocks the rewrite entered into the log list
  bool full = false;
  for (u32 block : RewriteOrder(count, front)) {
    TRQ_MSG(LOGFS, 200, "starting to process block BlockID=%u\n", block);
    if (!LogList.isBlockInMap(block)) created.push_back(block);
    LogList.GetBlockLog(block, BlockLogMap);
    if (BlockLogMap.empty()) empty.push_back(block);
    if (!RewriteBlock(*this, request, block)) {
      full = true;
      break;
    }
  }

  if (full) {
    TRQ_MSG(LOGFS, 50, "index buffer full index-data-pos=%u\n", IndexDataPos);
    delete[] IndexData;
    saved.Restore(*this);
    BlockLogMap.clear();
    for (u32 block : created) LogList.RemoveBlock(block);
    return false;
  }
  for (u32 block : empty) LogList.RemoveBlock(block);
  delete[] saved.indexData;
  IndexWriteBlockID = kNone;
  IndexWriteBlockPos = 0;
  LastStartBlockID = kNone;
  indexJustTruncated = 1;
  TRQ_MSG(LOGFS, 100, "finished index-data-pos=%u\n", IndexDataPos);
  return true;
}

// ---------------------------------------------------------------------------
// The rewrite of the index chain (ProceedOptimizeIndex)

namespace {

// OptimizeRewriteIndexState values.
constexpr u32 kRewriteNone = 0;
constexpr u32 kRewriting = 2;
constexpr u32 kRewritten = 4;
constexpr u32 kRewriteDone = 11;

// A block given up for good: complete, all of its length unused, free.
void ReleaseIndexBlock(FileSegment& s, u32 block) {
  BlockInfoStruct& info = s.LogList.GetBlock(block);
  info.SetComplete(1);
  info.SetBlockLength(IndexLog::kLenFreeOrUnknown);
  s.file->FreeBlockListInsert(block, true);
}

// The block after `block` in the rewrite's order (the front allocated block
// comes last); `count` or more when there is none.
u32 NextRewriteBlock(const FileSegment& s, u32 block, u32 count) {
  const u32 front =
      s.AllocatedDataBlocksList.Empty() ? kNone : s.AllocatedDataBlocksList.Entries().front();
  if (block == front) return count;
  u32 next = block + 1;
  if (next == front) ++next;
  if (next >= count && front != kNone) return front;
  return next;
}

// Makes `block` the one being rewritten.
void EnterRewriteBlock(FileSegment& s, u32 block) {
  s.LastBlockID = block;
  s.RewriteSkipCount = 0;
  s.RewriteFlag = static_cast<u8>(s.LogList.GetBlock(block).Transparent());
  s.BlockLogMap.clear();
  s.LogList.GetBlockLog(block, s.BlockLogMap);
  s.m_u32RewriteIndexLastBlockPos = 0;
}

// Writes the next record of the block being rewritten; true when the block is
// done.
bool RewriteNextRecord(FileSegment& s, FileRequest* request) {
  const u32 block = s.LastBlockID;
  const int transparent = s.RewriteFlag;
  i64 cur = s.m_u32RewriteIndexLastBlockPos;
  if (!s.BlockLogMap.empty()) {
    WriteLogOrHole(s, request, block, transparent, cur);
    s.m_u32RewriteIndexLastBlockPos = static_cast<u32>(cur);
    ++s.RewriteSkipCount;
    TRQ_MSG_IN(kRewrite, LOGFS, 200,
               SegmentPoint<" Blockid=%u m_u32RewriteIndexLastBlockPos=%u\n">(request, &s), block,
               s.m_u32RewriteIndexLastBlockPos);
    return false;
  }
  if (s.RewriteSkipCount == 0) {
    // A block without logs: a data block still allocated is closed first.
    TRQ_MSG_IN(kRewrite, LOGFS, 200, SegmentPoint<" empty BlockID=%u\n">(request, &s), block);
    if (s.AllocatedDataBlocksList.IsAllocatedBlock(block) != 0) {
      TRQ_MSG_IN(kRewrite, LOGFS, 50, SegmentPoint<" close empty BlockID=%u\n">(request, &s),
                 block);
      const u32 active = s.LogWriteContext != nullptr ? s.LogWriteContext->ActiveAccessCount : 0;
      s.CloseCurrentBlock(false);
      if (active != 0) {
        s.AllocWriteContext();
        s.LogWriteContext->ActiveAccessCount = active;
      }
    }
    s.AddIndexLog(request, IndexLog::kFreeOrHolePos, IndexLog::kLenFreeOrUnknown, block, 0);
    return true;
  }
  const u32 length = s.LogList.GetBlock(block).BlockLength();
  if (cur < static_cast<i64>(length)) {
    TRQ_MSG_IN(kRewrite, LOGFS, 200,
               SegmentPoint<" BlockID=%u LastPos=%u NextPos=%u EmptyLogLen=%d\n">(request, &s),
               block, static_cast<u32>(cur), length, static_cast<int>(length - cur));
    s.AddIndexLog(request, IndexLog::kFreeOrHolePos, static_cast<u32>(length - cur), block,
                  transparent);
  }
  TRQ_MSG_IN(kRewrite, LOGFS, 200, SegmentPoint<" BlockID=%u PrevPos=%u EndPos=%u\n">(request, &s),
             block, static_cast<u32>(cur), length);
  return true;
}

}  // namespace

int FileSegment::ProceedOptimizeIndex(FileRequest* request) {
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" close-req=%p OptimizeRewriteIndexState=%d LastBlockID=%u "
                       "ActiveWritesEmpty=%d\n">(request, this),
          P(CloseRequest), OptimizeRewriteIndexState, LastBlockID, ActiveWrites.empty());
  if (OptimizeRewriteIndexState == kRewriteDone || indexJustTruncated != 0) return 1;
  if (IsPendingFlush(request) != 0) {
    TRQ_MSG(LOGFS, 200, SegmentPointAfter<"optimize flush-pending ", "\n">(request, this));
    return 0;
  }
  if (bStopOptimizeOnError != 0) {
    TRQ_MSG(LOGFS, 1,
            "req=%p file=%p segment=%p secondaryIndexDataList-size=%lu; index optimization stopped "
            "on error, cleaning up\n",
            P(request), P(file), P(this),
            static_cast<unsigned long>(secondaryIndexDataList.size()));
    return CleanUpIndexRewrite(request);
  }
  if (OptimizeRewriteIndexState == kRewriteNone) StartIndexRewrite(request);
  if (OptimizeRewriteIndexState == kRewriting) return RewriteIndexChain(request);
  if (OptimizeRewriteIndexState == kRewritten) return FinishIndexRewrite(request);
  return 1;
}

void FileSegment::StartIndexRewrite(FileRequest* request) {
  OptimizeRewriteIndexState = kRewriteDone;
  if (!ActiveWrites.empty() || IndexOptimizeRequired() == 0) return;
  if (LastBlockID == kNone && IndexRewrite == nullptr) return;
  OptimizeRewriteIndexState = kRewriting;
  TRQ_ACTION_START(kRewrite, LOGFS, request->ActionId, request, "OptimizeRewriteIndex");
  if (OptimizePartialHelper != nullptr) OptimizePartialHelper->pushCurrentBlockID(LastStartBlockID);
  m_OptimizeFromIndex = 1;
  IsPendingOptimize(request);
}

int FileSegment::RewriteIndexChain(FileRequest* request) {
  const u32 count =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  if (LastBlockID == kNone) {
    IndexWriteBlockID = kNone;
    LastIndexBlockID = kNone;
    FirstIndexBlockID = kNone;
    LastStartBlockID = kNone;
    IndexWriteBlockPos = 0;
    IndexDataPos = 0;
    IndexBlockList.insert(IndexBlockList.end(), IndexBlocks.begin(), IndexBlocks.end());
    IndexBlocks.clear();
    UnusedLog = 0;
    const bool frontIsZero =
        !AllocatedDataBlocksList.Empty() && AllocatedDataBlocksList.Entries().front() == 0;
    EnterRewriteBlock(*this, frontIsZero ? 1u : 0u);
    TRQ_MSG_IN(kRewrite, LOGFS, 100,
               SegmentPointAfter<"Start Rewrite-Index ",
                                 " BlockID=%u IndexBlockList=%lu "
                                 "PartialFreeLogBlockList=%lu FreeBlockList=%lu\n">(request, this),
               LastBlockID, static_cast<unsigned long>(IndexBlockList.size()),
               static_cast<unsigned long>(PartialFreeLogBlocks.Size()),
               static_cast<unsigned long>(file->FreeBlockList.Size()));
  } else {
    TRQ_MSG_IN(kRewrite, LOGFS, 200,
               SegmentPointAfter<"Cont Rewrite-Index ",
                                 " BlockID=%u "
                                 "skeep-logs=%u\n">(request, this),
               LastBlockID, RewriteSkipCount);
  }
  while (LastBlockID < count) {
    if (IsIndexDataFull()) {
      // Resumes here once the buffer has been flushed.
      TRQ_MSG_IN(kRewrite, LOGFS, 100,
                 SegmentPoint<" IndexDataPos=%u m_u32RewriteIndexLastBlockPos=%u Pause Optimize "
                              "ReWrite-Index blockid=%u\n">(request, this),
                 IndexDataPos, m_u32RewriteIndexLastBlockPos, LastBlockID);
      FlushIndexFromOptimize(request);
      return 0;
    }
    if (RewriteNextRecord(*this, request)) {
      const u32 next = NextRewriteBlock(*this, LastBlockID, count);
      if (next >= count) break;
      EnterRewriteBlock(*this, next);
      TRQ_MSG_IN(kRewrite, LOGFS, 200,
                 SegmentPoint<" Cont Optimize ReWrite-Index blockid=%u "
                              "m_u32RewriteIndexLastBlockPos=%u\n">(request, this),
                 LastBlockID, m_u32RewriteIndexLastBlockPos);
    }
  }
  LastBlockID = kNone;
  BlockLogMap.clear();
  OptimizeRewriteIndexState = kRewritten;
  LastStartBlockID =
      OptimizePartialHelper != nullptr ? OptimizePartialHelper->popCurrentBlockID() : kNone;
  if (bStopOptimizeOnError != 0) return CleanUpIndexRewrite(request);
  TRQ_MSG_IN(kRewrite, LOGFS, 100,
             SegmentPoint<" IndexDataPos=%u m_u32RewriteIndexLastBlockPos=%u Pause Optimize "
                          "ReWrite-Index blockid=%u\n">(request, this),
             IndexDataPos, m_u32RewriteIndexLastBlockPos, LastBlockID);
  FlushIndexFromOptimize(request);
  return 0;
}

int FileSegment::FinishIndexRewrite(FileRequest* request) {
  TRQ_MSG_IN(kRewrite, LOGFS, 200,
             SegmentPoint<" close-req=%p FirstIndexBlockID=%u\n">(request, this), P(CloseRequest),
             FirstIndexBlockID);
  if (request->State != CFS_FlushIndexUpdateHeader && FirstIndexBlockID != kNone) {
    file->header.SetFirstIndexBlockID(FirstIndexBlockID);
    TRQ_MSG_IN(kRewrite, LOGFS, 100,
               SegmentPointAfter<"update header ",
                                 " hdr-close=%d "
                                 "hdr-size=%lld hdr-index=%u\n">(request, this),
               file->header.FileClosed(), static_cast<long long>(file->header.FileSize()),
               file->header.FirstIndexBlockID());
    FirstIndexBlockID = kNone;
    request->State = CFS_FlushIndexUpdateHeader;
    request->IODone = 0;
    if (file->IsPendingWriteHeader(request) == 0)
      request->finst->WriteHeader(request, &file->header);
    return 0;
  }
  if (request->State == CFS_FlushIndexUpdateHeader && request->IOSucceed == 0) {
    TRQ_MSG_IN(kRewrite, LOGFS, 200,
               SegmentPointAfter<"ReWriteIndex Stop - Update Header Failed ", "\n">(request, this));
    TRQ_ACTION_END(kRewrite, LOGFS, request->ActionId, request, "StopOptimizeOnError");
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1125, "ReWriteIndex Stop - Update Header Failed.\n");
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
    bStopOptimizeOnError = 1;
    OptimizeRewriteIndexState = kRewriteDone;
    return CleanUpIndexRewrite(request);
  }
  const u32 count =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  TRQ_MSG_IN(kRewrite, LOGFS, 100,
             SegmentPointAfter<"Clear blocks after rewrite index ",
                               " RewriteMaxBlockID=%u "
                               "LastIndexRewriteMaxBlockID=%u\n">(request, this),
             count, LastIndexRewriteMaxBlockID);
  for (u32 block = count; block < LastIndexRewriteMaxBlockID; ++block) {
    TRQ_MSG_IN(kRewrite, LOGFS, 200, SegmentPoint<" clear blockid=%u\n">(request, this), block);
    eraseOptimizeCompleteCandidate(block);
    BlockInfoStruct& info = LogList.GetBlock(block);
    const u32 slots = info.EndPosArraySize();
    info = BlockInfoStruct();
    info.SetEndPosArraySize(slots);
  }
  for (u32 block : IndexBlockList) ReleaseIndexBlock(*this, block);
  IndexBlockList.clear();
  OptimizeRewriteIndexState = kRewriteDone;
  LastIndexRewriteMaxBlockID = count;
  if (bStopOptimizeOnError != 0) {
    // Ended as a failed rewrite: the state no longer says it runs.
    OptimizeRewriteIndexState = kRewritten;
    return CleanUpIndexRewrite(request);
  }
  TRQ_ACTION_END(kRewrite, LOGFS, request->ActionId, request, "finished OptimizeRewriteIndex");
  return 1;
}

int FileSegment::CleanUpIndexRewrite(FileRequest* request) {
  // A rewrite under way (its action started) ends here on its error.
  if (OptimizeRewriteIndexState == kRewriting || OptimizeRewriteIndexState == kRewritten)
    TRQ_ACTION_END(kRewrite, LOGFS, request->ActionId, request,
                   "finished OptimizeRewriteIndex - error occurred");
  for (SecondaryIndexData* data : secondaryIndexDataList) delete data;
  secondaryIndexDataList.clear();
  for (u32 block : IndexBlocks) ReleaseIndexBlock(*this, block);
  IndexBlocks.clear();
  IndexBlocks.insert(IndexBlockList.begin(), IndexBlockList.end());
  IndexBlockList.clear();
  LastBlockID = kNone;
  OptimizeRewriteIndexState = kRewriteDone;
  return 1;
}
