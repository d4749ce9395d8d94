// The segment's read road: a plain range resolved to logs, gaps answered with
// zeros, log bytes copied out of decompressed blocks of the read cache, a
// missing block read from the container and inflated (task 4) once for every
// read that waits on it, and the reply to the server.
#include <cstring>
#include <deque>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/CodecTracePoints.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/PaddingChunkWalker.h"
#include "Compress/Format/PaddingHeader.h"
#include "Compress/Segment/ReportBlockMetadata.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr u32 kReadInputBufferSize = 0x20000;
constexpr u32 kPage = PagePool::kPageDataBytes;

void PrintRequest(const FileRequest* req) {
  if (req != nullptr) req->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

// Read steps that arrived while a read step was running (a block read or a
// task that completed inside its call, a cache callback). Engine wide, as the
// engine has one thread: the outermost step drains them in arrival order, so
// the blocks of one read never nest one stack frame each. Each queued request
// holds one reference. A waiter proceeded by its reader's
// ProceedPendingBlockReadFile (InPendingResume set) is not queued: its step
// runs at once, inside the reader's bracket.
struct ReadStepQueue {
  bool active = false;
  std::deque<FileRequest*> waiting;
};
ReadStepQueue gReadSteps;

void RemoveFromList(std::list<FileRequest*>& list, const FileRequest* req) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == req) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry

int FileSegment::ReadFile(FileRequest* req, i64 pos, u32 len) {
  // Nothing lies before the file's start: such a read is refused as a write
  // there is.
  if (pos < 0 || gCfgParams.IsBeyondMaxFileSize(pos)) {
    req->SetStatus(3);
    if (req->finst != nullptr) req->finst->SetStatus(req->GetStatus());
    file->SegmentReadFileDone(req, 0, nullptr, 0);
    return 1;
  }
  req->Operation = OP_Read;
  req->IOPos = pos;
  if (req->IOData != nullptr) req->ReleaseIOData();
  req->AllocIOData(len, 0);
  // The road writes every byte up to IODoneLen; FinishRead zeroes the rest.
  req->IODoneLen = 0;
  req->IODone = 0;
  req->TaskDone = 0;
  req->TaskOutputLen = 0;
  AccessMark = 1;
  TRQ_ACTION_START("ReadFile", LOGFS, req->ActionId, req, "ReadFile pos=%lld len=%u",
                   static_cast<long long>(pos), len);
  return ProceedReadFile(req);
}

// ---------------------------------------------------------------------------
// Re-entry: a flat stack however many blocks one read needs

int FileSegment::ProceedReadFile(FileRequest* req) {
  if (gReadSteps.active) {
    if (req->InPendingResume != 0) return StepReadFile(req);
    req->AddRef();
    gReadSteps.waiting.push_back(req);
    return 1;
  }
  gReadSteps.active = true;
  // Nothing of this segment is used after the step: its last request may have
  // ended with it.
  int result = StepReadFile(req);
  while (!gReadSteps.waiting.empty()) {
    FileRequest* next = gReadSteps.waiting.front();
    gReadSteps.waiting.pop_front();
    CompressFile* owner = next->finst != nullptr ? next->finst->m_pFile : nullptr;
    if (owner != nullptr) {
      if (owner->segment != nullptr && next->Operation == OP_Read)
        result = owner->segment->StepReadFile(next);
      else
        result = owner->ProceedOperation(next);  // without a segment a read is failed there
    } else if (next->Operation == OP_Read && next->Server != nullptr) {
      // The file went away while the step waited: the read still gets its answer.
      next->Server->HandleReadFileDone(next, 0, nullptr, 0);
    }
    next->Release();
  }
  gReadSteps.active = false;
  return result;
}

// ---------------------------------------------------------------------------
// Endings

void FileSegment::DropReadLookup(FileRequest* req) {
  req->ReleaseFindLogMap();
  RemoveFromList(ActiveReadList, req);
}

int FileSegment::ReplyReadFailed(FileRequest* req, ReadOutcome outcome) {
  req->Operation = OP_None;
  if (req->OriginalOperation == OP_Optimize) {
    req->Operation = OP_Optimize;
    req->IODone = 1;
    return ProceedOptimizeFile(req);
  }
  switch (outcome) {
    case kReadFailed:
      TRQ_ACTION_END("ProceedReadFile", LOGFS, req->ActionId, req, "read failed");
      break;
    case kUncompressError:
      TRQ_ACTION_END("ProceedReadFile", LOGFS, req->ActionId, req, "uncompress error");
      break;
    case kCacheAllocationFailed:
      TRQ_ACTION_END("ProceedReadFile", LOGFS, req->ActionId, req, "cache allocation failed");
      break;
    case kConnectionClosed:
      TRQ_ACTION_END("ProceedReadFile", LOGFS, req->ActionId, req, "connection closed");
      break;
  }
  file->SegmentReadFileDone(req, 0, nullptr, 0);
  return 1;
}

int FileSegment::FailReadBlock(FileRequest* req, bool status3, bool evict, ReadOutcome outcome) {
  if (status3) req->SetStatus(3);
  req->IOSucceed = 0;
  if (evict) FileReadCache.freeBlock(this, req->TaskInputBlockID);
  req->TaskInputBuffer = nullptr;
  DropReadLookup(req);
  ProceedPendingBlockReadFile(req, 0);
  return ReplyReadFailed(req, outcome);
}

int FileSegment::FailReadLookup(FileRequest* req) {
  req->SetStatus(3);
  if (req->finst != nullptr && req->finst->GetStatus() == 0)
    req->finst->SetStatus(req->GetStatus());
  DropReadLookup(req);
  return ReplyReadFailed(req, kReadFailed);
}

int FileSegment::FinishRead(FileRequest* req) {
  // A short reply never carries stale memory past its length.
  if (req->IOData != nullptr && req->IODoneLen < req->IOLen)
    std::memset(req->IOData + req->IODoneLen, 0, req->IOLen - req->IODoneLen);
  req->Operation = OP_None;
  DropReadLookup(req);
  if (req->OriginalOperation == OP_Optimize) {
    req->Operation = OP_Optimize;
    req->IODone = 1;
    req->IOSucceed = 1;
    return ProceedOptimizeFile(req);
  }
  file->SetFileAccessTime(gSystemClock.CurrentFileTime + file->OpenTimeStamp);
  const bool serverAsks = false;  // no server of this engine asks for it
  if (gCfgParams.OptimizeOnRead != 0 &&
      (serverAsks || ((gCfgParams.OptimizeOnRead & 1) != 0 && gCfgParams.OptimizeOnReadAll == 1)) &&
      FirstTransparentBlockID != 0xFFFFFFFF && OptimizeActive == 0 && FlushIndexActive == 0 &&
      file->header.DVInProgress() != 1 && req->finst != nullptr && !req->finst->ReadOnlyOpen())
    OptimizeFile(req);
  TRQ_ACTION_END("ProceedReadFile", LOGFS, req->ActionId, req, "read succeeded");
  file->SegmentReadFileDone(req, 1, req->IOData, req->IODoneLen);
  return 1;
}

// ---------------------------------------------------------------------------
// One step of the read

int FileSegment::StepReadFile(FileRequest* req) {
  TRQ_SCOPE_IN("ProceedReadFile", LOGFS, 1);
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 100,
             SegmentPoint<" DiskFileSize=%llu FileSize=%llu\n">(req, this),
             static_cast<unsigned long long>(file->DiskFileSize),
             static_cast<unsigned long long>(file->m_FileSize));
  int result = 1;
  if (EnterReadStep(req, &result) == ReadLoop::kStop) return result;

  file->FirstAccessPending = 0;
  for (;;) {
    switch (NextReadStage(req)) {
      case ReadStage::kFinish:
        return FinishRead(req);
      case ReadStage::kLookUp:
        LookUpReadRange(req);
        break;
      case ReadStage::kBlockReadDone:
        if (ReadBlockDone(req, &result) == ReadLoop::kStop) return result;
        break;
      case ReadStage::kGapToEnd:
        ZeroReadToEnd(req);
        return FinishRead(req);
      case ReadStage::kFrontLog:
        if (ServeFrontLog(req, &result) == ReadLoop::kStop) return result;
        break;
    }
  }
}

// Before the loop: an index not loaded yet is loaded first (the load proceeds
// the read again when it ends), and a read on a closed connection, a stopped
// segment or a swap file is failed while the index is not loaded.
FileSegment::ReadLoop FileSegment::EnterReadStep(FileRequest* req, int* result) {
  const bool closed = req->IsServerConnectionClosed() != 0;
  if (!closed && bStopOptimizeOnError == 0 && file->SwapDetected == 0 && IndexLoaded == 0) {
    if (file->header.DVInProgress() == 1 && DVInPlaceState == 0 && IndexMaxBlockID == 0) {
      DVInPlaceReadIndex(req);
    } else {
      *result = ReadIndexFile(req);
      return ReadLoop::kStop;
    }
  }
  if (req->IsServerConnectionClosed() || bStopOptimizeOnError != 0 || file->SwapDetected != 0) {
    FInstance* finst = req->finst;
    if (finst != nullptr && finst->GetStatus() == 0) {
      if (req->GetStatus() == 0) req->SetStatus(3);
      finst->SetStatus(req->GetStatus());
    }
    if (req->GetStatus() == 0 && finst != nullptr) req->SetStatus(finst->GetStatus());
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "Read failed: IOSucceed=%d ServerConnectionClosed=%d bStopOptimizeOnError=%d "
                   "Status=0x%x\n",
                   req->IOSucceed, req->IsServerConnectionClosed(), bStopOptimizeOnError,
                   req->GetStatus());
    if (IndexLoaded == 0) {
      DropReadLookup(req);
      *result = ReplyReadFailed(req, kConnectionClosed);
      return ReadLoop::kStop;
    }
  }
  return ReadLoop::kGoOn;
}

// What the read needs next, from its progress, its lookup and its flags. The
// check of a cancelled optimize rewrite also marks the read for a restart.
FileSegment::ReadStage FileSegment::NextReadStage(FileRequest* req) {
  if (req->IODoneLen >= req->IOLen) return ReadStage::kFinish;
  if (req->FindLogMap == nullptr) return ReadStage::kLookUp;
  if (req->IODone == 1) return ReadStage::kBlockReadDone;
  const i64 current = req->IOPos + static_cast<i64>(req->IODoneLen);
  if (current >= file->m_FileSize) return ReadStage::kFinish;
  if (IsReadOptimizeRewriteBucketCancel(req) != 0) return ReadStage::kFinish;
  if (req->FindLogMap->empty()) return ReadStage::kGapToEnd;
  return ReadStage::kFrontLog;
}

// The logs of the range not answered yet; a read with logs joins
// ActiveReadList.
void FileSegment::LookUpReadRange(FileRequest* req) {
  req->FindLogMap = new FindLogMapType;
  LogList.FindLogRange(req->IOPos + static_cast<i64>(req->IODoneLen),
                       req->IOPos + static_cast<i64>(req->IOLen), *req->FindLogMap);
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"FindRange ",
                               " IOPos=%lld IODoneLen=%u IOLen=%u "
                               "FindLogMap-size=%lu\n">(req, this),
             static_cast<long long>(req->IOPos), req->IODoneLen, req->IOLen,
             static_cast<unsigned long>(req->FindLogMap->size()));
  if (!req->FindLogMap->empty()) ActiveReadList.push_back(req);
}

// No log is left: the rest of the range is a gap, answered with zeros.
void FileSegment::ZeroReadToEnd(FileRequest* req) {
  const u32 room = req->IOLen - req->IODoneLen;
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 100,
             SegmentPointAfter<"Log-Gap ",
                               " LogBlockID=%u "
                               "LogBlockPos=%u GapLen=%lld\n">(req, this),
             0u, 0u, static_cast<long long>(room));
  std::memset(req->IOData + req->IODoneLen, 0, room);
  req->IODoneLen = req->IOLen;
}

// The lookup's first log: skipped when already answered, the gap before it
// zeroed, its bytes copied from the cached block, else its block read (or
// waited for behind the read that runs).
FileSegment::ReadLoop FileSegment::ServeFrontLog(FileRequest* req, int* result) {
  FindLogMapType& logs = *req->FindLogMap;
  const FindLogInfoStruct log = logs.begin()->second;
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"FindRange ",
                               " key=%lld BlockID=%u BlockPos=%u Log-Pos=%llu "
                               "Log-Len=%u m_FindLogMap-size=%lu\n">(req, this),
             static_cast<long long>(logs.begin()->first), log.BlockID, log.BlockPos,
             static_cast<unsigned long long>(log.Pos), log.Len,
             static_cast<unsigned long>(logs.size()));
  const i64 current = req->IOPos + static_cast<i64>(req->IODoneLen);
  if (log.Pos + static_cast<i64>(log.Len) <= current) {
    // Already answered (the lookup started before this position).
    logs.erase(logs.begin());
    return ReadLoop::kGoOn;
  }
  if (log.Pos > current) {
    ZeroGapBeforeLog(req, log, current);
    if (req->IODoneLen >= req->IOLen) {
      *result = FinishRead(req);
      return ReadLoop::kStop;
    }
  }
  switch (CopyLogFromCache(req, log)) {
    case CacheCopy::kCopied:
      logs.erase(logs.begin());
      return ReadLoop::kGoOn;
    case CacheCopy::kShortCopy:
      *result = FailReadLookup(req);
      return ReadLoop::kStop;
    case CacheCopy::kNotCached:
      break;
  }
  *result = ReadLogBlock(req, log);
  return ReadLoop::kStop;
}

void FileSegment::ZeroGapBeforeLog(FileRequest* req, const FindLogInfoStruct& log, i64 current) {
  const u32 room = req->IOLen - req->IODoneLen;
  const i64 gap64 = log.Pos - current;
  const u32 gap = gap64 < static_cast<i64>(room) ? static_cast<u32>(gap64) : room;
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"Log-Gap ",
                               " LogBlockID=%u "
                               "LogBlockPos=%u GapLen=%lld\n">(req, this),
             log.BlockID, log.BlockPos, static_cast<long long>(gap));
  std::memset(req->IOData + req->IODoneLen, 0, gap);
  req->IODoneLen += gap;
}

// The log's bytes from its cached block. The block must hold every byte asked
// of it: a cached block shorter than that is read again rather than copied
// from. A copy short of what the block holds is damage (message 1031).
FileSegment::CacheCopy FileSegment::CopyLogFromCache(FileRequest* req,
                                                     const FindLogInfoStruct& log) {
  const i64 at = req->IOPos + static_cast<i64>(req->IODoneLen);
  const u32 left = req->IOLen - req->IODoneLen;
  const i64 inLog64 = log.Pos + static_cast<i64>(log.Len) - at;
  const u32 want = inLog64 < static_cast<i64>(left) ? static_cast<u32>(inLog64) : left;
  const u32 needEnd = log.BlockPos + static_cast<u32>(at - log.Pos) + want;
  const PagePool::Page* page = FileReadCache.getBlock(this, log.BlockID, needEnd);
  if (page == nullptr) return CacheCopy::kNotCached;
  const u32 copied =
      CacheLogCopy(req->IOData + req->IODoneLen, at, left, page, log.Pos, log.Len, log.BlockPos);
  if (copied < want) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1031,
                   "ReadFile: short copy from cache BlockID=%u LogPos=%lld LogLen=%u "
                   "BlockPos=%u Copied=%u Wanted=%u\n",
                   log.BlockID, static_cast<long long>(log.Pos), log.Len, log.BlockPos, copied,
                   want);
    PrintRequest(req);
    return CacheCopy::kShortCopy;
  }
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"copy-log ",
                               " ReqPos=%lld ReqLen=%u LogBlockID=%u LogBlockPos=%u "
                               "LogPos=%lld LogLen=%u CopyLen=%u\n">(req, this),
             static_cast<long long>(req->IOPos), req->IOLen, log.BlockID, log.BlockPos,
             static_cast<long long>(log.Pos), log.Len, copied);
  req->IODoneLen += copied;
  return CacheCopy::kCopied;
}

// The log's block is not cached: the read waits behind the block's reader, or
// becomes its reader. A block the log list cannot describe is damage: it fails
// now (message 1032), before any storage or cache is asked.
int FileSegment::ReadLogBlock(FileRequest* req, const FindLogInfoStruct& log) {
  auto pending = PendingBlockRequestListMap.find(log.BlockID);
  if (pending != PendingBlockRequestListMap.end()) {
    pending->second.Waiters.push_back(req);
    TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
               SegmentPointAfter<"pend ", " LogBlockID=%u LogBlockPos=%u\n">(req, this),
               log.BlockID, log.BlockPos);
    return 1;
  }
  const BlockInfoStruct& info = LogList.GetBlock(log.BlockID);
  const u32 blockLength = info.BlockLength();
  const char* damage = nullptr;
  if (blockLength == 0)
    damage = "no length";
  else if (PagePool::pagesFor(blockLength) > Cache::BufferHandler::kMaxPages)
    damage = "too long for the cache";
  else if (static_cast<u64>(log.BlockPos) + log.Len > blockLength)
    damage = "shorter than its log";
  if (damage != nullptr) {
    if (blockLength == 0)
      TRQ_MSG_IN("ProceedReadFile", LOGFS, 50,
                 SegmentPointAfter<"Log-Not-Found ", "\n">(req, this));
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1032,
                   "ReadFile: block %s BlockID=%u BlockLength=%u LogPos=%lld LogLen=%u "
                   "BlockPos=%u\n",
                   damage, log.BlockID, blockLength, static_cast<long long>(log.Pos), log.Len,
                   log.BlockPos);
    PrintRequest(req);
    return FailReadLookup(req);
  }
  req->TaskInputBuffer = nullptr;
  req->AllocTaskInputBuffer(kReadInputBufferSize);
  req->SetTaskOutput(new TaskOutputBufferSimple(0, 0, 0, blockLength));
  req->TaskInputBlockID = log.BlockID;
  req->InPendingResume = 0;
  PendingBlockReadStruct& entry = PendingBlockRequestListMap[log.BlockID];
  entry.Reader = req;
  entry.Waiters.clear();
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"pend-new ",
                               " LogBlockID=%u "
                               "LogBlockPos=%u BlockLen=%u\n">(req, this),
             log.BlockID, log.BlockPos, blockLength);
  if (IsProceedOperationValid(req)) {
    return file->ReadBlock(req, log.BlockID, req->TaskInputBuffer);
  }
  return file->HandleReadFileDone(req, 0, 0);
}

// The request's block read has completed: a failed read ends the read, a read
// block is decoded (unless a restart was asked for), a decoded one is taken
// into the cache. kGoOn when the read loop goes on; otherwise the step ends
// with *result.
FileSegment::ReadLoop FileSegment::ReadBlockDone(FileRequest* req, int* result) {
  if (req->IOSucceed == 0) {
    TRQ_MSG_IN("ProceedReadFile", LOGFS, 50, SegmentPointAfter<"read-failed ", "\n">(req, this));
    *result = FailReadBlock(req, false, false, kReadFailed);
    return ReadLoop::kStop;
  }
  if (req->TaskDone == 0) {
    if (req->RestartRead == 0 && IsProceedOperationValid(req)) {
      *result = DecodeReadBlock(req);
      return ReadLoop::kStop;
    }
    RestartBlockRead(req);
    return ReadLoop::kGoOn;
  }
  return TakeDecodedBlock(req, result);
}

// The read block into cache pages: a transparent block copied as it lies, any
// other inflated by task 4. Messages 1035 (no length), 1033 (no cache pages),
// 1034 (a transparent block past the container's end).
int FileSegment::DecodeReadBlock(FileRequest* req) {
  const u32 blockId = req->TaskInputBlockID;
  const u32 blockLength = req->TaskOutput != nullptr ? req->TaskOutput->bufferLen : 0;
  if (blockLength == 0) {
    // The reader checked the length before it read; a block emptied while it
    // was read is freed, and the freeing marks the restart.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1035, "ReadFile: block without length BlockID=%u\n", blockId);
    PrintRequest(req);
    return FailReadBlock(req, true, false, kReadFailed);
  }
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200, SegmentPointAfter<"pre-AllocBlock ", "\n">(req, this));
  const u8 priority = req->OriginalOperation == OP_Optimize ? 0 : 1;
  const Cache::BlockReadCache::AllocOutcome outcome =
      FileReadCache.tryAllocBlock(&req->CacheHandle, blockLength, this, req, priority);
  if (outcome == Cache::BlockReadCache::kAllocQueued) return 1;
  if (outcome != Cache::BlockReadCache::kAllocGranted) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1033,
                   "ReadFile: no cache pages for BlockID=%u BlockLength=%u (result %d)\n", blockId,
                   blockLength, static_cast<int>(outcome));
    PrintRequest(req);
    return FailReadBlock(req, true, false, kCacheAllocationFailed);
  }
  if (LogList.isBlockInMap(blockId) && LogList.GetBlock(blockId).Transparent() != 0)
    return CopyTransparentBlock(req, blockLength);
  req->TaskOutputLen = 0;
  req->TaskCommand = CCompressBufferThread::kTaskUncompressLogBlock;
  return SendRequestToTask(req);
}

// Plain bytes where they lie: copied into the granted pages, as far as storage
// delivered them, and the read goes on as if a task had decoded them.
int FileSegment::CopyTransparentBlock(FileRequest* req, u32 blockLength) {
  const u32 blockId = req->TaskInputBlockID;
  if (req->IOTransferLen < blockLength) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1034,
                   "ReadFile: transparent block beyond the container BlockID=%u "
                   "BlockLength=%u Read=%u\n",
                   blockId, blockLength, req->IOTransferLen);
    PrintRequest(req);
    FileReadCache.freeUnusedPages(&req->CacheHandle, 0);
    req->CacheHandle.Clear();
    return FailReadBlock(req, true, false, kReadFailed);
  }
  u32 done = 0;
  for (PagePool::Page* p = req->CacheHandle.FirstPage; p != nullptr && done < blockLength;
       p = p->next()) {
    const u32 n = blockLength - done < kPage ? blockLength - done : kPage;
    std::memcpy(p->data(), req->TaskInputBuffer + done, n);
    done += n;
  }
  req->TaskOutputLen = done;
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200,
             SegmentPointAfter<"transparent-log ",
                               " BlockID=%u "
                               "TaskOutBufLen=%u BlockLength=%u\n">(req, this),
             blockId, req->TaskOutputLen, blockLength);
  req->TaskDone = 1;
  return ProceedReadFile(req);
}

// The read block is not decoded (a restart was asked for, or the request is
// no longer valid): the lookup starts again and the waiters go on.
void FileSegment::RestartBlockRead(FileRequest* req) {
  req->RestartRead = 0;
  req->TaskInputBuffer = nullptr;
  DropReadLookup(req);
  req->IODone = 0;
  req->TaskDone = 0;
  ProceedPendingBlockReadFile(req, 1);
}

// Decompressed: the pages become the cached block. A transparent block's
// bytes are plain data as they lie; an inflated one is served only when its
// logs check out, as inflate may decode damage without an error.
FileSegment::ReadLoop FileSegment::TakeDecodedBlock(FileRequest* req, int* result) {
  const u32 blockId = req->TaskInputBlockID;
  const u32 blockLength = req->TaskOutput != nullptr ? req->TaskOutput->bufferLen : 0;
  const bool verify =
      req->TaskOutputLen >= blockLength &&
      !(LogList.isBlockInMap(blockId) && LogList.GetBlock(blockId).Transparent() != 0);
  const bool damaged = verify && !VerifyInflatedBlock(req);
  const bool temporary = req->OriginalOperation == OP_Optimize;
  FileReadCache.setBlock(&req->CacheHandle, blockLength, this, blockId, temporary);
  req->CacheHandle.Clear();
  if (damaged || req->TaskOutputLen < blockLength || !IsProceedOperationValid(req)) {
    TRQ_MSG_IN("ProceedReadFile", LOGFS, 50,
               SegmentPointAfter<"read-inflate-failed ", " req-len=%u done-len=%u\n">(req, this),
               req->IOLen, req->IODoneLen);
    *result = FailReadBlock(req, true, true, kUncompressError);
    return ReadLoop::kStop;
  }
  const bool restart = req->RestartRead == 1;
  if (restart) {
    FileReadCache.freeBlock(this, blockId);
    DropReadLookup(req);
  }
  req->TaskInputBuffer = nullptr;
  req->IODone = 0;
  req->TaskDone = 0;
  ProceedPendingBlockReadFile(req, 1);
  if (restart) req->RestartRead = 0;
  TRQ_MSG_IN("ProceedReadFile", LOGFS, 200, SegmentPointAfter<"cont-read ", "\n">(req, this));
  return ReadLoop::kGoOn;
}

// ---------------------------------------------------------------------------
// The end of a shared block read

void FileSegment::ProceedPendingBlockReadFile(FileRequest* req, int succeed) {
  TRQ_SCOPE(LOGFS, 1);
  TRQ_MSG(LOGFS, 100, SegmentPoint<" BlockID=%u Succeed=%d\n">(req, this), req->TaskInputBlockID,
          succeed);
  if (req->InPendingResume != 0) {
    // Proceeded as a waiter: the entry belongs to its reader.
    req->InPendingResume = 0;
    return;
  }
  auto it = PendingBlockRequestListMap.find(req->TaskInputBlockID);
  if (it == PendingBlockRequestListMap.end() || it->second.Reader != req) return;
  // Erased first: a waiter that misses the cache below becomes the new reader.
  std::list<FileRequest*> waiters;
  waiters.swap(it->second.Waiters);
  it->second.Reader = nullptr;
  PendingBlockRequestListMap.erase(it);
  for (FileRequest* w : waiters) {
    if (w->RestartRead == 1) {
      w->RestartRead = 0;
      w->ReleaseFindLogMap();
      RemoveFromList(ActiveReadList, w);
      w->IODone = 0;
      w->TaskDone = 0;
    }
    if (succeed == 0) {
      w->IOSucceed = 0;
      w->IODone = 1;
    }
    w->AddRef();
    w->InPendingResume = 1;
    CompressFile* owner =
        w->finst != nullptr && w->finst->m_pFile != nullptr ? w->finst->m_pFile : file;
    owner->ProceedOperation(w);
    w->InPendingResume = 0;
    w->Release();
  }
}

// ---------------------------------------------------------------------------
// Task 4: a data block inflated into its cache pages

namespace {

// The stream of another implementation than zlib inflates the whole block
// into the pages in one call; padding is not supported there (message 1021).
// A short result logs message 1019.
void InflateOtherStream(FileRequest* req, const CompressFile* file, vb_z_stream* strm,
                        PagePool::Page* first, u32 wanted, bool padding) {
  if (padding) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1021,
                   "TaskUncompressLogBlock - Padding feature is unsupported for AuxCore mode.\n");
    PrintRequest(req);
    return;
  }
  if (first != nullptr) {
    strm->next_out(reinterpret_cast<u8*>(first));
    const u64 room = PagePool::pagesFor(wanted) * kPage;
    strm->avail_out(static_cast<u32>(room));
    InflatePoints<1>::Before(req, file, strm);
    const int rc = ZlibWrapper::vb_inflate_page(strm, Z_SYNC_FLUSH, wanted);
    InflatePoints<1>::After(req, file, strm, rc);
  }
  req->TaskOutputLen = static_cast<u32>(strm->total_out());
  if (req->TaskOutputLen < wanted) {
    TRQ_DETAIL_IN("TaskUncompressLogBlock", LOGFS, 50,
                  "req=%p strmd.total_out=%u TaskOutBufLen=%u BlockID=%u\n", P(req),
                  req->TaskOutputLen, wanted, req->TaskInputBlockID);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1019,
                   "TaskUncompressLogBlock BlockID=%u strmd.total_in=%u strmd.total_out=%u "
                   "TaskOutput->bufferLen()=%u\n",
                   req->TaskInputBlockID, static_cast<u32>(strm->total_in()), req->TaskOutputLen,
                   wanted);
    PrintRequest(req);
  }
}

// A block without padding: one stream, page after page, until a call does not
// answer Z_OK.
void InflateIntoPages(const FileRequest* req, const CompressFile* file, vb_z_stream* strm,
                      PagePool::Page* first) {
  for (PagePool::Page* p = first; p != nullptr; p = p->next()) {
    strm->next_out(p->data());
    strm->avail_out(kPage);
    InflatePoints<2>::Before(req, file, strm);
    const int rc = ZlibWrapper::vb_inflate(strm, Z_SYNC_FLUSH);
    InflatePoints<2>::After(req, file, strm, rc);
    if (rc != Z_OK) break;
  }
}

// A padded block: one stream over the chunks, inflate never reset between
// them. The walker hands out no chunk past the block's end check.
void InflatePaddedChunks(const FileRequest* req, const CompressFile* file, vb_z_stream* strm,
                         PagePool::Page* first, const u8* block, u32 fbs, u32 wanted) {
  PaddingChunkWalker walker(block, fbs, PaddingHeader::kPaddingBlockLength);
  PagePool::Page* page = first;
  bool firstPass = true;
  u32 inputLeft = 0;
  u32 roomLeft = 0;
  for (;;) {
    if (inputLeft == 0) {
      u32 offset = 0;
      u32 len = 0;
      const bool chunk = walker.Next(&offset, &len);
      if (firstPass)
        TRQ_DETAIL_IN("TaskUncompressLogBlock", LOGFS, 200, "inOffset=%u\n", 1u);
      else
        TRQ_DETAIL_IN("TaskUncompressLogBlock", LOGFS, 200, "inOffset=%u\n",
                      static_cast<u32>(walker.HeaderOffset()));
      if (walker.HeaderRead()) {
        const u32 word = LittleEndian::Get32(block + walker.HeaderOffset());
        TRQ_DETAIL_IN("TaskUncompressLogBlock", LOGFS, 200,
                      "Padding PH magic=%d Padding PH len=%d Padding PH Ok=%d inOffset=%u\n",
                      static_cast<int>(word >> 20),
                      static_cast<int>(word & PaddingHeader::kFieldMask),
                      PaddingHeader::IsValidLen(word & PaddingHeader::kFieldMask) ? 1 : 0,
                      static_cast<u32>(walker.HeaderOffset()));
      }
      if (chunk) {
        TRQ_DETAIL_IN("TaskUncompressLogBlock", LOGFS, 200, "inOffset=%u\n", offset);
        strm->next_in(block + offset);
        strm->avail_in(len);
      } else {
        strm->avail_in(0);
      }
    }
    if (roomLeft == 0) {
      if (!firstPass) {
        page = page->next();
        if (page == nullptr) break;
      }
      strm->next_out(page->data());
      strm->avail_out(kPage);
    }
    firstPass = false;
    InflatePoints<3>::Before(req, file, strm);
    const int rc = ZlibWrapper::vb_inflate(strm, Z_SYNC_FLUSH);
    InflatePoints<3>::After(req, file, strm, rc);
    if (rc != Z_OK) break;
    if (strm->total_out() >= wanted) break;
    inputLeft = strm->avail_in();
    roomLeft = strm->avail_out();
  }
}

}  // namespace

void FileSegment::TaskUncompressLogBlock(FileRequest* req, CompressThrAllocHelper* helper) {
  const u32 fbs = file->header.FileBlockSize();
  const bool padding = PaddingHeader::IsPaddingMode(file->header.BlockLength());
  const u32 wanted = req->TaskOutput != nullptr ? req->TaskOutput->bufferLen : 0;
  PagePool::Page* first = req->CacheHandle.FirstPage;
  const u8* block = req->TaskInputBuffer;
  vb_z_stream* strm = nullptr;
  if (helper != nullptr)
    strm = helper->m_pZlibStrmd != nullptr ? helper->m_pZlibStrmd : helper->m_pOctStrmd;
  // The stream starts after the type byte and ends before the end-of-block
  // check: block size less 5 bytes.
  const bool usable = strm != nullptr && block != nullptr && fbs > 5 && fbs <= kReadInputBufferSize;
  const u32 inputLen = usable ? fbs - 5 : 0;
  TRQ_DETAIL(LOGFS, 100, SegmentPoint<" TaskOutBufLen=%u BlockID=%u\n">(req, this), wanted,
             req->TaskInputBlockID);
  TRQ_DETAIL(LOGFS, 100, "page=%p data=%p\n", P(first), P(block));

  if (usable) {
    ZlibWrapper::vb_inflateReset(strm);
    strm->next_in(block + 1);
    strm->avail_in(inputLen);
    if (strm->kind() != ZLIB_IMPLEM_ZLIB) {
      InflateOtherStream(req, file, strm, first, wanted, padding);
      return;
    }
    if (!padding)
      InflateIntoPages(req, file, strm, first);
    else if (first != nullptr)
      InflatePaddedChunks(req, file, strm, first, block, fbs, wanted);
  }

  const u32 produced = usable ? static_cast<u32>(strm->total_out()) : 0;
  const u32 used = usable ? static_cast<u32>(strm->total_in()) : 0;
  req->TaskOutputLen = produced;
  if (produced < wanted) {
    TRQ_DETAIL(LOGFS, 50, "req=%p strmd.total_out=%u TaskOutBufLen=%u BlockID=%u\n", P(req),
               produced, wanted, req->TaskInputBlockID);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1017,
                   "TaskUncompressLogBlock BlockID=%u strmd.total_in=%u strmd.total_out=%u "
                   "TaskOutput->bufferLen()=%u\n",
                   req->TaskInputBlockID, used, produced, wanted);
    PrintRequest(req);
    if (usable) {
      ReportBlockMetadata report(first, block + 1, inputLen, used, produced, padding);
      report.printLogMessages();
    }
  }
}
