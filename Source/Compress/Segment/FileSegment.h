// FileSegment: the in-memory working state of one open compressed container
// and the home of its request state machines.
//
// Owns: the log list (LogList), the primary index buffer (IndexData, new[] of
// the file's IndexDataSize bytes) and every SecondaryIndexData still listed,
// the block sets and maps, the write context (LogWriteContext), the optimizer
// state (OptimizePartialHelper) and the index rewrite state while they are set,
// and the nodes of its request lists. It does not own the requests parked on
// those lists: parking takes a reference where the list says so, and whoever
// resumes a request releases it. Borrows `file`, which owns the segment
// (CompressFile::ReleaseSegment is the only place that deletes it) and outlives
// it.
//
// The segment is also the block read cache's resume callback: onResumePending
// dispatches the waiting request again through CompressFile::ProceedOperation.
//
// Everything runs on the engine's request thread; nothing is locked. Issuing
// operations return 0 when nothing was started and no completion will come,
// non-zero when a completion has been or will be delivered (possibly inside the
// call).
#pragma once

#include <list>
#include <map>
#include <set>

#include "Compress/Segment/ActiveWritesMap.h"
#include "Compress/Segment/AllocatedBlockList.h"
#include "Compress/Segment/BlockIntervalSet.h"
#include "Compress/Segment/BlockScanDamage.h"
#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/IndexLog.h"
#include "Buffer/LogIndexStruct.h"
#include "Buffer/LogList.h"
#include "Buffer/PagePool.h"
#include "Compress/Segment/PartialBlockMaps.h"
#include "Compress/Request/PendingBlockReadStruct.h"
#include "Compress/Request/RequestList.h"
#include "Buffer/ReadCache/ResumePending.h"
#include "Compress/File/SegmentAccessLists.h"
#include "SysUtils/SysTypes.h"

class CompressFile;
class CompressThrAllocHelper;
class FileRequest;
class OptimizePartialHelper;
class SecondaryIndexData;
class WriteContext;
struct _revert_info;

// Size of a client block in plain bytes, and the log count from which a client
// block belongs in the rewrite bucket.
extern const u32 ClientBlockSize;
extern const u32 ClientLogsThreshold;
// When 1, adding a log maintains the rewrite bucket.
extern int OptimizeRewriteBucket;

// Replaces the block count below which the close treats a file as small
// (initially 10); nothing in the engine calls it.
void SetSmallFileBlockCount(u32 count);
u32 GetSmallFileBlockCount();

// Most data blocks an index flush may leave unindexed (initially 100); the
// write resume warns above three times this many allocated blocks. Nothing in
// the engine calls the setter.
void SetMaxNotIndexBlockFlush(u32 value);
u32 GetMaxNotIndexBlockFlush();

// State of the reload of the last write block.
enum LoadBlockFileState_E : u32 {
  LBFS_None = 0,
  LBFS_ReadBlock = 1,
  LBFS_CompressTask = 2,
};

class FileSegment : public Cache::ResumePending {
 public:
  // Appends each request of a chain walk to a list; takes no reference.
  class OperationAddToList : public FileRequest::OperationFunc {
   public:
    explicit OperationAddToList(std::list<FileRequest*>* list) : m_List(list) {}
    void operator()(FileRequest* request) override;

   private:
    std::list<FileRequest*>* m_List;
  };
  // Stamps each request of a chain walk with the segment's next send sequence
  // number (0 to 0xFFFE, then 0 again; 0xFFFF is never handed out).
  class OperationSetSendWriteSequence : public FileRequest::OperationFunc {
   public:
    explicit OperationSetSendWriteSequence(FileSegment* segment) : m_Segment(segment) {}
    void operator()(FileRequest* request) override;

   private:
    FileSegment* m_Segment;
  };

  // First and last request of the pending-compress chain (linked through
  // NextChainedRequest).
  struct PendingCompressChain {
    FileRequest* First = nullptr;
    FileRequest* Last = nullptr;
  };
  // State object of the index rewrite; nothing in the engine creates one.
  struct IndexRewriteState {
    std::set<u32> Blocks;
    std::list<u32> List;
  };

  // --- Construction, reset, destruction ---
  // `file` must outlive the segment; `isNewFile` is the file's NewFile value
  // (1 = a container created empty: the index counts as loaded and there is no
  // last block to load). Empties the file's block count and FreeBlockList.
  FileSegment(CompressFile* file, int isNewFile);
  // Frees what the segment owns, secondary index buffers still listed
  // included; releases no parked request and does not leave SegmentAccessList.
  ~FileSegment() override;
  FileSegment(const FileSegment&) = delete;
  FileSegment& operator=(const FileSegment&) = delete;

  // Puts the segment back to "nothing known about the container"; parked
  // requests, active writes and ranges, the write context and the access-list
  // members stay.
  void ResetCompressFile();
  // Frees the write context and the primary index buffer (the destructor's
  // step).
  void ReleaseFile();

  // --- Small shared operations ---
  // The read cache's callback: `data` is the waiting FileRequest; dispatches
  // it again. Returns the dispatch's result.
  int onResumePending(void* data) override;
  // Runs the task named by the request's TaskCommand, then dispatches the
  // request again; returns after that dispatch, with its result.
  int SendRequestToTask(FileRequest* request);
  // False when the request's connection is closed, the segment stopped on an
  // error, or the file is SwapDetected or ClosedOnError.
  bool IsProceedOperationValid(const FileRequest* request) const;
  // Removes the out-of-order write whose number is the expected one (nothing in
  // the engine inserts such writes). The argument is not used.
  void processOutOfOrderRequests(FileRequest* request);
  // Lets the optimizer forget a complete-block candidate (no effect).
  void resetBlock(u32 blockId);
  void PrintPendingLists();
  void PrintPartialBlockMap();
  void PrintPartialBlockMapToScreen(const _revert_info& info);

  // --- Write context ---
  // Takes a write context (creating one, after CloseMaxOpenWriteContext, when
  // the segment has none) and counts one more user of it.
  void AllocWriteContext();
  // Ends the initialised streams and frees the context (nothing without one).
  void FreeWriteContext();
  // Replaces the context by a fresh one, keeping its user count (at least 1).
  void ReallocateContext();
  // Marks that the next append must reload the last write block: clears
  // LastWriteBlockLoaded and takes LastWriteBlockID from the write context.
  void PrepareLoadLastWriteBlock();

  // --- Log map (log list, per-block counters, end-of-file marks) ---
  // Enters one index item into the log list: a log (len 1..0x3FFFFFF), an
  // end-of-file mark (len 0), a hole (pos 0x1FFFFFFFFFFFFFFF, any other len)
  // or a free-block item (pos 0x1FFFFFFFFFFFFFFF, len 0x3FFFFFF), after
  // FreeLog has cleared the range. Index 1 = the item is new to the container:
  // it is also written into the index buffer (AddIndexLog), and freed blocks
  // leave the read cache. The file size it grows or shrinks is the file's
  // m_IndexFileSize while IndexLoadInProgress is set, else m_FileSize.
  // Returns 1 when the item was handled, including the case where the index
  // buffer had no room (message 1118; the item is dropped and the request's
  // instance gets write error 1). Returns 0, after an error line, when a value
  // does not fit the log list (block id, position, end, block position or
  // block length too wide, or a negative position): the container is damaged
  // and the caller must fail; nothing was changed. `request` is used only for
  // the failure paths and may be null there only when Index is 0.
  int AddLog(FileRequest* request, i64 pos, u32 len, u32 blockId, int Index, int TransparentLog);
  // Removes from the log list what the range [pos, pos + len) covers (for an
  // end-of-file mark: everything from pos on), retires end-of-file marks,
  // frees emptied Complete blocks and sets RestartRead in the active reads the
  // change makes stale. Called by AddLog; blockId serves only the trace.
  void FreeLog(i64 pos, u32 len, u32 blockId, int Index);
  // Copies the bytes of [pos, pos + len) that the log [logPos, logPos +
  // logLen), stored at logBlockPos of its block's plain stream, holds, out of
  // that block's page chain into destination. Returns the bytes actually
  // copied: less than asked when the chain is shorter than the log says (the
  // caller must then fail the read, never show the rest as zeros). Does not
  // touch the segment.
  u32 CacheLogCopy(u8* destination, i64 pos, u32 len, const PagePool::Page* chain, i64 logPos,
                   u32 logLen, u32 logBlockPos) const;
  // The plain size the log map maintains: the file's m_IndexFileSize while
  // IndexLoadInProgress is set, else its m_FileSize.
  i64& LogMapFileSize();

  // --- Partial-block ranking ---
  // Enters the block or re-weighs it; `info` is read only.
  void InsertPartialBlock(u32 blockId, const BlockInfoStruct& info);
  // Removes the block from both maps; no effect when it is not there.
  void ErasePartialBlock(u32 blockId);

  // --- Allocated data blocks (AllocatedDataBlocksList) ---
  // Appends the id unless it is there already (a second allocation is only
  // traced).
  void AddAllocatedBlock(u32 blockId);
  // Removes the id; message 1403 when it is not the list's first entry.
  void FreeAllocatedBlock(u32 blockId);

  // --- Not-indexed free blocks ---
  // Inserts the id (no duplicates).
  void NotIndexedFreeBlockListInsert(u32 blockId);
  // Moves every id into the file's FreeBlockList and empties the set; returns
  // the segment.
  FileSegment* NotIndexedFreeBlockListRelease(FileRequest* request);

  // --- Index records and index buffers ---
  // Appends one 16-byte index record to IndexData (allocated on first use),
  // with the Start and Version rules; on a full buffer writes message 1118,
  // sets the request instance's write error and drops the record. The caller
  // provides values that fit the record. `request` serves only that failure.
  void AddIndexLog(FileRequest* request, i64 pos, u32 len, u32 BlockID, int TransparentLog);
  // True when the buffer has no room for the block-info records of
  // AllocatedDataBlocksList, the parked flush requests and a small reserve.
  bool IsIndexDataFull();
  // True above 80 % of the buffer; nothing in the engine calls it.
  bool indexDataAlmostFull() const;
  // One block-info record per block of AllocatedDataBlocksList, front to back.
  void IndexAllocatedBlocks(FileRequest* request);
  // Keeps the data block still being written in FlushNotIndexedBlocks.
  void AddCurrentBlockToFlushNotIndexed();
  // Hands IndexData and both block sets to a new SecondaryIndexData at the back
  // of secondaryIndexDataList (also an empty buffer), then applies the
  // current-block rule.
  void FlushIndexToSecondaryBuffer();
  // The oldest secondary buffer when it holds records (it stays listed); an
  // empty front buffer is deleted and null returned; null for an empty list.
  SecondaryIndexData* getNextSecondaryIndex();
  // Starts the index flush of the oldest secondary buffer with a duplicate of
  // `request` (which must have an open instance).
  void FlushSecondaryIndexBuffer(FileRequest* request);

  // --- Rewrite bucket ---
  void CheckOptimizeRewriteBucket(i64 pos, u32 len);
  void ClearOptimizeRewriteBucketUperbound(i64 pos);
  void CancelAndClearOptimizeRewriteBucketUperbound(i64 pos);
  void CheckOptimizeRewriteBucketCancel();
  int IsReadOptimizeRewriteBucketCancel(FileRequest* request);
  void removeBlockFromReadCache(FileRequest* request);

  // --- Optimizer entry points (inert: constant answers, no effect) ---
  void OptimizeFile(FileRequest* request);
  void clearOptimizeCompleteCandidates();
  void loadOptimizeCompleteCandidates();
  void pushOptimizeCompleteCandidate(u32 blockId);
  u32 popOptimizeCompleteCandidate();
  void eraseOptimizeCompleteCandidate(u32 blockId);
  int ProceedOptimizeFile(FileRequest* request);
  int ProceedOptimizePartialBlock(FileRequest* request);
  int ProceedOptimizeFullBlock(FileRequest* request);
  u32 FindNextPartialBlockToOptimize(u32 blockId);
  u32 FindLastCompleteBlockToOptimize(u32 blockId);
  int OptimizeRequired(FileRequest* request);
  int OptimizeStop();
  int IndexOptimizeRequired();
  void ResumePendingOptimize(FileRequest* request);
  int IsPendingOptimize(FileRequest* request);
  void FlushIndexFromOptimize(FileRequest* request);

  // --- Index rewrite (nothing in the engine starts it) ---
  // Rebuilds the whole index into a fresh buffer from the log list: blocks 0
  // up (the front allocated block last), per block its logs in block-position
  // order with hole records for the gaps and a closing hole up to BlockLength.
  // True: the new buffer is IndexData, the old one is freed, the blocks
  // without logs are gone from the log list, IndexWriteBlockID and
  // LastStartBlockID are none, IndexWriteBlockPos 0 and indexJustTruncated 1.
  // False when the buffer filled: the old buffer and every field the records
  // touched are back as they were, BlockLogMap is empty.
  bool rewriteIndexToBuffer(FileRequest* request);
  // ProceedOptimizeIndex (declared with the state machines) rewrites the
  // whole index chain block by block through OptimizeRewriteIndexState: 0
  // decides (refused: 11), 2 rewrites (waiting, 0, for a flush of its buffer
  // whenever it fills, and at its end), 4 writes the header naming the new
  // first index block and then frees the old index blocks, 11 is done. 1:
  // finished or refused; 0: waiting. A failed header write (1125) or a segment
  // stopped on an error frees the new index blocks and puts the old ones back.

  // --- Request state machines (dispatched by CompressFile::ProceedOperation) ---
  // Read (operation 3).
  // Read (operation 3). ReadFile refuses a position above MaxFileSizeGB GiB
  // or below 0 (status 3); the reply is always CompressFile::SegmentReadFileDone. A step
  // that arrives while a read step runs is queued (with a reference) and run
  // by the outermost one before it returns, except a waiter proceeded by
  // ProceedPendingBlockReadFile, whose step runs inside that bracket.
  int ReadFile(FileRequest* request, i64 pos, u32 len);
  int ProceedReadFile(FileRequest* request);
  // Ends the shared block read whose reader is `request` (nothing for a
  // request proceeded as a waiter) and proceeds its waiters in arrival order,
  // each inside a reference and InPendingResume; succeed 0 fails them all.
  void ProceedPendingBlockReadFile(FileRequest* request, int succeed);
  // Write and set end of file (operations 4 and 5). A position above the
  // size limit is refused with status 3. Otherwise the range joins
  // ActiveWrites and the request takes the write stage or waits for it
  // (IsPendingWrite: 1 queued with one reference, two with WaitedForWrite
  // when others wait already). This engine has no compression stage: the
  // owner of the stage is answered as failed (message 1018, through
  // TriggerWriteFileDone), its range leaves ActiveWrites and the stage goes
  // to the next waiting request whose prefix did not fail (ResumePendingWrite,
  // which gives back the queue's references, both for a waited request,
  // once that dispatch returns).
  int WriteFile(FileRequest* request, i64 pos, u32 len, const u8* data);
  int SetEndOfFile(FileRequest* request, i64 pos);
  int ProceedWriteFile(FileRequest* request);
  int IsPendingWrite(FileRequest* request);
  void ResumePendingWrite(FileRequest* request);
  // Numbers the chain from `request` with SendWriteSequence (0xFFFF skipped).
  void SetSendWriteSequences(FileRequest* request);
  // Answers a finished write or set-end-of-file for the request and the rest
  // of its chain.
  void TriggerWriteFileDone(FileRequest* request, int succeeded);
  // Close (operation 2): the last writer's close of a changed container.
  // CloseFile answers 0 when the request was parked behind a running index
  // flush (IsPendingFlush: one reference, the flush's end dispatches it
  // again), else what ProceedCloseFile answers. ProceedCloseFile is the
  // close's re-entry (queued with a reference while a close step runs, run by
  // the outermost entry): index records still in memory are flushed first
  // (the request recorded in CloseRequest and parked on the flush), then the
  // header gets the plain size and FileClosed 1 (not written for a container
  // of at most one block); a flush that was refused or failed leaves the
  // header unclean, a failed header write (message 1016) puts FileClosed back
  // to 0 and the close is answered as failed. The end hands the request to
  // CompressFile::SegmentCloseFileDone, or, for a close on the open-segment
  // limit, releases the segment (a read that marked it meanwhile cancels
  // that: message 1015 with a write context).
  int CloseFile(FileRequest* request);
  int ProceedCloseFile(FileRequest* request);
  int IsPendingFlush(FileRequest* request);
  // Closes a data block: Complete, Indexed when nothing is buffered or being
  // flushed, into the partial-block maps, or, emptied, into
  // NotIndexedFreeBlockList (once) and out of the read cache; the write
  // context's current block when it is that one. fromOptimizer is false for
  // every caller in the engine.
  void CloseBlock(u32 blockId, bool fromOptimizer);
  // Closes the write context's current block (leaving AllocatedDataBlocksList)
  // and then frees the context, or re-initialises it when `reallocate`; null
  // without a context, the context untouched without a current block; else
  // the context afterwards (null when freed).
  WriteContext* CloseCurrentBlock(bool reallocate);
  // Truncate (operation 11): before the file's first access only (else 0,
  // nothing done), the container becomes an empty, closed one without index:
  // header marked (TruncateInProgress), end set to 512 with PendingSetEOFList
  // in place, header of the empty file written, each in state 18. Failures:
  // 1004, 1005, the second 1004, TruncateFailed. The end answers
  // SegmentSetEndOfFileDone (success only when every step succeeded, the
  // in-memory file then new and empty).
  int TruncateFile(FileRequest* request);
  int ProceedTruncateFile(FileRequest* request);
  // In-place conversion (operations 15 and 16). DVInPlace starts the
  // conversion of a plain file into a container where it lies on the opening
  // request (one reference and one internal I/O of the instance for the whole
  // run) and answers what ProceedDVInPlace answers. ProceedDVInPlace is its
  // re-entry after every read, task, write, cut, flush and header write
  // (queued with a reference while a step runs, run by the outermost entry):
  // the file's start is read, compressed into block 0 and written with the
  // header sector over the first bytes, every further block is indexed as a
  // transparent block and the header gets DVInProgress 3 (a file small
  // enough for block 0 is compressed whole and cut instead). A failure
  // before the first bytes are replaced leaves the file plain and the
  // instance transparent; one after it leaves the segment invalid and the
  // file readable as a partly converted container. DVInPlaceWriteIndex
  // writes the index of such a container and sets DVInProgress 3; nothing in
  // the engine starts it. Both continue the request's own operation at the
  // end.
  int DVInPlace(FileRequest* request);
  int ProceedDVInPlace(FileRequest* request);
  int DVInPlaceWriteIndex(FileRequest* request);
  // Builds the log map of a partly converted container (block 0 compressed,
  // blocks 1.. transparent) in memory; 1 when the index counts as loaded, 0
  // after message 1036 (a header size the container cannot hold) with the
  // segment stopped on an error. A file of two blocks' worth that was cut
  // behind block 0 before its header said 0 gets both of block 0's logs and
  // no transparent block.
  int DVInPlaceReadIndex(FileRequest* request);
  // True when `size` (the header's) is a file of more than one and at most two
  // blocks' worth and storage holds block 0 only.
  bool WhollyInBlockZero(i64 size) const;
  // True when no block of the file (ids below its BlockCount) is transparent.
  bool noMoreTransparentBlocks();
  // Index load (operation 9). ReadIndexFile starts a load for the request (or
  // parks it behind the one running) and answers 1 once the load has taken the
  // request: its own operation goes on when the load ends, inside the call when
  // storage completes inside its calls. ProceedReadIndexFile is the load's
  // re-entry after each block read and task; a re-entry that arrives while a
  // load step is running is queued (with a reference on its request) and run by
  // the outermost entry before it returns, so a chain of any length keeps a
  // flat stack. Answers 1.
  int ReadIndexFile(FileRequest* request);
  int ProceedReadIndexFile(FileRequest* request);
  // 1 (request parked on PendingReadIndexList) while an index load runs, else 0.
  int IsReadIndexPending(FileRequest* request);
  // Lets the requests parked during a load go on, in arrival order; after a
  // failed load (or on a closed connection) the file is reset first for those
  // of other server endpoints.
  void ResumePendingReadIndex(FileRequest* request);
  // One step of the load (the body behind ProceedReadIndexFile).
  int StepReadIndexFile(FileRequest* request);
  // Index flush (operation 7). FlushIndex hands the buffered records (with
  // the block-info records of the allocated blocks) to a new flush request and
  // runs its first step; the caller makes sure that no flush runs
  // (FlushIndexActive 0). StartFlushIndex is the guarded start for a close
  // (CloseRequest recorded) or an optimize run: 0 when it refuses (a write
  // context with a current block and more than one user, nothing buffered, a
  // flush running, indexJustTruncated), else 1 after parking `request` on
  // PendingFlushList with one reference (OriginalOperation 8); the flush's end
  // dispatches it again and releases that reference. ProceedFlushIndex is the
  // flush's re-entry after each task, block, link and header write: a re-entry
  // that arrives while a flush step runs is queued (with a reference) and run
  // by the outermost entry, so any number of buffers keeps a flat stack.
  // Answers 1. A failed write (or a segment that became invalid) stops the
  // segment on the error (message 1120, 1121 on a closed connection), and the
  // buffers stay queued with their block sets; a group that cannot fit into an
  // empty index block fails the same way after message 1122.
  void FlushIndex(FileRequest* request);
  int StartFlushIndex(FileRequest* request);
  int ProceedFlushIndex(FileRequest* request);
  int ProceedOptimizeIndex(FileRequest* request);
  // Recovery and the reload of the last write block (operation 10).
  int ProceedRecovery(FileRequest* request);
  int PrepareFileToRecovery(FileRequest* request);
  void ProceedLoadLastBlock(FileRequest* request);
  // The reload of the last write block: 0 when there is nothing to reload
  // (LastWriteBlockLoaded is then 1); 1 when the request waits for the reload
  // and is proceeded again when it ends (inside the call when storage
  // completes inside it). A failed reload forgets the block and marks it
  // Complete; nothing is written to storage.
  int LoadLastWriteBlock(FileRequest* request);
  int ProceedLoadLastWriteBlock(FileRequest* request);
  // Enters the logs of the last scan (RecoveryLogIndexList, front first) into
  // the log list with their index records, moving the index data to a
  // secondary buffer whenever it is full, so no record is dropped. A log past
  // MaxFileSizeGB (the two marker positions aside) logs message 1311, sets the
  // request's status 2 and the segment invalid, and leaves the rest listed.
  void RecoveryAddLog(FileRequest* request);

  // --- Tasks (run by CCompressBufferThread::CallTask on the caller's thread) ---
  void TaskCompressIndex(FileRequest* request, CompressThrAllocHelper* helper);           // 1
  void TaskCompressLog(FileRequest* request, CompressThrAllocHelper* helper);             // 2
  void TaskUncompressIndexBlock(FileRequest* request, CompressThrAllocHelper* helper);    // 3
  void TaskUncompressLogBlock(FileRequest* request, CompressThrAllocHelper* helper);      // 4
  void TaskUncompressLogScan(FileRequest* request, CompressThrAllocHelper* helper);       // 5
  void TaskUncompressLogScanPages(FileRequest* request, CompressThrAllocHelper* helper);  // 6
  void TaskLoadLastBlock(FileRequest* request, CompressThrAllocHelper* helper);           // 7
  void TaskLoadLastBlockFromCache(FileRequest* request, CompressThrAllocHelper* helper);  // 8

  // --- Members, in declaration order ---
  ::LogList LogList;
  u32 UnusedLog = 0;
  u32 IndexLoadInProgress = 0;
  u32 FlushIndexActive = 0;
  u32 OptimizeActive = 0;
  u32 m_bWritePending = 0;
  u32 m_bOptimizePending = 0;
  u32 m_OptimizeFromClose = 0;
  u32 m_OptimizeFromIndex = 0;
  u32 IndexLoaded = 0;
  u32 IndexWriteBlockID = 0xFFFFFFFF;
  u32 IndexWriteBlockPos = 0;
  u32 OptimizeRewriteBlockID = 0xFFFFFFFF;
  // 0 none, 2 rewrite under way, 4 cancelled by an overlapping write.
  u32 OptimizeRewriteState = 0;
  u64 TimeStamp = 0;
  u32 OptimizeBlockID = 0xFFFFFFFF;
  u32 LastBlockID = 0xFFFFFFFF;
  u32 RewriteSkipCount = 0;
  u32 OptimizeRewriteIndexState = 0;
  u8 RewriteFlag = 0;
  // Set when an index read, index flush, recovery or in-place conversion
  // fails; refuses further operations until the reset.
  u32 bStopOptimizeOnError = 0;
  std::map<u32, LogIndexStruct> BlockLogMap;
  u32 m_u32RewriteIndexLastBlockPos = 0;
  std::list<LogIndexStruct> RecoveryLogIndexList;
  u32 IndexLinked = 0;
  // Bytes asked of the index flush's write under way (block image, link or
  // header): a completion reporting fewer is a failed write.
  u32 FlushWriteLen = 0;
  u32 LogCount = 0;
  u32 LastWriteBlockID = 0xFFFFFFFF;
  u32 LoadBlockID = 0xFFFFFFFF;
  u32 FirstRecoveryBlockID = 0xFFFFFFFF;
  u32 RecoveryActive = 0;
  u32 FirstIndexBlockID = 0xFFFFFFFF;
  u32 LastIndexBlockID = 0xFFFFFFFF;
  u32 ScanIndexBlockID = 0xFFFFFFFF;
  u32 FlushIndexBlockID = 0xFFFFFFFF;
  u32 LastIndexRewriteMaxBlockID = 0;
  // Primary index buffer (owned, new[]), capacity the file's IndexDataSize.
  u8* IndexData = nullptr;
  u32 IndexDataPos = 0;
  // Full index buffers waiting for a flush (owned entries).
  std::list<SecondaryIndexData*> secondaryIndexDataList;
  u32 LastStartBlockID = 0xFFFFFFFF;
  u32 LastOptimizeStartBlockID = 0xFFFFFFFF;
  // The load-last-block words.
  u32 LoadLastWriteBlockActive = 0;
  u32 LastWriteBlockLoaded = 0;
  u32 LoadLastWriteBlockFailed = 0;
  LoadBlockFileState_E LoadBlockFileState = LBFS_None;
  // Check value of the stored compressed bytes of LastWriteBlockID;
  // 0xFFFFFFFF = unknown.
  u32 m_LastWriteBlockCRC = 0xFFFFFFFF;
  // Requests that arrived while a reload ran, first in first out; no reference.
  std::list<FileRequest*> LoadLastWriteBlockPendingList;
  std::set<u32> FlushNotIndexedBlocks;
  BlockIntervalSet NotIndexedFreeBlockList;
  // PartialFreeLogBlockMap and PartialFreeLogBlockInfoMap.
  PartialBlockMaps PartialFreeLogBlocks;
  std::set<u32> RewriteBucketBlocks;
  std::set<u32> IndexBlocks;
  std::list<u32> IndexBlockList;
  std::list<u32> RecoveryEmptyBlockList;
  u32 RecoveryEmptyBlockCount = 0;
  // What the last block scan found behind its valid logs (written by the scan).
  BlockScanDamage ScanDamage;
  // Where recovery takes damage for the tail that the writer was busy with
  // when it stopped, set when a run starts: the last write block as the index
  // left it, or, without an index, the highest-numbered block that holds data
  // (RecoveryTearAtHighest; the damage seen last waits in RecoveryPendingTear
  // until a later block holds data too, which makes it damage).
  u32 RecoveryTornBlockID = 0xFFFFFFFF;
  bool RecoveryTearAtHighest = false;
  BlockScanDamage RecoveryPendingTear;
  // A block that the running recovery read holds bytes behind its type byte:
  // without a valid log anywhere that is a failure, while blocks of zeros
  // (never written further than allocated) are an empty file.
  bool RecoveryBlockHeldBytes = false;
  // Blocks that a record of the running index load has placed.
  BlockIntervalSet IndexPlacedBlocks;
  ActiveWritesMap ActiveWrites;
  // Owned; nothing in the engine creates one.
  ::OptimizePartialHelper* OptimizePartialHelper = nullptr;
  IndexRewriteState* IndexRewrite = nullptr;
  i64 EndOfFilePos = 0;
  u32 EndOfFileBlockID = 0xFFFFFFFF;
  u32 TruncateState = 0;
  u32 TruncateRequested = 0;
  u32 TruncateFailed = 0;
  u32 DVInPlaceState = 0;
  u32 DVInPlaceStopped = 0;
  i64 IndexMaxBlockID = 0;
  u32 IndexCurrBlockID = 0;
  u32 LastBlockLen = 0;
  u32 DVInPlaceOneBlock = 0;
  u32 DVInPlaceTwoBlocks = 0;
  // Bytes of the first-block write put over the file's start, while those
  // bytes are not yet known to be written (0: none); the step that puts the
  // original bytes back after a failure (0 none, 1 write, 2 cut).
  u32 DVInPlaceOverwriteLen = 0;
  u32 DVInPlaceRestoreStep = 0;
  u16 SendWriteSequence = 0;
  u16 ExpectedWriteSequence = 0;
  std::map<u16, FileRequest*> OutOfOrderRequests;
  FileRequest* CloseRequest = nullptr;
  std::list<FileRequest*> PendingReadIndexList;
  // Each parked request holds one reference.
  RequestList PendingFlushList;
  std::list<FileRequest*> PendingWriteList;
  PendingCompressChain PendingCompressList;
  std::map<u32, PendingBlockReadStruct> PendingBlockRequestListMap;
  AllocatedBlockList AllocatedDataBlocksList;
  std::list<FileRequest*> ActiveReadList;
  u32 FirstTransparentBlockID = 0xFFFFFFFF;
  u8 indexJustTruncated = 0;
  u8 FlushEndFlag = 0;
  // The owning file; not owned.
  CompressFile* file = nullptr;
  // Owned write context, null while the segment has none.
  WriteContext* LogWriteContext = nullptr;
  i32 indexThrInd = -1;
  // This segment's node in SegmentAccessList, valid while LastAccessExist.
  SegmentAccessListType::iterator LastAccessIter{};
  u32 LastAccessExist = 0;
  u32 ActiveAccessCount = 0;
  u32 ClosedOnMaxOpen = 0;
  u32 AccessMark = 0;
  u32 FileModified = 0;

 private:
  // The read's steps: one step of the state machine (its stages below, with
  // the read and recovery roads' stages), and its endings.
  int StepReadFile(FileRequest* request);
  // True when every log of the block the request has just inflated (pages of
  // its cache handle, block bytes in its task input buffer) is consistent and
  // its check value matches; otherwise logs the damage and answers false.
  bool VerifyInflatedBlock(FileRequest* request);
  void DropReadLookup(FileRequest* request);
  // The failures end the read's action with their outcome ("read failed",
  // "uncompress error", "cache allocation failed", "connection closed"), a
  // success with "read succeeded".
  enum ReadOutcome { kReadFailed, kUncompressError, kCacheAllocationFailed, kConnectionClosed };
  int ReplyReadFailed(FileRequest* request, ReadOutcome outcome);
  int FailReadBlock(FileRequest* request, bool status3, bool evict, ReadOutcome outcome);
  int FailReadLookup(FileRequest* request);
  int FinishRead(FileRequest* request);
  // Recovery's steps (its stages below, with the read and recovery roads'
  // stages): the end of a run (answers 1), the move to a secondary index
  // buffer, and the body of both block log scans.
  int FinishRecovery(FileRequest* request);
  // Judges the last scan's damage: true when the run goes on (no damage, or a
  // torn tail where one is expected), false when it fails (message 1342).
  bool SettleScanDamage(FileRequest* request, bool holdsData);
  // Message 1342 and the segment invalid; message 1343 for a torn tail.
  void FailDamagedBlock(FileRequest* request, const BlockScanDamage& damage);
  void ReportTornTail(FileRequest* request, const BlockScanDamage& damage);
  void MoveIndexToSecondaryBuffer();
  void ScanLogBlock(FileRequest* request, CompressThrAllocHelper* helper, bool pages);

  // ---- The read and recovery roads as named stages ----
  // The index load's step (StepReadIndexFile): the walk of the index chain,
  // the settling of the loaded index, the end of the load.
  //
  // What the chain block the walk stands on needs next, from the checks that
  // end the walk and then the request's flags (IODone, IOSucceed, TaskDone).
  enum class ChainBlockStage {
    kOutOfFile,      // the block lies past the container's end (message 1106)
    kNotInFreeList,  // already claimed or read: a looping chain (message 1107)
    kSwapDetected,   // the file is a swap file
    kLoadStopped,    // the load already failed
    kRead,           // not read yet: its read is started
    kReadFailed,     // its read failed
    kDecode,         // read, not decoded: task 3 on it (or a bad type)
    kTake,           // decoded: it becomes an index block of the chain
  };
  // The walk: waiting for a block read or task, or over.
  enum class IndexChainWalk { kWaiting, kEnded };
  // A taken block: the chain goes on, it was the last, or the load stopped.
  enum class ChainBlockLink { kNextBlock, kLastBlock, kLoadStopped };
  // After the walk: recovery waits for a block, or the load is settled.
  enum class IndexLoadSettle { kRecoveryWaiting, kSettled };
  ChainBlockStage ClassifyChainBlock(const FileRequest* request, u32 blockId);
  IndexChainWalk WalkIndexChain(FileRequest* request);
  void StopIndexChain();
  void RefuseChainBlock(FileRequest* request, u32 blockId, ChainBlockStage stage);
  void FailChainBlockRead(FileRequest* request);
  void FlipReusedEntryVersion(u32 blockId);
  bool DecodeChainBlock(FileRequest* request, u32 blockId);
  ChainBlockLink TakeChainBlock(FileRequest* request, u32 blockId);
  void EndIndexChain(FileRequest* request);
  IndexLoadSettle SettleIndexLoad(FileRequest* request);
  void SettleCleanLoad(FileRequest* request);
  void EndIndexLoad(FileRequest* request);

  // The read's step (StepReadFile): what the read needs next, from its
  // progress, its lookup and its flags (IODone, IOSucceed, TaskDone).
  enum class ReadStage {
    kFinish,         // every byte answered, the file's end reached, or the
                     // optimize rewrite cancelled the read
    kLookUp,         // the range has no lookup yet
    kBlockReadDone,  // the block this request reads has completed
    kGapToEnd,       // no log is left: zeros to the end
    kFrontLog,       // the lookup's first log is served next
  };
  // A stage's helper: the loop goes on, or the step ends with its result.
  enum class ReadLoop { kGoOn, kStop };
  // A log's bytes from the read cache: copied, the block not cached, or a copy
  // short of what the block holds (damage).
  enum class CacheCopy { kCopied, kNotCached, kShortCopy };
  ReadLoop EnterReadStep(FileRequest* request, int* result);
  ReadStage NextReadStage(FileRequest* request);
  void LookUpReadRange(FileRequest* request);
  void ZeroReadToEnd(FileRequest* request);
  ReadLoop ServeFrontLog(FileRequest* request, int* result);
  void ZeroGapBeforeLog(FileRequest* request, const FindLogInfoStruct& log, i64 current);
  CacheCopy CopyLogFromCache(FileRequest* request, const FindLogInfoStruct& log);
  int ReadLogBlock(FileRequest* request, const FindLogInfoStruct& log);
  ReadLoop ReadBlockDone(FileRequest* request, int* result);
  int DecodeReadBlock(FileRequest* request);
  int CopyTransparentBlock(FileRequest* request, u32 blockLength);
  void RestartBlockRead(FileRequest* request);
  ReadLoop TakeDecodedBlock(FileRequest* request, int* result);

  // Recovery's run (ProceedRecovery, which answers 0 while it waits for a
  // block read, a scan or an index flush and 1 when the run has ended): what
  // the run needs next, from the blocks left to visit and the request's flags.
  enum class RecoveryStage {
    kAllVisited,    // no block is left to visit
    kSwapDetected,  // the file is a swap file
    kReadNext,      // the next block is read
    kReadFailed,    // the block's read failed
    kScanned,       // the block's scan has completed: it is classified
    kBlockRead,     // the block is read: scanned if data, else settled
  };
  // A step of the run: it waits (for a read, a scan or a flush), it ends, or
  // the next block follows.
  enum class RecoveryStep { kWaiting, kFinish, kNextBlock };
  void EnterRecoveryRun();
  RecoveryStage NextRecoveryStage(const FileRequest* request) const;
  RecoveryStep ReadNextRecoveryBlock(FileRequest* request, u32 diskBlocks);
  RecoveryStep TakeRecoveryBlock(FileRequest* request);
  void StartRecoveryScan(FileRequest* request);
  RecoveryStep SettleNonDataBlock(FileRequest* request, u8 type, bool holdsBytes);
  RecoveryStep ClassifyScannedBlock(FileRequest* request);

  // The index block's decode (task 3, TaskUncompressIndexBlock): its groups
  // one by one, each inflated, checked and applied; the task ends with the
  // block (kBlockDone) or goes on with the next group.
  struct IndexBlockDecode;
  enum class IndexGroupStep { kNextGroup, kBlockDone };
  IndexGroupStep DecodeIndexGroup(FileRequest* request, const IndexBlockDecode& decode,
                                  u64* blockPos);
  void InflateIndexGroup(const FileRequest* request, const IndexBlockDecode& decode, u64 inStart,
                         u32 len);
  // One index record (ApplyIndexRecord): its block id usable, skipped (the
  // ignored id) or bad; its block placed in the log list; the refusals of a
  // record no Start placed (message 1141) and of a position out of range (1139).
  enum class RecordBlockCheck { kUsable, kIgnored, kBad };
  RecordBlockCheck CheckRecordBlockID(FileRequest* request, const IndexLog& record, u32 past,
                                      u32 groupLen);
  bool PlaceRecordBlock(FileRequest* request, const IndexLog& record);
  void RefuseUnplacedRecord(FileRequest* request, const IndexLog& record);
  void RefuseRecordPosition(FileRequest* request, const IndexLog& record);
  // ---- end of the read and recovery roads' stages ----
  // The write stage without a compression stage, and the removal of a
  // request's range from ActiveWrites.
  void FailWithoutCompressionStage(FileRequest* request);
  void EraseActiveWrite(const FileRequest* request);
  // The truncate's steps.
  int StepTruncateFile(FileRequest* request);
  int WriteTruncateHeader(FileRequest* request);
  int SetTruncatedEnd(FileRequest* request);
  void TruncateStopped(FileRequest* request, int number, const char* format);
  int EndTruncateFile(FileRequest* request);
  // The close's steps: one step of the state machine, the optimize wish, the
  // header write, a failed header write, the cancel on the open-segment limit
  // and the end.
  int StepCloseFile(FileRequest* request);
  bool OptimizeWish() const;
  int WriteCloseHeader(FileRequest* request);
  void CloseHeaderFailed(FileRequest* request);
  int CancelCloseOnMaxOpen(FileRequest* request);
  int EndCloseFile(FileRequest* request);
  // The in-place conversion's steps: one step of each road, the block setup
  // of a partly converted file, the phase steps, a stop (message, Stopped,
  // Finish), the putting back of the original first bytes after a failed
  // first-block write, the end, and the index-writing road's end.
  int StepDVInPlace(FileRequest* request);
  int StepDVInPlaceWriteIndex(FileRequest* request);
  void SetUpConvertedBlocks();
  void ClearConversionFields();
  int DVInPlaceReadStart(FileRequest* request, bool* again);
  int DVInPlaceFirstBlock(FileRequest* request, bool* again);
  int DVInPlaceEnterBlocks(FileRequest* request, bool* again);
  int DVInPlaceCut(FileRequest* request);
  int DVInPlaceUpdateHeader(FileRequest* request, bool* again);
  int DVInPlaceStopWith(FileRequest* request, int number, const char* format);
  int DVInPlaceRestoreStart(FileRequest* request);
  int DVInPlaceFinish(FileRequest* request);
  int DVInPlaceWriteIndexEnd(FileRequest* request);
  bool DVInPlaceClosedOrStopped(const FileRequest* request) const;
  // The index flush's steps: one step of the state machine (its body), the
  // write of the block image, the link of the previous index block or the
  // header naming the first one, the bookkeeping of a buffer wholly on
  // storage, the failure and the end.
  int StepFlushIndex(FileRequest* request);
  int WriteIndexBlockImage(FileRequest* request);
  int LinkNewIndexBlock(FileRequest* request);
  void IndexBufferOnStorage(FileRequest* request);
  // noBlock: the flush ends because no index block can be had.
  int FailFlushIndex(FileRequest* request, bool noBlock = false);
  int FinishFlushIndex(FileRequest* request, bool noBlock = false);

  // --- The log map's and the index flush's stages ---
  // AddLog's stages: an item whose values do not fit the log list, one the
  // full index buffer has no room for, then the three kinds it enters.
  enum class LogItemStage { kBadItem, kIndexFull, kFreeBlock, kHole, kLog };
  LogItemStage ClassifyLogItem(i64 pos, u32 len, u32 blockId, int Index, int TransparentLog) const;
  // The block's BlockLength, 0 when it has no entry (none is created).
  u32 StoredBlockLength(u32 blockId) const;
  void ReportBadLogItem(FileRequest* request, i64 pos, u32 len, u32 blockId,
                        int TransparentLog) const;
  void ReportIndexOverrun(FileRequest* request) const;
  void EnterFreeBlockItem(u32 blockId, int Index);
  void EnterHole(u32 len, u32 blockId, int TransparentLog);
  void EnterLog(FileRequest* request, i64 pos, u32 len, u32 blockId, int Index, int TransparentLog);
  // The log's entry in the log list, or an end-of-file mark the list keeps
  // beside it when a log already ends at pos.
  void StoreLogEntry(i64 pos, u32 len, u32 blockId, u32 blockPos);
  // FreeLog's steps. A block a cut leaves: freed (closed and empty), or kept
  // and ranked as partial.
  enum class MarkBlock { kKept, kFreed };
  MarkBlock RetireMarkBlock(u32 id, int Index);
  // The end-of-file marks the range retires; freedMarkPos takes the mark's
  // position when its block was freed.
  void RetireEndOfFileMark(int Index, i64& freedMarkPos);
  void RetireOverlapEndOfFileMark(int Index, i64& freedMarkPos);
  // Sets RestartRead in the active reads whose remaining range [pos, E) or
  // the freed mark's position W touches.
  void RestartTouchedReads(i64 pos, i64 E, i64 W);
  // A log FindLog found, and how it lies against the freed range [pos, E).
  struct FoundLog {
    int notFound = 0;
    i64 pos = 0;
    u32 len = 0;
    u32 blockId = 0;
    u32 blockPos = 0;
  };
  enum class LogCut { kSpansRange, kOverlapsStart, kOverlapsEnd, kInside };
  static LogCut ClassifyLogCut(const FoundLog& log, i64 pos, i64 E);
  // Cuts the log as its overlap decides; returns its end (where the search
  // goes on).
  i64 CutLog(const FoundLog& log, i64 pos, i64 E, int Index);
  void KeepHeadAndTail(const FoundLog& log, i64 pos, i64 E);
  void KeepHead(const FoundLog& log, i64 pos);
  void KeepTail(const FoundLog& log, i64 E);
  MarkBlock DropLog(const FoundLog& log, int Index);
  void RankCutBlock(u32 id);
  // The index flush's stages, from the request's TaskDone and IODone: a block
  // to take, the buffer to compress, the block image to write, a write that
  // ended.
  enum class FlushStage { kTakeBlock, kCompress, kWriteImage, kWriteEnded };
  FlushStage FlushStageOf(const FileRequest* request) const;
  bool TakeIndexBlock(FileRequest* request);
  void SendCompressIndexTask(FileRequest* request);
  // An ended write: failed (messages logged; the flush must fail), a link or
  // header write started (its completion steps again), or written.
  enum class FlushWriteEnd { kFailed, kLinkStarted, kWritten };
  FlushWriteEnd EndIndexWrite(FileRequest* request);
  bool TakeNextFlushPass(FileRequest* request);

  // Index task's steps: the messages of a group that failed its check (a
  // closed container's damage also sets the request status 2), message 1140
  // for a closed container's damaged group, and one record applied (false:
  // the task ends, status 2).
  void IndexGroupFailed(FileRequest* request, u64 groupAt, u32 storedLen, u32 storedCrc, u32 crc,
                        std::span<const CheckValueRule::Piece> pieces, bool linked);
  void FailClosedIndexGroup(FileRequest* request, const char* what, u64 groupAt, u32 storedLen);
  bool ApplyIndexRecord(FileRequest* request, const IndexLog& record, u32 past, u32 groupLen);
  void ApplyBlockInfoRecord(FileRequest* request, const IndexLog& record);
  void CloseLastIndexedBlock();
  bool RestartIndexedBlock(FileRequest* request, u32 id);
  bool CheckIndexedBlockLength(FileRequest* request, u32 id);
  // The index rewrite's steps: the decision of state 0, the rewrite of the
  // chain (state 2), the header write and the release of the old index blocks
  // (state 4), and the clean-up after an error.
  void StartIndexRewrite(FileRequest* request);
  int RewriteIndexChain(FileRequest* request);
  int FinishIndexRewrite(FileRequest* request);
  int CleanUpIndexRewrite(FileRequest* request);
  // The reload's steps: one step by LoadBlockFileState, the first step and
  // the read's completion (false on a failure, *rc the result of what they
  // called), the task's completion, and the end of a reload.
  int StepLoadLastWriteBlock(FileRequest* request);
  bool StartLoadLastBlock(FileRequest* request, int* rc);
  bool LoadLastBlockRead(FileRequest* request, int* rc);
  void LoadLastBlockTaskDone(FileRequest* request);
  void EndLoadLastWriteBlock(FileRequest* request);
  // Set while a reload step runs; re-entries meanwhile wait in
  // LoadLastReentries (one reference each); the requests an ended reload lets
  // go on wait in LoadLastResumeList (no reference) until the outermost entry
  // proceeds them.
  bool LoadLastStepRunning = false;
  std::list<FileRequest*> LoadLastReentries;
  std::list<FileRequest*> LoadLastResumeList;

  // --- The in-place conversion's phase I (DVInPlaceFirstBlock) ---
  // Where phase I stands, in the order FirstBlockStageOf tests it.
  enum class FirstBlockStage {
    Failed,    // the read or the write failed
    Ended,     // the client went away or the conversion stopped
    Compress,  // the start is to be compressed into block 0
    Write,     // the header sector and block 0 are to be written
    Written,   // their write has ended
  };
  // What the compressed start allows.
  enum class FirstBlockFit {
    Fits,           // written over the file's first bytes
    NoBlock,        // nothing came out (message 1012)
    RetryOneBlock,  // two blocks' worth did not fit a block: phase 0 again with one
    TooLarge,       // one block's worth did not fit
  };
  // Sent: the compression task has the request and proceeds it when done;
  // Done: an empty file's sector is ready for its write.
  enum class FirstBlockTask { Sent, Done };
  FirstBlockStage FirstBlockStageOf(const FileRequest* request) const;
  FirstBlockFit FirstBlockFitOf(const FileRequest* request) const;
  FirstBlockTask CompressFirstBlock(FileRequest* request);
  int WriteFirstBlock(FileRequest* request, bool* again);
  int StartFirstBlockWrite(FileRequest* request);
  int FirstBlockWritten(FileRequest* request, bool* again);
  // The conversion ends as refused (the file stays plain).
  int RefuseFirstBlock(FileRequest* request);
};
