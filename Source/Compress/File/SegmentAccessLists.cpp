// The access lists of idle segments and idle write contexts.
#include "Compress/File/SegmentAccessLists.h"

#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/Counters.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/Optimize.h"
#include "Utils/SysLog.h"
#include "Compress/Request/WriteContext.h"
#include "Utils/trq_sequence/TracePoint.h"

// Idle segments, longest idle at the front. A listed segment has ActiveAccessCount 0,
// LastAccessExist 1 and its own node in LastAccessIter, which allows removal without a search. The
// size is counted by hand, so each insert or erase must adjust it.
SegmentAccessListType SegmentAccessList;
u32 SegmentAccessListSize = 0;
u32 SegmentCount = 0;
// The nodes are segments, but the count, flag and iterator that describe the listing are in the
// segment's LogWriteContext.
SegmentAccessListType WriteContextAccessList;
u32 WriteContextAccessListSize = 0;
u32 WriteContextCount = 0;

// Takes the segment off the idle list before counting the request, so that CloseMaxOpenSegment
// cannot pick a segment in use. An idle listed segment goes from count 0 to 1 and is unlisted.
// With removeOnly nonzero it is unlisted and the count stays 0.
void IncSegmentActiveRequestCount(const FileRequest* request, FileSegment* segment,
                                  int removeOnly) {
  if (segment == nullptr) return;
  TRQ_MSG(LOGFS, 100, "req=%p segment=%p ActiveAccessCount=%u LastAccessExist=%u\n", P(request),
          P(segment), segment->ActiveAccessCount, segment->LastAccessExist);
  if (segment->ActiveAccessCount == 0 && segment->LastAccessExist == 1) {
    SegmentAccessList.erase(segment->LastAccessIter);
    --SegmentAccessListSize;
    segment->LastAccessExist = 0;
  }
  if (removeOnly == 0) ++segment->ActiveAccessCount;
}

// Pairs with a counted IncSegmentActiveRequestCount. With two requests active, the first call
// takes the count from 2 to 1 and changes no list; the second takes it to 0 and appends the
// segment at the end, as the most recently used.
void DecSegmentActiveRequestCount(const FileRequest* request, FileSegment* segment) {
  if (segment == nullptr) return;
  TRQ_MSG(LOGFS, 100, "req=%p segment=%p ActiveAccessCount=%u LastAccessExist=%d\n", P(request),
          P(segment), segment->ActiveAccessCount, static_cast<int>(segment->LastAccessExist));
  // A count already at 0 would wrap and the segment would never be idle again.
  if (segment->ActiveAccessCount == 0) return;
  --segment->ActiveAccessCount;
  if (segment->ActiveAccessCount == 0 && segment->LastAccessExist == 0) {
    segment->LastAccessIter = SegmentAccessList.insert(SegmentAccessList.end(), segment);
    ++SegmentAccessListSize;
    segment->LastAccessExist = 1;
  }
}

// Gives up the last reference and lists the segment in one step. Unlike
// DecSegmentActiveRequestCount it acts just on a count of exactly 1: with 2 the count is left as
// it is.
void AddToSegmentAccessList(FileSegment* segment) {
  if (segment == nullptr) return;
  TRQ_MSG(LOGFS, 100, "segment=%p ActiveAccessCount=%u LastAccessExist=%d\n", P(segment),
          segment->ActiveAccessCount, static_cast<int>(segment->LastAccessExist));
  if (segment->ActiveAccessCount != 1 || segment->LastAccessExist != 0) return;
  segment->ActiveAccessCount = 0;
  segment->LastAccessExist = 1;
  segment->LastAccessIter = SegmentAccessList.insert(SegmentAccessList.end(), segment);
  ++SegmentAccessListSize;
}

// Handles at most one segment per call, the one idle longest. The limit itself is allowed: with
// MaxOpenSegments 100, a SegmentCount of 100 returns at once and 101 goes on to the front segment.
void CloseMaxOpenSegment() {
  TRQ_MSG(LOGFS, 100, "SegmentCount=%u FileLastAccessList=%u\n", SegmentCount,
          SegmentAccessListSize);
  if (SegmentAccessList.empty() || gCfgParams.MaxOpenSegments >= SegmentCount) return;
  const SegmentAccessListType::iterator front = SegmentAccessList.begin();
  FileSegment* segment = *front;
  if (segment->LastAccessExist != 1 || segment->LastAccessIter != front) {
    // The list is out of step with its segment: drop the node so that the next
    // call proceeds; the segment is not closed.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1025,
                   "Segment file lists not sync: Segment->LastAccessIter(%p) != "
                   "SegmentAccessList.begin()(%p) (FileList=%u FileLastAccessList=%u) "
                   "(func=%s line=%d)\n",
                   P(segment->LastAccessExist == 1 ? *segment->LastAccessIter : nullptr),
                   P(segment), SegmentCount, SegmentAccessListSize, __func__, __LINE__);
    TRQ_MSG(LOGFS, 50,
            "Segment File Lists not sync segment=%p segment-count=%u FileLastAccessList-size=%u\n",
            P(segment), SegmentCount, SegmentAccessListSize);
    SegmentAccessList.erase(front);
    --SegmentAccessListSize;
    return;
  }
  CompressFile* file = segment->file;
  TRQ_MSG(LOGFS, 200, "segment=%p file=%p FIL-empty=%d\n", P(segment), P(file),
          file == nullptr ? 1 : static_cast<int>(file->m_FileInstanceList.empty()));
  if (file == nullptr) return;

  // The map key is read from the file's header, so the map entry has to go before the file is
  // deleted. Neither the file nor the segment may be touched after that, hence the immediate
  // return.
  if (gCfgParams.FileIDTracking != 0 && file->OpenCount() == 0) {
    // The idle file stays in memory only under its FileID: forget it whole.
    CompressFileInstance::FileIDMapErase(file->header.FileID(), file, false);
    delete file;
    return;
  }

  // A modified segment is closed through a request, so the loop looks for an instance that is not
  // read-only and whose OpenRequest is still attached to an instance. The first match settles the
  // matter; if there is none, the segment is released below like an unmodified one.
  if (FileOptimizationMode != 0 && segment->FileModified == 1) {
    for (CompressFileInstance* finst : file->m_FileInstanceList) {
      if (finst == nullptr || finst->ReadOnlyOpen()) continue;
      FileRequest* open = finst->OpenRequest;
      if (open == nullptr || open->finst == nullptr) continue;
      TRQ_MSG(LOGFS, 200,
              SegmentPoint<" SegmentCount=%u "
                           "FileLastAccessList-size=%u\n">(open, finst, file, segment),
              SegmentCount, SegmentAccessListSize);
      // With the server connection closed, this request is not used to carry a close, and the
      // segment is released directly.
      if (open->IsServerConnectionClosed()) {
        file->ReleaseSegment(segment);
        return;
      }
      // Closed through the instance's opening request, which stays its
      // OpenRequest; its operation is the close's from now on.
      segment->ClosedOnMaxOpen = 1;
      segment->AccessMark = 0;
      // Both counts are raised before CloseFile, since completions may arrive inside the call that
      // issues them. Counting the request also takes the segment off the idle list, so a further
      // CloseMaxOpenSegment cannot choose it while it is closing; the iterator front is invalid
      // from there on.
      finst->StartInternalIO(true);
      IncSegmentActiveRequestCount(open, segment, 0);
      segment->CloseFile(open);
      return;
    }
    if (gSysLog.GroupLevel(LOGFS) > 254)
      gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "CloseMaxOpenSegment: Segment=%p (func=%s line=%d)\n",
                     P(segment), __func__, __LINE__);
  }
  file->ReleaseSegment(segment);
}

// The write context's counterpart of IncSegmentActiveRequestCount. The segment must have a
// LogWriteContext, as the pointer is used without a test.
void IncWriteContextActiveRequestCount(FileSegment* segment) {
  WriteContext* context = segment->LogWriteContext;
  TRQ_MSG(LOGFS, 100, "segment=%p LogWriteContext=%p ActiveAccessCount=%u LastAccessExist=%d\n",
          P(segment), P(context), context->ActiveAccessCount,
          static_cast<int>(context->LastAccessExist));
  if (context->ActiveAccessCount == 0 && context->LastAccessExist == 1) {
    WriteContextAccessList.erase(context->LastAccessIter);
    --WriteContextAccessListSize;
    context->LastAccessExist = 0;
  }
  ++context->ActiveAccessCount;
}

// Lists the segment once its context's last request ends, at the back, so contexts are closed in
// the order they fell idle. A count already at 0 is left alone, because the unsigned value would
// wrap. The context must still exist here.
void DecWriteContextActiveRequestCount(FileSegment* segment) {
  WriteContext* context = segment->LogWriteContext;
  TRQ_MSG(LOGFS, 100, "segment=%p LogWriteContext=%p ActiveAccessCount=%u LastAccessExist=%d\n",
          P(segment), P(context), context->ActiveAccessCount,
          static_cast<int>(context->LastAccessExist));
  if (context->ActiveAccessCount == 0) return;
  --context->ActiveAccessCount;
  if (context->ActiveAccessCount == 0 && context->LastAccessExist == 0) {
    context->LastAccessIter = WriteContextAccessList.insert(WriteContextAccessList.end(), segment);
    ++WriteContextAccessListSize;
    context->LastAccessExist = 1;
  }
}

void CloseMaxOpenWriteContext() {
  TRQ_MSG(LOGFS, 100, "WriteContextCount=%u FileLastAccessList=%u\n", WriteContextCount,
          WriteContextAccessListSize);
  if (WriteContextAccessList.empty() || gCfgParams.MaxOpenWriteContexts >= WriteContextCount)
    return;
  // Counted before the consistency check, so calls that merely drop a stale node are included.
  ++gCounters.WriteContextForcedCloses;
  const SegmentAccessListType::iterator front = WriteContextAccessList.begin();
  FileSegment* segment = *front;
  WriteContext* context = segment == nullptr ? nullptr : segment->LogWriteContext;
  // A listed segment without a context counts as out of step too. The node is then dropped without
  // closing anything, so the next call can reach the segment behind it.
  if (context == nullptr || context->LastAccessExist != 1 || context->LastAccessIter != front) {
    gSysLog.LogMsg(
        LOGFS, LOG_ERROR, 1028,
        "Segment file lists not sync: Segment->LastAccessIter(%p) != "
        "WriteContextAccessList.begin()(%p) (FileList=%u FileLastAccessList=%u) "
        "(func=%s line=%d)\n",
        P(context != nullptr && context->LastAccessExist == 1 ? *context->LastAccessIter : nullptr),
        P(segment), WriteContextCount, WriteContextAccessListSize, __func__, __LINE__);
    TRQ_MSG(LOGFS, 1,
            "WriteContext File Lists not sync segment=%p WriteContextCount=%u "
            "FileLastAccessList-size=%u\n",
            P(segment), WriteContextCount, WriteContextAccessListSize);
    WriteContextAccessList.erase(front);
    --WriteContextAccessListSize;
    return;
  }
  // The preparation has to come first, while the segment still has its write context;
  // FreeWriteContext gives it up.
  segment->PrepareLoadLastWriteBlock();
  segment->FreeWriteContext();
}

// Returns the hand-kept counter instead of measuring the list.
u32 GetSegmentAccessListSize() { return SegmentAccessListSize; }
u32 GetWriteContextAccessListSize() { return WriteContextAccessListSize; }
