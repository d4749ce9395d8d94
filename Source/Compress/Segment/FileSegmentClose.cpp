// The segment close: the last writer's close of a changed container waits for
// a running index flush, flushes the index records still in memory, writes the
// final header (plain size, clean close) and hands the request back to the
// compressed file, or, on the open-segment limit, releases the segment. And
// the closing of data blocks.
#include <cstdio>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "Compress/Segment/Optimize.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

// ---------------------------------------------------------------------------
// Entry and parking

int FileSegment::CloseFile(FileRequest* request) {
  // The operation is set before the flush check, so a parked request already carries OP_Close when
  // the flush's end takes it up again. A return of 0 means parked; otherwise the result comes from
  // the step queue.
  request->Operation = OP_Close;
  if (IsPendingFlush(request) != 0) {
    TRQ_MSG(LOGFS, 100, SegmentPointAfter<"close-", "\n">(request, this));
    return 0;
  }
  TRQ_ACTION_START("CloseFile", LOGFS, request->ActionId, request, "CloseFile file=%p", P(file));
  return ProceedCloseFile(request);
}

// Returns 1 when the request was parked behind a running flush, 0 when the caller may go on. The
// list entry holds its own reference, so the request outlives its caller's use of it while it
// waits.
int FileSegment::IsPendingFlush(FileRequest* request) {
  if (FlushIndexActive != 1) return 0;
  request->AddRef();
  PendingFlushList.push_back(request);
  TRQ_MSG(LOGFS, 100, SegmentPointAfter<"flush-pending ", "\n">(request, this));
  return 1;
}

int FileSegment::ProceedCloseFile(FileRequest* request) {
  // One queue serves all segments: it is built on the first call, and the lambda captures nothing
  // and gets its segment and request from Run.
  static SegmentStepQueue steps(
      OP_Close, [](FileSegment* segment, FileRequest* r) { return segment->StepCloseFile(r); });
  return steps.Run(this, request);
}

// ---------------------------------------------------------------------------
// The steps

bool FileSegment::OptimizeWish() const {
  const u32 blocks = file->BlockCount;
  // The tests run from cheap to fine: one or two blocks are never worth it, more than the
  // small-file count or at least two free blocks not yet indexed are.
  if (blocks < 3) return false;
  if (blocks > GetSmallFileBlockCount()) return true;
  if (NotIndexedFreeBlockList.Size() > 1) return true;
  // For small files in between, at least a quarter of the logs must be unused and the plain size
  // at most four times the stored size. With LogCount 100, UnusedLog 25 passes (100 <= 100) and 24
  // does not (100 > 96). With no logs at all the first half holds as 0 <= 0.
  return LogCount <= 4u * UnusedLog && file->m_FileSize <= 4 * file->DiskFileSize;
}

// Runs more than once for a single close: on entry, after an index flush and after the header
// write. Nothing records the stage as such; each entry finds its place from m_OptimizeFromClose,
// IODone, FileModified and the buffered index records, so these must be changed only in step with
// each other.
int FileSegment::StepCloseFile(FileRequest* request) {
  CompressFile* owner = file;
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100,
             SegmentPoint<" FileSize=%lld DiskFileSize=%lld UnusedLog=%u BlockCount=%u "
                          "LogCount=%u\n">(request, this),
             static_cast<long long>(owner->m_FileSize), static_cast<long long>(owner->DiskFileSize),
             UnusedLog, owner->BlockCount, LogCount);
  FileHeaderStruct& header = owner->header;
  // Both marks are needed: WriteCloseHeader sets m_OptimizeFromClose and clears IODone before its
  // write, so only a finished write of this close gets in here. IODone left over from an earlier
  // read or write does not count.
  if (m_OptimizeFromClose == 1 && request->IODone == 1) {
    // The header write of this close has ended.
    request->IODone = 0;
    if (request->IOSucceed == 0) CloseHeaderFailed(request);
  }
  // When this is false, the close skips both the optimizer and the clean header and goes straight
  // to its end, leaving the header's closed flag as it is.
  const bool usable =
      !request->IsServerConnectionClosed() && bStopOptimizeOnError == 0 && owner->SwapDetected == 0;

  if (usable && (header.FirstIndexBlockID() != kNone || OptimizeWish())) {
    if (CloseRequest == nullptr) {
      CloseRequest = request;
      TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100,
                 SegmentPointAfter<"set close ", "\n">(request, this));
      if (OptimizeActive != 0) {
        TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100,
                   SegmentPointAfter<"Close while Optimize active ", "\n">(request, this));
        std::printf("Close while Optimize active\n");
        // The request stays recorded in CloseRequest and this entry ends with no header written
        // and EndCloseFile not reached.
        return 1;
      }
      // The optimizer hook does nothing and nothing would carry the recorded
      // close on: it goes on as its second entry would.
      OptimizeFile(request);
    } else {
      TRQ_MSG_IN("ProceedCloseFile", LOGFS, 200,
                 "close-req=%p req=%p finst=%p file=%p segment=%p\n", P(CloseRequest), P(request),
                 P(request->finst), P(owner), P(this));
    }
  }

  // Tested on each entry that gets this far, so an access that comes in during the index flush
  // still calls off an open-limit close before the header is marked clean.
  if (ClosedOnMaxOpen == 1 && AccessMark == 1) return CancelCloseOnMaxOpen(request);

  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 200,
             SegmentPoint<" Closed=%d OpenCountWrite=%u\n">(request, this),
             static_cast<int>(header.FileClosed()), owner->OpenCountWrite);
  // The count is compared with 1 because the closing writer is still in it. FileModified is what
  // ends the loop: WriteCloseHeader clears it, so the entry after the write falls through to
  // EndCloseFile, even when that write failed.
  if (usable && header.FileClosed() == 0 && owner->OpenCountWrite == 1 && FileModified != 0) {
    if (IndexDataPos == 0 && secondaryIndexDataList.empty()) return WriteCloseHeader(request);
    // A clean header over index records held only in memory would make the
    // next open skip recovery and miss their logs: they go to storage first,
    // and the flush's end brings the close back here. Refused, the container
    // stays unclean on storage and the next open recovers it again.
    if (CloseRequest == nullptr) CloseRequest = request;
    if (StartFlushIndex(request) == 1) return 1;
    TRQ_MSG(LOGFS, 50, "req=%p file=%p segment=%p index not flushed, header left unclean\n",
            P(request), P(file), P(this));
  }
  return EndCloseFile(request);
}

int FileSegment::WriteCloseHeader(FileRequest* request) {
  CompressFile* owner = file;
  FileHeaderStruct& header = owner->header;
  // Cleared before the write starts, or the entry at the write's end would write the header again.
  FileModified = 0;
  header.SetFileSize(owner->m_FileSize);
  header.SetFileClosed(1);
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100, SegmentPoint<" size=%lld\n">(request, this),
             static_cast<long long>(owner->m_FileSize));
  // Marks the header write as under way for StepCloseFile; EndCloseFile and CancelCloseOnMaxOpen
  // take the mark back and resume what waited on it.
  m_OptimizeFromClose = 1;
  IsPendingOptimize(request);
  request->State = CFS_Close;
  if (owner->DiskFileSize <= static_cast<i64>(header.FileBlockSize())) {
    TRQ_MSG_IN("ProceedCloseFile", LOGFS, 200, SegmentPoint<"\n">(request, this));
    return EndCloseFile(request);
  }
  if (gCfgParams.FileIDTracking != 0 &&
      (gCfgParams.FileIDUpdateOnClose != 0 || gCfgParams.SplitFileEnabled != 0)) {
    if (gSysLog.GroupLevel(LOGFS) >= LOG_LOG) {
      const FileIDText id(header.FileID());
      gSysLog.LogMsg(LOGFS, LOG_LOG, 0,
                     "Started to update (CFS_UpdateFileID_OnClose) FileID file %p --> [%s] \n",
                     P(owner), id.text);
    }
    if (owner->IsUpdateFileIDInProgress() == 0)
      owner->PrepareUpdateFileHeader(request, CFS_UpdateFileID_OnClose);
  }
  // 3 stands for a container that still has transparent blocks. It drops to 0 here, ahead of
  // WriteHeader, so that the same write carries the change to storage.
  if (header.DVInProgress() == 3) {
    const bool noMore = noMoreTransparentBlocks();
    TRQ_MSG_IN("ProceedCloseFile", LOGFS, 100, "DVInProgress == StillTransparentBlocks noMore=%d\n",
               noMore ? 1 : 0);
    if (noMore) header.SetDVInProgress(0);
  }
  // Must be cleared before the write is started: a stale 1 would let StepCloseFile take the write
  // for finished.
  request->IODone = 0;
  ++gCounters.CloseHeaderWrites;
  if (owner->IsPendingWriteHeader(request) == 0) request->finst->WriteHeader(request, &header);
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 200, "qqq\n");
  return 1;
}

void FileSegment::CloseHeaderFailed(FileRequest* request) {
  // The copy must not say clean what storage does not: nothing later may
  // take the container for closed cleanly.
  file->header.SetFileClosed(0);
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1016,
                 "CloseFile - header write failed, the container stays unclean (FileSize=%lld)\n",
                 static_cast<long long>(file->m_FileSize));
  request->PrintInfo(LOGFS, LOG_ERROR, "\t");
  // An open-limit close leaves no failed request behind on the file; only an ordinary close does.
  if (ClosedOnMaxOpen != 1) file->FailedCloseRequest = request;
}

// Undoes an open-limit close and keeps the segment: the request's active count, the optimize mark,
// ClosedOnMaxOpen and CloseRequest all go back, and ReleaseSegment is not called. An existing
// write context is only logged.
int FileSegment::CancelCloseOnMaxOpen(FileRequest* request) {
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 50, "req=%p finst=%p file=%p cancel close segment=%p\n",
             P(request), P(request->finst), P(file), P(this));
  if (LogWriteContext != nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1015, "ClosedOnMaxOpen canceled WriteBlockID=%u\n",
                   LogWriteContext->WriteBlockID);
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  DecSegmentActiveRequestCount(request, this);
  m_OptimizeFromClose = 0;
  ResumePendingOptimize(request);
  ClosedOnMaxOpen = 0;
  CloseRequest = nullptr;
  TRQ_ACTION_END("ProceedCloseFile", LOGFS, request->ActionId, request,
                 "finished CloseFile on max open, active IO");
  request->finst->StopInternalIO(true);
  return 1;
}

// The common end of a close, with or without a header write. An ordinary close hands the request
// to the compressed file and returns its result; an open-limit close releases this segment
// instead.
int FileSegment::EndCloseFile(FileRequest* request) {
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 200, "qqq=5\n");
  // Without this reset, a later close that arrives with IODone at 1 would be taken for the end of
  // a header write.
  m_OptimizeFromClose = 0;
  ResumePendingOptimize(request);
  CloseRequest = nullptr;
  CompressFile* owner = file;
  if (ClosedOnMaxOpen != 1) {
    TRQ_ACTION_END("ProceedCloseFile", LOGFS, request->ActionId, request,
                   "finished CloseFile file=%p", P(owner));
    return owner->SegmentCloseFileDone(request);
  }
  // Taken into a local, like owner, before ReleaseSegment: after that call no member of this
  // segment may be touched.
  FInstance* finst = request->finst;
  TRQ_MSG_IN("ProceedCloseFile", LOGFS, 50, SegmentPoint<" ActiveAccessCount=%u\n">(request, this),
             ActiveAccessCount);
  TRQ_ACTION_END("ProceedCloseFile", LOGFS, request->ActionId, request, "Close on max open");
  owner->ReleaseSegment(this);
  if (finst != nullptr) finst->StopInternalIO(true);
  return 1;
}

// ---------------------------------------------------------------------------
// Block closing

void FileSegment::CloseBlock(u32 blockId, bool fromOptimizer) {
  // Marks the block complete and files it by what it holds: an empty block goes to the free list,
  // a block with logs closed by a writer goes to the partial blocks, and one closed by the
  // optimizer may become a candidate for its complete list.
  BlockInfoStruct& info = LogList.GetBlock(blockId);
  TRQ_MSG(LOGFS, 200, "BlockID=%u blockIsCompleted=%d\n", blockId,
          static_cast<int>(info.Complete()));
  info.SetComplete(1);
  const bool empty = LogList.IsBlockEmpty(blockId);
  if (!fromOptimizer) {
    // With nothing buffered and no flush running, the index on storage
    // already covers every log of the block.
    if (IndexDataPos == 0 && secondaryIndexDataList.empty() && FlushIndexActive == 0)
      info.SetIndexed(1);
    if (!empty) InsertPartialBlock(blockId, LogList.GetBlock(blockId));
  }
  if (empty) {
    ErasePartialBlock(blockId);
    TRQ_MSG(LOGFS, 100, "add to NotIndexedFreeBlockList - file=%p segment=%p BlockID=%u\n", P(file),
            P(this), blockId);
    NotIndexedFreeBlockListInsert(blockId);
    const u32 unused = LogList.GetBlock(blockId).UnusedLogs();
    // The block's unused logs leave the segment's total together with the block. The total stops
    // at 0: 10 less 4 gives 6, but 3 less 4 gives 0 instead of wrapping to a huge unsigned count.
    UnusedLog = UnusedLog > unused ? UnusedLog - unused : 0;
    FileReadCache.freeBlock(this, blockId);
  }
  if (fromOptimizer) {
    const BlockInfoStruct& b = LogList.GetBlock(blockId);
    // A block with a LogCount of 0 still counts as holding logs while its end position array has
    // entries.
    const bool holdsLogs = b.LogCount() != 0 || b.EndPosArraySize() != 0;
    if (b.Indexed() != 0 && holdsLogs && b.UnusedLogs() == 0 && b.Transparent() == 0)
      pushOptimizeCompleteCandidate(blockId);
  }
  // The write context lets go of the closed block, so that no later log is appended to it.
  if (LogWriteContext != nullptr && LogWriteContext->WriteBlockID == blockId) {
    LogWriteContext->WriteBlockID = kNone;
    LogWriteContext->WriteBlockPos = 0;
  }
}

WriteContext* FileSegment::CloseCurrentBlock(bool reallocate) {
  // Returns null without a write context, and the context unchanged when it has no block.
  // Otherwise the context is reallocated or freed, so callers must go on with the returned pointer
  // and not with one they held before.
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p\n", P(file), P(this));
  if (LogWriteContext == nullptr) return nullptr;
  if (LogWriteContext->WriteBlockID == kNone) return LogWriteContext;
  // Copied first, because CloseBlock sets the context's WriteBlockID to kNone.
  const u32 block = LogWriteContext->WriteBlockID;
  // Comes before CloseBlock, which puts an empty block on the free list: the block must not stand
  // as allocated and free at once.
  FreeAllocatedBlock(block);
  TRQ_MSG(LOGFS, 100, "BlockComplete - file=%p BlockID=%u\n", P(file), block);
  CloseBlock(block, false);
  TRQ_MSG(LOGFS, 200, "file=%p segment=%p LogWriteContext->WriteBlockID=%u LastWriteBlockID=%u\n",
          P(file), P(this), LogWriteContext->WriteBlockID, LastWriteBlockID);
  LastWriteBlockID = kNone;
  LastWriteBlockLoaded = 0;
  if (reallocate) {
    ReallocateContext();
  } else {
    FreeWriteContext();
  }
  return LogWriteContext;
}
