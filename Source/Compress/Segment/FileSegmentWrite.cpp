// The segment's write entries: a write or set-end-of-file recorded among the
// active writes, the single owner of the compression stage with its queue of
// waiting requests, and the answer of a finished write for a whole chain.
//
// This engine has no compression stage: a write or set-end-of-file that owns
// the stage has nowhere to go, so it is answered as failed at once (message
// 1018) and the stage is handed on; its range leaves the active writes.
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "SysUtils/SysClock.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The largest i64, so a search by range end, such as upper_bound(pos), still meets a
// set-end-of-file when no write ends after pos.
constexpr i64 kSetEndOfFileKey = 0x7FFFFFFFFFFFFFFF;
constexpr u32 kAllocatedWarningGapMs = 15000;

// The last "AllocateListTooBig" warning, shared by all segments; set on first use.
struct AllocatedWarning {
  bool set = false;
  // Millisecond tick of the last warning; it means nothing until set is true.
  u32 at = 0;
};
AllocatedWarning gAllocatedWarning;

// kPrefixDummyToCreate is a marker and not a request, so it must not be dereferenced. It counts as
// no prefix, just as null does.
bool HasPrefix(const FileRequest* req) {
  return req->PrefixDummyRequest != nullptr &&
         req->PrefixDummyRequest != FileRequest::kPrefixDummyToCreate;
}

// The requests queued for the write stage.
u32 QueuedCount(const FileRequest* first) {
  u32 count = 0;
  for (const FileRequest* r = first; r != nullptr; r = r->NextChainedRequest) ++count;
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

int FileSegment::WriteFile(FileRequest* request, i64 pos, u32 len, const u8* data) {
  CompressFile* owner = file;
  // The unsigned comparison also refuses negative positions: -1 becomes 18446744073709551615. A
  // position equal to the limit passes. The method returns 1 for a refused or queued request and 0
  // for one that got the stage at once.
  if (static_cast<u64>(pos) > static_cast<u64>(gCfgParams.MaxFileSizeBytes())) {
    request->SetStatus(3);
    if (request->finst != nullptr) request->finst->SetStatus(request->GetStatus());
    owner->SegmentWriteFileDone(request, 0, 0);
    return 1;
  }
  request->Operation = OP_Write;
  request->IOPos = pos;
  AccessMark = 1;
  request->AllocIOData(len, 16);
  // The bytes are copied because the request may wait in the queue, where it must not depend on
  // the caller's buffer.
  for (u32 i = 0; i < len; ++i) request->IOData[i] = data[i];
  request->IODoneLen = 0;
  request->IODone = 0;
  request->TaskDone = 0;
  request->TaskOutputLen = 0;
  request->TaskResult = 0;
  // The key is the end of the range and the value holds its start: pos 4096 with len 512 is stored
  // under 4608. Recording it before the stage is asked for makes waiting writes count as in flight
  // too.
  ActiveWrites.insert({pos + static_cast<i64>(len), LogIndexStruct{pos, len}});
  AllocWriteContext();
  CheckOptimizeRewriteBucketCancel();
  TRQ_ACTION_START("WriteFile", LOGFS, request->ActionId, request, "WriteFile pos=%lld len=%u",
                   static_cast<long long>(pos), len);
  if (IsPendingWrite(request) != 0) return 1;
  ProceedWriteFile(request);
  return 0;
}

// Takes the same path as WriteFile but without data. It returns 1 in every case; the outcome is
// told by SegmentSetEndOfFileDone.
int FileSegment::SetEndOfFile(FileRequest* request, i64 pos) {
  CompressFile* owner = file;
  if (gCfgParams.IsBeyondMaxFileSize(pos)) {
    request->SetStatus(3);
    if (request->finst != nullptr) request->finst->SetStatus(request->GetStatus());
    owner->SegmentSetEndOfFileDone(request, 0);
    return 1;
  }
  request->Operation = OP_SetEndOfFile;
  request->IOPos = pos;
  // Length 0 is what marks the request as a set-end-of-file for EraseActiveWrite.
  request->IOLen = 0;
  request->IOData = nullptr;
  request->IODataHeaderLen = 0;
  request->IODoneLen = 0;
  request->TaskResult = 0;
  AccessMark = 1;
  // Keyed after every write range.
  ActiveWrites.insert({kSetEndOfFileKey,
                       LogIndexStruct{pos, 0xFFFFFFFFu - static_cast<u32>(static_cast<u64>(pos))}});
  AllocWriteContext();
  CancelAndClearOptimizeRewriteBucketUperbound(pos);
  TRQ_ACTION_START("SetEndOfFile", LOGFS, request->ActionId, request, "SetEndOfFile pos=%lld",
                   static_cast<long long>(pos));
  if (IsPendingWrite(request) != 0) return 1;
  ProceedWriteFile(request);
  return 1;
}

// The request must already own the stage: either IsPendingWrite answered 0, or ResumePendingWrite
// set m_bWritePending before dispatching it.
int FileSegment::ProceedWriteFile(FileRequest* request) {
  // Each owner hands the stage to the next waiting request: queued, so that a
  // long queue keeps a flat stack.
  static SegmentStepQueue steps(
      OP_Write,
      [](FileSegment* segment, FileRequest* r) {
        segment->FailWithoutCompressionStage(r);
        return 1;
      },
      OP_SetEndOfFile);
  return steps.Run(this, request);
}

void FileSegment::FailWithoutCompressionStage(FileRequest* request) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1018,
                 "WriteFile - no compression stage in this engine (op=%d pos=%lld len=%u)\n",
                 static_cast<int>(request->Operation), static_cast<long long>(request->IOPos),
                 request->IOLen);
  request->PrintInfo(LOGFS, LOG_ERROR, "\t");
  // Done before the answer, while IOPos and IOLen still are the values under which the range is
  // looked up.
  EraseActiveWrite(request);
  // The answer may end the request; the stage is handed on with the segment
  // it was taken from.
  FileSegment* self = this;
  CompressFile* owner = file;
  // Keeps the request alive past its answer, because ResumePendingWrite still traces and logs it.
  request->AddRef();
  TriggerWriteFileDone(request, 0);
  // The answer may leave the file with another segment or none. The check uses only the saved
  // pointers, and members are touched only if this segment is still the current one.
  if (owner->segment == self) ResumePendingWrite(request);
  request->Release();
}

// Removes one matching entry, or nothing if there is none. A write at 100 with length 50 is
// searched from key 150 upwards until start and length agree. For a set-end only the start is
// compared, since its recorded length is derived from the position: 4096 gives 4294963199, while
// IOLen is 0.
void FileSegment::EraseActiveWrite(const FileRequest* request) {
  const i64 key =
      request->IOLen == 0 ? kSetEndOfFileKey : request->IOPos + static_cast<i64>(request->IOLen);
  for (auto it = ActiveWrites.lower_bound(key); it != ActiveWrites.end(); ++it) {
    if (it->second.Pos == request->IOPos &&
        (request->IOLen == 0 || it->second.Len == request->IOLen)) {
      ActiveWrites.erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The compression stage's owner and queue

int FileSegment::IsPendingWrite(FileRequest* request) {
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" PendingCompressList-size=%u "
                       "WritePending=%d OptimizePending=%d\n">(request, this),
          QueuedCount(PendingCompressList.First), static_cast<int>(m_bWritePending),
          static_cast<int>(m_bOptimizePending));
  // The links are reset for every request, queued or not. NextChainedRequest doubles as the queue
  // link, so a stale value would tie foreign requests to the end of the queue.
  request->ChainContinues = 0;
  request->TaskInputBuffer = nullptr;
  request->PrefixDummyRequest = nullptr;
  request->ParentRequest = nullptr;
  request->NextChainedRequest = nullptr;
  request->PrefixDummyFailed = 0;
  request->WaitedForWrite = 0;
  // Writes and the optimizer share one stage. If neither holds it, the caller owns it from here on
  // and must see that ResumePendingWrite is called in the end.
  if (m_bWritePending != 1 && m_bOptimizePending != 1) {
    m_bWritePending = 1;
    return 0;
  }
  // The first waiter takes one reference, those behind it two. WaitedForWrite records which case
  // applies, so that ResumePendingWrite gives back the right number.
  if (PendingCompressList.First != nullptr) {
    ++gCounters.QueuedWrites;
    request->AddRef();
    request->WaitedForWrite = 1;
  }
  request->AddRef();
  if (PendingCompressList.Last != nullptr)
    PendingCompressList.Last->NextChainedRequest = request;
  else
    PendingCompressList.First = request;
  PendingCompressList.Last = request;
  return 1;
}

// Gives up the stage and hands it to the first waiting request that is still usable. The request
// passed in serves only for tracing and logging.
void FileSegment::ResumePendingWrite(FileRequest* request) {
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" PendingCompressList-size=%u "
                       "WritePending=%u OptimizePending=%u\n">(request, this),
          QueuedCount(PendingCompressList.First), static_cast<u32>(m_bWritePending),
          static_cast<u32>(m_bOptimizePending));
  const u32 now = gSystemClock.m_CurrentMsec;
  // The first call just starts the clock, so no warning can appear within the first 15 seconds
  // after it.
  if (!gAllocatedWarning.set) {
    gAllocatedWarning.set = true;
    gAllocatedWarning.at = now;
  }
  // The comparison with at guards the unsigned subtraction: at 1000 and now 900 would give a gap
  // of 4294967196 and a warning at once.
  if (AllocatedDataBlocksList.Size() > 3ull * GetMaxNotIndexBlockFlush() &&
      now >= gAllocatedWarning.at && now - gAllocatedWarning.at > kAllocatedWarningGapMs) {
    gAllocatedWarning.at = now;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "AllocateListTooBig (size=%llu)\n",
                   static_cast<unsigned long long>(AllocatedDataBlocksList.Size()));
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  m_bWritePending = 0;
  // While the optimizer holds the stage the queue is left untouched, and a later call serves it.
  if (m_bOptimizePending == 1) return;
  while (PendingCompressList.First != nullptr) {
    FileRequest* next = PendingCompressList.First;
    // The request is unlinked completely before its dispatch, which may use the link again or
    // append to the queue. Last has to be cleared along with First, or IsPendingWrite would append
    // to a request that has already left.
    PendingCompressList.First = next->NextChainedRequest;
    if (PendingCompressList.First == nullptr) PendingCompressList.Last = nullptr;
    next->NextChainedRequest = nullptr;
    const bool failed = next->PrefixDummyFailed != 0;
    // A request queued behind others holds a second reference for its wait;
    // the wait ends here, so both go back.
    const bool waited = next->WaitedForWrite != 0;
    next->WaitedForWrite = 0;
    // Marked requests are dropped without dispatch. With A marked and B and C behind it, A is
    // released, B gets the stage and C stays queued for the next call.
    if (!failed) {
      // The queue's references are given back only after the dispatch: they
      // may be the request's last ones.
      m_bWritePending = 1;
      CompressFile* owner = file;
      owner->ProceedOperation(next);
      if (waited) next->Release();
      next->Release();
      return;
    }
    if (waited) next->Release();
    next->Release();
  }
}

void FileSegment::SetSendWriteSequences(FileRequest* request) {
  OperationSetSendWriteSequence number(this);
  request->OperateOnChainedRequests(&number);
}

// Answers the request through the file, according to its operation, and then copies the reply to
// the others in its chain. Only the value 1 counts as success.
void FileSegment::TriggerWriteFileDone(FileRequest* request, int succeeded) {
  TRQ_MSG(LOGFS, 100, SegmentPoint<" succeeded=%d chained=%d\n">(request, this), succeeded,
          static_cast<int>(request->ChainContinues));
  // The answer may give back the last other reference, yet the request is read until the end of
  // this method.
  request->AddRef();
  FInstance* finst = request->finst;
  if (finst != nullptr) finst->StartInternalIO(true);
  CompressFile* owner = file;
  int success = succeeded == 1 ? 1 : 0;
  FileRequest* prefix = HasPrefix(request) ? request->PrefixDummyRequest : nullptr;
  // A failed prefix overrules a successful write, and its status becomes that of the request.
  if (prefix != nullptr && prefix->IOSucceed == 0) {
    TRQ_MSG(LOGFS, 50, "PrefixDummyRequest->IOSucceed=FALSE req=%p dummy=%p\n", P(request),
            P(prefix));
    success = 0;
    request->SetStatus(prefix->GetStatus());
  }
  const u32 length = succeeded == 1 ? request->IOLen : 0;
  // The chain is gathered before the answer, which may end requests.
  std::list<FileRequest*> chain;
  // With ChainContinues at 1 the list stays empty, and only the request itself is answered.
  if (request->ChainContinues != 1) {
    OperationAddToList gather(&chain);
    request->OperateOnChainedRequests(&gather);
  }
  // Keeps the others alive until their replies are filled in; the loop below gives these
  // references back. The request itself is already held.
  for (FileRequest* other : chain)
    if (other != request) other->AddRef();
  switch (request->Operation) {
    case OP_Write:
      TRQ_ACTION_END("TriggerWriteFileDone", LOGFS, request->ActionId, request,
                     "finished WriteFile succeeded=%d", success);
      owner->SegmentWriteFileDone(request, success, length);
      break;
    case OP_SetEndOfFile:
      TRQ_ACTION_END("TriggerWriteFileDone", LOGFS, request->ActionId, request,
                     "finished SetEndOfFile succeeded=%d", success);
      owner->SegmentSetEndOfFileDone(request, success);
      break;
    case OP_Optimize:
      // An optimize gets no answer here. It goes on with its next step if it has no prefix or if
      // the prefix carries the mark.
      if (prefix == nullptr || prefix->PrefixDummyFailed != 0) {
        ProceedOptimizeFile(request);
      }
      break;
    default:
      break;
  }
  if (prefix != nullptr) {
    // The link is cleared before the reference behind it is given back, so the request never
    // points to a prefix that may be gone.
    request->PrefixDummyRequest = nullptr;
    prefix->Release();
  }
  for (FileRequest* other : chain) {
    if (other == request) continue;
    TRQ_MSG(LOGFS, 200, "req=%p\n", P(other));
    if (other->PrefixDummyFailed == 0) {
      other->IODone = 1;
      other->TaskDone = 1;
      other->IODoneLen = 0;
      owner->LastFileSize = owner->m_FileSize;
      other->UpdateReplyFieldsFrom(request);
      if (other->ParentRequest != nullptr && other->finst != nullptr)
        other->finst->StopInternalIO(true);
    }
    other->Release();
  }
  // Whatever its name says, the mark is set after success too. A request that bears it gets no
  // reply in the loop above and is not dispatched by ResumePendingWrite.
  request->PrefixDummyFailed = 1;
  if (finst != nullptr) finst->StopInternalIO(true);
  request->Release();
}
