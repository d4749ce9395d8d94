// The file segment: construction, reset, destruction, the shared small steps,
// the rewrite bucket and the inert optimizer entry points.
#include "Compress/Segment/FileSegment.h"

#include <cstdio>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/ActionTracker.h"
#include "Utils/Counters.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/OptimizePartialHelper.h"
#include "Utils/RevertInfo.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Utils/SysLog.h"
#include "Compress/Request/WriteContext.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/TracePoint.h"

// Builds, resets and tears down a segment, and supplies the small steps its request state machines
// share. Waiting or finished work comes back through a request, whose file is looked up and asked
// to proceed with it. The rewrite bucket is a set of client block numbers kept in step with the
// log list, while a rewrite under way is cancelled through a state word that a later read
// consumes. The write context is created on demand, counted globally and released before the
// segment goes. The optimizer calls answer with constants, so callers carry on as if there were no
// work.
const u32 ClientBlockSize = 32768;
const u32 ClientLogsThreshold = 32;
int OptimizeRewriteBucket = 1;

namespace {

// Block count below which the close treats a file as small.
u32 SmallFileBlockCount = 10;

// The compressed file that a request reaches through its instance, else the
// segment's own.
CompressFile* FileOfRequest(const FileRequest* request, CompressFile* fallback) {
  // Falls back to the segment's own file when any link from the request is missing. That file can
  // be null too, so both callers test the result before they dispatch.
  if (request != nullptr && request->finst != nullptr && request->finst->m_pFile != nullptr)
    return request->finst->m_pFile;
  return fallback;
}

}  // namespace

void SetSmallFileBlockCount(u32 count) { SmallFileBlockCount = count; }
u32 GetSmallFileBlockCount() { return SmallFileBlockCount; }

// ---------------------------------------------------------------------------
// Chain-walk functors

void FileSegment::OperationAddToList::operator()(FileRequest* request) {
  // Only the pointer is stored, so the request must stay alive for as long as the list is used.
  m_List->push_back(request);
}

void FileSegment::OperationSetSendWriteSequence::operator()(FileRequest* request) {
  // The request gets the number as it stands before the increment, so the first one after a reset
  // is 0.
  request->WriteSequence = m_Segment->SendWriteSequence;
  ++m_Segment->SendWriteSequence;
  // After 0xFFFE is handed out the increment gives 0xFFFF, which is turned into 0 at once, so the
  // next request in the chain is stamped 0.
  if (m_Segment->SendWriteSequence == 0xFFFF) m_Segment->SendWriteSequence = 0;
}

// ---------------------------------------------------------------------------
// Construction, reset, destruction

FileSegment::FileSegment(CompressFile* owner, int isNewFile) : file(owner) {
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p\n", P(file), P(this));
  ++SegmentCount;
  ++gCounters.SegmentsCreated;
  IndexData = nullptr;
  IndexDataPos = 0;
  LastStartBlockID = 0xFFFFFFFF;
  LastOptimizeStartBlockID = 0xFFFFFFFF;
  // The member initialisers have already run, so the reset finds a null index buffer and empty
  // lists to free. It must come before the new-file case below, because it sets IndexLoaded back
  // to 0.
  ResetCompressFile();
  // Reading the index or recovering rebuilds the file's block bookkeeping.
  if (file != nullptr) {
    file->BlockCount = 0;
    file->FreeBlockList.Clear();
  }
  if (isNewFile == 1) {
    // An empty container has no index to read and no last block to load.
    IndexLoaded = 1;
    LastWriteBlockLoaded = 1;
  }
  indexThrInd = -1;
}

// Also runs on a segment that has been in use, so it frees the owned index buffers as well as
// setting fields. LastWriteBlockLoaded is not touched here; PrepareLoadLastWriteBlock is what
// clears it in this code.
void FileSegment::ResetCompressFile() {
  TRQ_MSG(LOGFS, 100, "segment=%p\n", P(this));
  UnusedLog = 0;
  IndexLoadInProgress = 0;
  FlushIndexActive = 0;
  OptimizeActive = 0;
  m_bWritePending = 0;
  m_bOptimizePending = 0;
  m_OptimizeFromClose = 0;
  m_OptimizeFromIndex = 0;
  IndexLoaded = 0;
  IndexWriteBlockID = 0xFFFFFFFF;
  IndexWriteBlockPos = 0;
  OptimizeRewriteBlockID = 0xFFFFFFFF;
  OptimizeRewriteState = 0;
  TimeStamp = 0;
  OptimizeBlockID = 0xFFFFFFFF;
  LastBlockID = 0xFFFFFFFF;
  OptimizeRewriteIndexState = 0;
  bStopOptimizeOnError = 0;
  IndexLinked = 0;
  LogCount = 0;
  LastWriteBlockID = 0xFFFFFFFF;
  LoadBlockID = 0xFFFFFFFF;
  FirstRecoveryBlockID = 0xFFFFFFFF;
  RecoveryActive = 0;
  FirstIndexBlockID = 0xFFFFFFFF;
  LastIndexBlockID = 0xFFFFFFFF;
  ScanIndexBlockID = 0xFFFFFFFF;
  FlushIndexBlockID = 0xFFFFFFFF;
  LastIndexRewriteMaxBlockID = 0;
  EndOfFilePos = 0;
  EndOfFileBlockID = 0xFFFFFFFF;
  ClearConversionFields();
  SendWriteSequence = 0;
  ExpectedWriteSequence = 0;
  FlushEndFlag = 0;
  FileModified = 0;

  clearOptimizeCompleteCandidates();

  // Deleting null has no effect, so this works whether or not a buffer was ever allocated. The
  // pointer must be nulled afterwards, since ReleaseFile deletes it again when the segment is
  // destroyed.
  delete[] IndexData;
  IndexData = nullptr;
  // The list holds raw owning pointers, and clearing it would drop them without freeing the
  // buffers, so each entry is deleted first.
  for (SecondaryIndexData* data : secondaryIndexDataList) delete data;
  secondaryIndexDataList.clear();
  IndexDataPos = 0;
  LastStartBlockID = 0xFFFFFFFF;
  LastOptimizeStartBlockID = 0xFFFFFFFF;

  IndexBlocks.clear();
  RecoveryEmptyBlockList.clear();
  RecoveryEmptyBlockCount = 0;
  NotIndexedFreeBlockList.Clear();
  PartialFreeLogBlocks.Clear();
  RewriteBucketBlocks.clear();
  LogList.Clear();
  AllocatedDataBlocksList.Clear();
}

// ReleaseFile runs in the body, while all members still exist, because freeing the write context
// passes this segment to the access-count bookkeeping. Parked requests are left alone, so they
// must have been dealt with before.
FileSegment::~FileSegment() {
  TRQ_MSG(LOGFS, 100, "segment=%p\n", P(this));
  delete IndexRewrite;
  IndexRewrite = nullptr;
  delete OptimizePartialHelper;
  OptimizePartialHelper = nullptr;
  --SegmentCount;
  ReleaseFile();
  // Index buffers still waiting for a flush die with the segment; leaving them
  // would leak them.
  for (SecondaryIndexData* data : secondaryIndexDataList) delete data;
  secondaryIndexDataList.clear();
}

// A second call does nothing further: the write context and the index buffer are both null after
// the first.
void FileSegment::ReleaseFile() {
  TRQ_MSG(LOGFS, 100, "segment=%p\n", P(this));
  if (LogWriteContext != nullptr) FreeWriteContext();
  delete[] IndexData;
  IndexData = nullptr;
}

// ---------------------------------------------------------------------------
// Small shared operations

int FileSegment::onResumePending(void* data) {
  // The callback's untyped pointer has to be a FileRequest, as nothing here can check it. A null
  // pointer, or a request for which no file is found, gives 0 and no dispatch.
  FileRequest* request = static_cast<FileRequest*>(data);
  if (request == nullptr) return 0;
  CompressFile* target = FileOfRequest(request, file);
  if (target == nullptr) return 0;
  return target->ProceedOperation(request);
}

int FileSegment::SendRequestToTask(FileRequest* request) {
  // The task finishes before the file is looked up, so the dispatch uses the request's instance as
  // the task left it. The request must still exist when the task returns.
  CCompressBufferThread::CallTask(request, nullptr);
  CompressFile* target = FileOfRequest(request, file);
  if (target == nullptr) return 0;
  return target->ProceedOperation(request);
}

bool FileSegment::IsProceedOperationValid(const FileRequest* request) const {
  // A null request skips only the connection test; the segment and file conditions below still
  // decide.
  if (request != nullptr && request->IsServerConnectionClosed()) return false;
  if (bStopOptimizeOnError != 0) return false;
  // Without a file there are no file flags to test, so the step is allowed.
  if (file == nullptr) return true;
  // A file closed on an error takes no further step either.
  return file->SwapDetected == 0 && file->ClosedOnError == 0;
}

void FileSegment::processOutOfOrderRequests(FileRequest* /*request*/) {
  if (OutOfOrderRequests.empty()) return;
  // lower_bound finds the first number not below the expected one, and the next test rejects a
  // larger one, so only an exact match is taken. With 5 expected and 3 and 7 waiting, it finds 7
  // and returns without removing anything.
  auto it = OutOfOrderRequests.lower_bound(ExpectedWriteSequence);
  if (it == OutOfOrderRequests.end() || it->first > ExpectedWriteSequence) return;
  FileRequest* waiting = it->second;
  OutOfOrderRequests.erase(it);
  // A write whose instance already has a write error is marked as failed, so that it does not
  // count as a success later on.
  if (waiting != nullptr && waiting->finst != nullptr && waiting->finst->IsWriteError())
    waiting->IOSucceed = 0;
}

void FileSegment::resetBlock(u32 /*blockId*/) {}

void FileSegment::PrintPendingLists() {
  // Leaves early below level 200, which also saves walking the compress chain just to count it.
  if (gSysLog.GroupLevel(LOGFS) < 200) return;
  // The chain keeps only its first and last request and no size, so its length has to be counted
  // link by link.
  u32 compressCount = 0;
  for (FileRequest* r = PendingCompressList.First; r != nullptr; r = r->NextChainedRequest)
    ++compressCount;
  gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                 "PendingReadIndexList=%llu PendingFlushList=%llu PendingWriteList=%llu "
                 "PendingCompressList=%u PendingBlockRequestListMap=%llu\n",
                 static_cast<unsigned long long>(PendingReadIndexList.size()),
                 static_cast<unsigned long long>(PendingFlushList.size()),
                 static_cast<unsigned long long>(PendingWriteList.size()), compressCount,
                 static_cast<unsigned long long>(PendingBlockRequestListMap.size()));
  gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                 "m_bOptimizePending=%u m_bWritePending=%u m_OptimizeFromClose=%u "
                 "m_OptimizeFromIndex=%u\n",
                 m_bOptimizePending, m_bWritePending, m_OptimizeFromClose, m_OptimizeFromIndex);
}

void FileSegment::PrintPartialBlockMap() {
  if (!::trq::PointOn(LOGFS, 200)) return;
  const auto& infoMap = PartialFreeLogBlocks.PartialFreeLogBlockInfoMap();
  TRQ_MSG(LOGFS, 200, "file=%p size=%lu\n", P(file), static_cast<unsigned long>(infoMap.size()));
  for (const auto& entry : infoMap)
    TRQ_MSG(LOGFS, 200, "blockid=%u weight=%u\n", entry.first.BlockID,
            static_cast<u32>(entry.first.weight));
}

void FileSegment::PrintPartialBlockMapToScreen(const _revert_info& info) {
  if (info.ReportStream == nullptr) return;
  const auto& infoMap = PartialFreeLogBlocks.PartialFreeLogBlockInfoMap();
  std::fprintf(info.ReportStream, "\t\tMapName=PartialFreeLogBlockMap Size=%u\n",
               static_cast<u32>(infoMap.size()));
  for (const auto& entry : infoMap)
    std::fprintf(info.ReportStream, "\t\t\tblockid=%8u weight=%8d\n", entry.first.BlockID,
                 entry.first.weight);
}

// ---------------------------------------------------------------------------
// Rewrite bucket

void FileSegment::CheckOptimizeRewriteBucket(i64 pos, u32 len) {
  // Only the client block in which the range's end falls is judged. For pos 32000 and len 1000 the
  // end is 33000, the block is 1 and its start is 32768.
  const i64 end = pos + static_cast<i64>(len);
  const u32 block = static_cast<u32>(end / static_cast<i64>(ClientBlockSize));
  const i64 start = static_cast<i64>(block) * static_cast<i64>(ClientBlockSize);
  // The part of the range that lies in that block. In the same example pos is before 32768, so the
  // share is 33000 - 32768 = 232 bytes; a range that starts inside the block counts with its whole
  // length.
  const u32 share = pos < start ? static_cast<u32>(end - start) : len;
  TRQ_DETAIL(LOGFS, 100,
             "file=%p segment=%p Pos=%lld Len=%u EndPos=%lld StartRangePos=%lld ClientBlockID=%u\n",
             P(file), P(this), static_cast<long long>(pos), len, static_cast<long long>(end),
             static_cast<long long>(start), block);
  // The limit is 32768 / 32 = 1024 bytes. A smaller share leaves a block that is already listed as
  // it is and saves the count; a block not yet listed is always counted.
  if (share < ClientBlockSize / ClientLogsThreshold && RewriteBucketBlocks.count(block) != 0)
    return;
  const u32 count = LogList.GetLogRangeCount(start, start + static_cast<i64>(ClientBlockSize),
                                             ClientLogsThreshold);
  // 32 logs or more put the block in the bucket, and 31 or fewer take it out. The results of
  // insert and erase limit the trace to real changes.
  if (count >= ClientLogsThreshold) {
    if (RewriteBucketBlocks.insert(block).second)
      TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p EndPos=%lld Insert ClientBlockID=%u LogCount=%u\n",
                 P(file), P(this), static_cast<long long>(end), block, count);
  } else if (RewriteBucketBlocks.erase(block) != 0) {
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p EndPos=%lld Erase ClientBlockID=%u LogCount=%u\n",
               P(file), P(this), static_cast<long long>(end), block, count);
  }
}

void FileSegment::ClearOptimizeRewriteBucketUperbound(i64 pos) {
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p Pos=%lld size=%lu\n", P(file), P(this),
          static_cast<long long>(pos), static_cast<unsigned long>(RewriteBucketBlocks.size()));
  if (RewriteBucketBlocks.empty()) return;
  const u32 block = static_cast<u32>(pos / static_cast<i64>(ClientBlockSize));
  // upper_bound starts at the first number above the block that holds pos, so that block itself
  // stays. For pos 40000 the block is 1, and a bucket of 0, 1, 2 and 5 keeps 0 and 1.
  RewriteBucketBlocks.erase(RewriteBucketBlocks.upper_bound(block), RewriteBucketBlocks.end());
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p size=%lu\n", P(file), P(this),
          static_cast<unsigned long>(RewriteBucketBlocks.size()));
}

void FileSegment::CheckOptimizeRewriteBucketCancel() {
  // Only a rewrite under way can be cancelled. In state 4 the cancel is already noted and waits
  // for the read to pick it up.
  if (OptimizeRewriteState != 2) return;
  // Multiplied in 64 bits, because a 32-bit product would wrap from block 131072 on, where the
  // offset reaches 4 GiB.
  const u64 blockStart =
      static_cast<u64>(ClientBlockSize) * static_cast<u64>(OptimizeRewriteBlockID);
  const i64 blockEnd = ClientBlockSize == 0 ? static_cast<i64>(0x7FFFFFFFFFFFFFFF)
                                            : static_cast<i64>(blockStart + ClientBlockSize);
  // Looks at the first active write keyed above the block's start and cancels if it begins before
  // the block's end. For block 2 those bounds are 65536 and 98304.
  auto it = ActiveWrites.upper_bound(static_cast<i64>(blockStart));
  if (it != ActiveWrites.end() && it->second.Pos < blockEnd) {
    OptimizeRewriteState = 4;
    TRQ_MSG(LOGFS, 100, "file=%p segment=%p Optimize client block cancel BlockID=%u\n", P(file),
            P(this), OptimizeRewriteBlockID);
  }
}

void FileSegment::CancelAndClearOptimizeRewriteBucketUperbound(i64 pos) {
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p Pos=%lld size=%lu\n", P(file), P(this),
          static_cast<long long>(pos), static_cast<unsigned long>(RewriteBucketBlocks.size()));
  // The cancel test does not use pos: it compares the block being rewritten with ActiveWrites, so
  // a write counts only if it is already entered there.
  CheckOptimizeRewriteBucketCancel();
  ClearOptimizeRewriteBucketUperbound(pos);
}

int FileSegment::IsReadOptimizeRewriteBucketCancel(FileRequest* request) {
  if (request->OriginalOperation == OP_Optimize && OptimizeRewriteState == 4) {
    TRQ_MSG(LOGFS, 100, SegmentPoint<" Optimize client block cancel BlockID=%u\n">(request, this),
            OptimizeRewriteBlockID);
    // Takes the cancel: the state goes back to 2 and the read is told to restart, so the next call
    // answers 0 unless another write has cancelled the rewrite in between.
    OptimizeRewriteState = 2;
    request->RestartRead = 1;
    return 1;
  }
  return 0;
}

void FileSegment::removeBlockFromReadCache(FileRequest* request) {
  TRQ_MSG(LOGFS, 200, "segment=%p req=%p\n", P(this), P(request));
  if (OptimizePartialHelper == nullptr) return;
  // The range is found only by exactly the same position and length; an entry without a block has
  // nothing in the cache to free.
  auto it = OptimizePartialHelper->_rangeMap.find({request->IOPos, request->IOLen});
  if (it == OptimizePartialHelper->_rangeMap.end() || it->second.BlockID == 0xFFFFFFFF) return;
  FileReadCache.freeBlock(this, it->second.BlockID);
}

// ---------------------------------------------------------------------------
// Optimizer entry points: the optimizer is inert in this engine.

void FileSegment::OptimizeFile(FileRequest*) {}
void FileSegment::clearOptimizeCompleteCandidates() {}
void FileSegment::loadOptimizeCompleteCandidates() {}
void FileSegment::pushOptimizeCompleteCandidate(u32) {}
// Answers the value that stands for no block, so a caller sees an empty candidate list.
u32 FileSegment::popOptimizeCompleteCandidate() { return 0xFFFFFFFF; }
void FileSegment::eraseOptimizeCompleteCandidate(u32) {}
// 0 means that nothing was started and no completion will follow, so a caller must not wait for
// one.
int FileSegment::ProceedOptimizeFile(FileRequest*) { return 0; }
int FileSegment::ProceedOptimizePartialBlock(FileRequest*) { return 0; }
int FileSegment::ProceedOptimizeFullBlock(FileRequest*) { return 0; }
u32 FileSegment::FindNextPartialBlockToOptimize(u32) { return 0; }
u32 FileSegment::FindLastCompleteBlockToOptimize(u32) { return 0; }
int FileSegment::OptimizeRequired(FileRequest*) { return 0; }
int FileSegment::OptimizeStop() { return 0; }
int FileSegment::IndexOptimizeRequired() { return 0; }
void FileSegment::ResumePendingOptimize(FileRequest*) {}
int FileSegment::IsPendingOptimize(FileRequest*) { return 0; }
void FileSegment::FlushIndexFromOptimize(FileRequest*) {}

// ---------------------------------------------------------------------------
// Write context

void FileSegment::AllocWriteContext() {
  TRQ_MSG(LOGFS, 100, "AllocWriteContext file=%p Segment=%p LogWriteContext=%p\n", P(file), P(this),
          P(LogWriteContext));
  if (LogWriteContext == nullptr) {
    // Runs before the new context is created and counted, so WriteContextCount does not include it
    // yet.
    CloseMaxOpenWriteContext();
    WriteContext* context = new WriteContext(ZLIB_IMPLEM_ZLIB);
    // Level 1 is zlib's fastest compression, with the deflate method (8) and a 32 KB window (15
    // bits). If this fails the context is still kept, and DeflateReady tells later code whether
    // the stream can be used and must be ended.
    if (ZlibWrapper::vb_deflateInit2(&context->strm, 1, 8, 15, ZlibWrapper::memLevel_, 0) == 0)
      context->DeflateReady = 1;
    const ZlibImplem_E kind = context->strmd.kind();
    // The inflate stream is set up only after deflate succeeded and only for kinds other than the
    // two alternatives; FreeWriteContext repeats the kind test so that both sides match.
    if (context->DeflateReady != 0 && kind != ZLIB_IMPLEM_OCT_ALT && kind != ZLIB_IMPLEM_ZLIB_ALT &&
        ZlibWrapper::vb_inflateInit2(&context->strmd, 15, 1) == 0)
      context->InflateReady = 1;
    context->WriteBlockID = 0xFFFFFFFF;
    context->WriteBlockPos = 0;
    context->LastAccessExist = 0;
    context->ActiveAccessCount = 0;
    ++WriteContextCount;
    LogWriteContext = context;
    TRQ_DETAIL(LOGFS, 100, "AllocWriteContext file=%p Segment=%p New-LogWriteContext=%p\n", P(file),
               P(this), P(LogWriteContext));
  }
  // Outside the condition on purpose: every call counts one user, also when the segment already
  // had a context.
  IncWriteContextActiveRequestCount(this);
}

void FileSegment::FreeWriteContext() {
  if (LogWriteContext == nullptr) return;
  TRQ_MSG(LOGFS, 100, "FreeWriteContext file=%p Segment=%p LogWriteContext=%p\n", P(file), P(this),
          P(LogWriteContext));
  // Takes the context off the idle list when it is there.
  IncWriteContextActiveRequestCount(this);
  WriteContext* context = LogWriteContext;
  // Only streams whose initialisation succeeded are ended, so a context left half set up by
  // AllocWriteContext can be freed here too.
  if (context->DeflateReady != 0) ZlibWrapper::vb_deflateEnd(&context->strm);
  const ZlibImplem_E kind = context->strmd.kind();
  if (context->InflateReady != 0 && kind != ZLIB_IMPLEM_OCT_ALT && kind != ZLIB_IMPLEM_ZLIB_ALT)
    ZlibWrapper::vb_inflateEnd(&context->strmd, 1);
  --WriteContextCount;
  delete context;
  // Nulling the pointer makes a second call return at once and lets the next AllocWriteContext
  // create a new context.
  LogWriteContext = nullptr;
}

void FileSegment::ReallocateContext() {
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p LogWriteContext=%p\n", P(file), P(this),
          P(LogWriteContext));
  if (LogWriteContext == nullptr) {
    AllocWriteContext();
    return;
  }
  // Read before the free, which raises the count itself and then deletes the context that holds
  // it.
  const u32 users = LogWriteContext->ActiveAccessCount;
  FreeWriteContext();
  AllocWriteContext();
  // With 3 users before, the new context is set back to 3, replacing the single user counted by
  // AllocWriteContext. With 0 before, that one user stays.
  if (users != 0 && LogWriteContext != nullptr) LogWriteContext->ActiveAccessCount = users;
}

void FileSegment::PrepareLoadLastWriteBlock() {
  LastWriteBlockLoaded = 0;
  // Without a write context the block number noted earlier is kept and remains the one to reload.
  if (LogWriteContext != nullptr) LastWriteBlockID = LogWriteContext->WriteBlockID;
}
