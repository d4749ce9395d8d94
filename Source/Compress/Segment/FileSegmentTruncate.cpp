// The truncation of a container before its first access into an empty,
// closed container without index: the header marked, the container cut back
// to its header sector, the header of the empty file written, and the end
// that answers the set-end-of-file request.
#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/RequestBlockIOPort.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Each value names the operation last started, so the step that finds it judges that operation's
// IOSucceed. A failure leaves the state where it stopped, which is why EndTruncateFile takes
// nothing but TruncateDone for success.
enum TruncateFileState_E : u32 {
  TruncateStart = 0,
  TruncateMarkHeader = 1,
  TruncateSetEndOfFile = 2,
  TruncateUpdateHeader = 3,
  TruncateDone = 4,
};

// Gives 0 for a request without an instance, so a failure can be logged in that case too.
long long InstanceStatus(const FileRequest* req) {
  return req->finst != nullptr ? static_cast<long long>(req->finst->GetStatus()) : 0;
}

}  // namespace

// Returns 0 and changes nothing unless the file's first access is still pending; the caller then
// has to handle the request itself. A 1 says only that the request was taken over: the outcome
// arrives through SegmentSetEndOfFileDone at the end of EndTruncateFile.
int FileSegment::TruncateFile(FileRequest* request) {
  TRQ_MSG(LOGFS, 100, SegmentPoint<"\n">(request, this));
  if (file->FirstAccessPending != 1) return 0;
  // Stays set for the whole truncation. EndTruncateFile clears it before it resumes
  // PendingReadIndexList.
  IndexLoadInProgress = 1;
  TruncateState = TruncateStart;
  TruncateRequested = 1;
  TruncateFailed = 0;
  bStopOptimizeOnError = 0;
  // The request runs as OP_Truncate from here on. Its own operation is kept aside and put back
  // just before the answer.
  request->OriginalOperation = request->Operation;
  request->Operation = OP_Truncate;
  TRQ_ACTION_START("TruncateFile", LOGFS, request->ActionId, request, "TruncateFile");
  file->ProceedOperation(request);
  return 1;
}

int FileSegment::ProceedTruncateFile(FileRequest* request) {
  // One queue serves all segments, so the step captures nothing and receives its segment as an
  // argument.
  static SegmentStepQueue steps(OP_Truncate, [](FileSegment* segment, FileRequest* r) {
    return segment->StepTruncateFile(r);
  });
  return steps.Run(this, request);
}

// Makes one transition per call: it judges the operation that has just ended and starts the next
// one. The good path is header write, set-end, second header write, then TruncateDone; each
// failure leaves through TruncateStopped and EndTruncateFile.
int FileSegment::StepTruncateFile(FileRequest* request) {
  TRQ_SCOPE_IN("ProceedTruncateFile", LOGFS, 1);
  FileHeaderStruct& header = file->header;
  TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100,
             SegmentPoint<" DiskFileSize=%llu FileSize=%llu\n">(request, this),
             static_cast<unsigned long long>(file->DiskFileSize),
             static_cast<unsigned long long>(file->m_FileSize));
  switch (TruncateState) {
    case TruncateStart:
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100, "TruncateFile starting req=%p file=%p\n",
                 P(request), P(file));
      if (gSysLog.GroupLevel(LOGFS) >= LOG_REPORT)
        gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "Starting TruncateFile FileName=%s\n",
                       FInstance::NameForLog(request->finst).c_str());
      TruncateState = TruncateMarkHeader;
      FileModified = 0;
      // The mark is written before the container is cut, so a truncation interrupted between the
      // two can be recognised from the header on disk.
      header.SetTruncateInProgress(1);
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 200,
                 SegmentPointAfter<"update header ",
                                   " hdr-close=%d hdr-size=%lld hdr-index=%u "
                                   "trunc-inprogress=%u\n">(request, this),
                 static_cast<int>(header.FileClosed()), static_cast<long long>(header.FileSize()),
                 header.FirstIndexBlockID(), static_cast<u32>(header.TruncateInProgress()));
      return WriteTruncateHeader(request);
    case TruncateMarkHeader:
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100,
                 "TruncateFile after mark-header req=%p file=%p succeed=%u\n", P(request), P(file),
                 static_cast<u32>(request->IOSucceed));
      if (request->IOSucceed == 0) {
        TruncateStopped(request, 1004,
                        "TruncateFile Stopped - Write Header Failed (error=%lld).\n");
        return EndTruncateFile(request);
      }
      // The header still carries the old length here. The sizes drop to 0 only in EndTruncateFile,
      // once the second header write has succeeded.
      file->m_FileSize = header.FileSize();
      file->LastFileSize = header.FileSize();
      TruncateState = TruncateSetEndOfFile;
      // These fields still hold the result of the header write. Left standing, its success could
      // be taken for that of the set-end.
      request->IOSucceed = 0;
      request->IODone = 0;
      return SetTruncatedEnd(request);
    case TruncateSetEndOfFile:
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100,
                 "TruncateFile after set-eof req=%p file=%p succeed=%u\n", P(request), P(file),
                 static_cast<u32>(request->IOSucceed));
      request->SetEndOfFileActive = 0;
      // Cleared in memory only; on the good path the second header write carries it to disk.
      header.SetTruncateInProgress(0);
      if (request->IOSucceed == 0) {
        TruncateStopped(request, 1005,
                        "TruncateFile Stopped - Set end of file Failed (error=%lld).\n");
        // The allocations held back by SetTruncatedEnd have to be let go after a failure as well,
        // or they would go on waiting.
        file->ResumeSetEOFPending();
        return EndTruncateFile(request);
      }
      // Set before the waiting allocations resume, so that they see the size of the cut container
      // and not the old one.
      file->DiskFileSize = ContainerGeometry::kHeaderSectorSize;
      file->ResumeSetEOFPending();
      TruncateState = TruncateUpdateHeader;
      // Together these three fields describe an empty file: closed, without an index block, length
      // 0. They change only after the cut has succeeded, so the first header write still described
      // the old content.
      header.SetFileClosed(1);
      header.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
      header.SetFileSize(0);
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 200,
                 SegmentPointAfter<"update header ",
                                   " hdr-close=%d hdr-size=%lld hdr-index=%u "
                                   "trunc-inprogress=%u\n">(request, this),
                 static_cast<int>(header.FileClosed()), static_cast<long long>(header.FileSize()),
                 header.FirstIndexBlockID(), static_cast<u32>(header.TruncateInProgress()));
      return WriteTruncateHeader(request);
    case TruncateUpdateHeader:
      TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100,
                 "TruncateFile after update header req=%p file=%p succeed=%u\n", P(request),
                 P(file), static_cast<u32>(request->IOSucceed));
      // Both outcomes end below. After a failure the state stays at TruncateUpdateHeader, and
      // EndTruncateFile answers with 0.
      if (request->IOSucceed != 0)
        TruncateState = TruncateDone;
      else
        TruncateStopped(request, 1004,
                        "TruncateFile Stopped - Second Write Header Failed (error=%lld).\n");
      return EndTruncateFile(request);
    default:
      return EndTruncateFile(request);
  }
}

// Used for both header writes. The request writes the header itself only if IsPendingWriteHeader
// answers 0, and then needs its instance. The 1 returned is no verdict on the write; the next step
// reads that from IOSucceed.
int FileSegment::WriteTruncateHeader(FileRequest* request) {
  request->State = CFS_TruncateFileUpdateHeader;
  if (file->IsPendingWriteHeader(request) == 0) request->finst->WriteHeader(request, &file->header);
  return 1;
}

// Starts the cut to the header sector. With the server connection closed nothing is started, and
// the failure is reported at once, before any list or flag is set up.
int FileSegment::SetTruncatedEnd(FileRequest* request) {
  CompressFile* owner = file;
  if (request->IsServerConnectionClosed()) {
    TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 50,
               SegmentPointAfter<"ServerConnectionClosed ", "\n">(request, this));
    return owner->HandleSetEndOfFileDone(request, 0);
  }
  request->SetEndOfFileActive = 1;
  // Block allocations wait until the end is set.
  delete owner->PendingSetEOFList;
  owner->PendingSetEOFList = new RequestList();
  RequestBlockIOPort port(request, owner);
  // A nonzero result means the operation is under way: the list and the flag stay until the
  // TruncateSetEndOfFile step deals with them. On 0 both are taken back here, and the failure is
  // reported through the port.
  if (port.StartSetEndOfFile(ContainerGeometry::kHeaderSectorSize) != 0) return 1;
  delete owner->PendingSetEOFList;
  owner->PendingSetEOFList = nullptr;
  request->SetEndOfFileActive = 0;
  return port.SetEndOfFileDone(0);
}

// Logs and marks the failure but does not end the truncation; the caller does that next. The
// format must hold exactly one %lld, which receives the instance status.
void FileSegment::TruncateStopped(FileRequest* request, int number, const char* format) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, number, format, InstanceStatus(request));
  request->PrintInfo(LOGFS, LOG_ERROR, "\t");
  TruncateFailed = 1;
}

// The common end of success and failure. The request is still used while reads and writes are
// resumed, so its answer comes last.
int FileSegment::EndTruncateFile(FileRequest* request) {
  CompressFile* owner = file;
  owner->FirstAccessPending = 0;
  IndexLoadInProgress = 0;
  // Otherwise the range would go on counting as a write in flight.
  EraseActiveWrite(request);
  if (owner->ExcelBugModifiedTime != 0) {
    owner->SetMTValidity(0);
  } else {
    // The previous time has to be saved before the next line overwrites it.
    owner->LastSetAttribMTime = owner->FileModifiedTime;
    owner->FileModifiedTime = gSystemClock.CurrentFileTime + owner->OpenTimeStamp;
    TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 200, "FileModifiedTime=0x%llx\n",
               static_cast<unsigned long long>(owner->FileModifiedTime));
    if (OptimizeActive == 0) owner->SetMTValidity(1);
  }
  const bool done = TruncateState == TruncateDone;
  if (done) {
    owner->isNewFile = 1;
    owner->ResetCompressFile();
    // The empty file has no plain byte left: a read must not find the old
    // length in zeros.
    owner->m_FileSize = 0;
    owner->LastFileSize = 0;
    // An empty file has no index or last block to load, so both count as loaded. After a failure
    // these flags keep their values.
    IndexLoaded = 1;
    LastWriteBlockLoaded = 1;
  }
  if (!PendingReadIndexList.empty()) ResumePendingReadIndex(request);
  // Frees the write stage and dispatches the first usable request that waits for it.
  ResumePendingWrite(request);
  request->Operation = request->OriginalOperation;
  TRQ_MSG_IN("ProceedTruncateFile", LOGFS, 100, "TruncateFile finished req=%p file=%p state=%u\n",
             P(request), P(owner), static_cast<u32>(TruncateState));
  TRQ_ACTION_END("ProceedTruncateFile", LOGFS, request->ActionId, request, "finished TruncateFile");
  owner->SegmentSetEndOfFileDone(request, done ? 1 : 0);
  return 1;
}
