// CompressFile: one open compressed container, shared by all open instances of
// that container.
//
// Owns: the copy of the header record, the file segment (created on demand by
// FindSegment, freed by ReleaseSegment), the lock manager, the share manager,
// the previous FileID copy, the hole tracker and the list PendingSetEOFList
// (its nodes, not the requests in it). Borrows: the instances in
// m_FileInstanceList (the instance layer owns them and detaches them before it
// deletes the file) and every request handed in (callers keep their reference;
// a parking list here holds one more, see the list's comment).
//
// Every operation on the file's contents is a reference-counted FileRequest.
// A step that waits for storage ends; its completion re-enters the engine
// through ProceedOperation, which resumes the request by its operation code
// (FileStates.h). Completions may arrive inside the call that issued them, so
// every step finishes its own bookkeeping before it hands the request on and
// touches it no more afterwards.
//
// Results: the int that a request entry returns is 1 when a reply has been or
// will be delivered for the request, 0 when none will come (a wrong-operation
// report). ProceedOperation returns what the chosen step returns.
//
// Single-threaded: all operations run on the engine's one thread; no lock.
#pragma once

#include <list>
#include <map>
#include <set>
#include <vector>

#include "Compress/Segment/BlockIntervalSet.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Utils/FileIDType.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/RequestList.h"
#include "Utils/RevertInfo.h"
#include "SysUtils/SysTypes.h"

class ByteRangeLockPort;
class CompressFileInstance;
class FileRequest;
class FileSegment;
class SharePort;
class TransparentHoleTracker;

class CompressFile {
 public:
  using InstanceSet = std::set<CompressFileInstance*>;

  // `header` is copied (41 bytes) when given; without one the record stays
  // zero with BlockLength 0xFFFF (TransparentFile). See the .cpp for the rules
  // of m_FileSize, IndexDataSize and split_mode.
  CompressFile(const FileHeaderStruct* header, int isNewFile);
  CompressFile(const CompressFile&) = delete;
  CompressFile& operator=(const CompressFile&) = delete;

  // --- Virtual operations, in slot order ---
  // Frees what the file owns (the segment through ReleaseSegment), ends an
  // unfinished in-place conversion's count (InDVInPlaceCompleted(null)).
  virtual ~CompressFile();
  // Starts or joins the open of the file for req's instance; `size` is the
  // container's size on disk. The reply reaches the server's HandleOpenFileDone.
  virtual int OpenFile(FileRequest* req, i64 size);
  // Close of one instance; ends in the instance's HandleCloseFileDone.
  virtual int CloseFile(FileRequest* req);
  // m_FileSize; the int is not used.
  virtual i64 GetFileSize(FileRequest* req, int flag) const;
  // The larger of m_FileSize and allocationSizeBytes (unsigned comparison).
  virtual i64 GetAllocationSize(const FileRequest* req) const;
  virtual void SetAllocationSize(FileRequest* req, u64 size);
  virtual i64 GetFileAccessTime() const;
  virtual i64 GetFileOpenTimeStamp() const;
  // The close step after the file times: closes the container through the
  // client endpoint, or reports the close failed to the instance.
  virtual void HandleSetFileTimesDone(FileRequest* req, int status);
  virtual bool Compressed() const;

  // --- Instances ---
  void IncOpenCount(CompressFileInstance* finst);
  void DecOpenCount(CompressFileInstance* finst);
  // The same for the instance at `it`; `it` moves to the next instance.
  void DecOpenCount(InstanceSet::iterator& it);
  // Number of attached instances ("FICount").
  u32 OpenCount() const { return static_cast<u32>(m_FileInstanceList.size()); }
  u32 FreeBlockCount() const { return static_cast<u32>(FreeBlockList.Size()); }

  // --- Requests ---
  int ProceedOpenFile(FileRequest* req);
  // The open's index load through the segment; a load that was not started
  // (the segment answered 0) ends the open as failed at once.
  int StartIndexLoad(FileRequest* req);
  // The dispatcher: every completion of the engine calls it.
  int ProceedOperation(FileRequest* req);
  int ReadFile(FileRequest* req, i64 pos, u32 len);
  // Storage completion of a read issued for req; resumes it.
  int HandleReadFileDone(FileRequest* req, int succeed, u32 len);
  // The segment's end of a read: releases the segment reference, replies.
  void SegmentReadFileDone(FileRequest* req, int status, const u8* data, u32 len);
  // The segment's end of a close (also called directly by CloseFile).
  int SegmentCloseFileDone(FileRequest* req);
  // Replies at once with HandleGetFileSizeDone(req, 1, m_FileSize, DiskFileSize).
  void GetFileSize(FileRequest* req);
  // Creates the segment if needed, takes a segment reference, starts the
  // segment's index load. Nothing calls it.
  int ReadIndexFile2(FileRequest* req);
  // Trace record only.
  void ReleaseFile();

  // --- Writes, end of file, allocation size, storage completions ---
  void WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data);
  void SetEndOfFile(FileRequest* req, i64 pos);
  void HandleSetAllocationSizeDone(FileRequest* req, bool succeeded);
  void SegmentWriteFileDone(FileRequest* req, int succeeded, u32 len);
  void SegmentSetEndOfFileDone(FileRequest* req, int succeeded);
  int HandleWriteFileDone(FileRequest* req, int succeeded, u32 len);
  int HandleSetEndOfFileDone(FileRequest* req, int succeeded);
  int HandleGetFileTimesDone(FileRequest* req, int succeeded);
  // Called when finst's internal operations reach 0: releases a segment that
  // stopped on an error when finst is the file's only, idle instance.
  void SegmentCheckStatus(CompressFileInstance* finst);

  // --- Segment ---
  void FindSegment();
  // Frees a segment (nothing for null): off the idle list, its cached blocks
  // dropped, deleted, `segment` cleared.
  void ReleaseSegment(FileSegment* seg);
  void ResetCompressFile();

  // --- Block bookkeeping ---
  // Gives back a data block that the log map left empty: reads waiting on the
  // block restart, the id joins the segment's NotIndexedFreeBlockList (not yet
  // FreeBlockList), its UnusedLogs leave the segment's UnusedLog and its
  // BlockLength and LogCount become 0; Index != 0 also drops the block from the
  // read cache. Needs the segment.
  void FreeBlock(u32 blockId, int Index);
  // Takes a block for writing: the smallest id of FreeBlockList, else a new
  // id at the end (BlockCount grows), and resets it (ResetBlock). Never fails.
  // Needs the segment.
  u32 AllocateBlock();
  // The allocation of an index block: while a set-end-of-file runs
  // (PendingSetEOFList exists) `req` is appended to that list without a
  // reference and 0xFFFFFFFF answered, and the request is proceeded again when
  // the list is resumed; otherwise AllocateBlock().
  u32 AllocateBlockForFlush(FileRequest* req);
  // The allocation of a data block: at once while a free block exists, also
  // while a set-end-of-file runs; when the container would have to grow then,
  // `req` is appended to PendingSetEOFList (no reference) and 0xFFFFFFFF
  // answered. Nothing in the engine calls it.
  u32 AllocateBlockForWrite(FileRequest* req);
  // Ends the wait of PendingSetEOFList: the list is detached, each request
  // proceeded in order (a write or set-end-of-file takes the write stage
  // again), the list freed. Nothing without a list.
  void ResumeSetEOFPending();
  // Prepares a block for reuse: a Complete block gets the other Version and
  // cleared counters. Message 1401 (naming ResetBlockCaller, which goes back
  // to 0) when the log list still holds logs of it. 1 when the block was
  // empty, else 0. Needs the segment.
  int ResetBlock(u32 blockId);
  // Trims free blocks at the end of the container (BlockCount shrinks).
  void DropLastFreeBlocks();
  // Removes the free ids at or past BlockCount.
  void DropOutOfFileFreeBlocks();
  // Adds the id to FreeBlockList (nothing when present); `trace` only says
  // whether the insertion writes its trace record.
  void FreeBlockListInsert(u32 blockId, bool trace);
  // Reads block `blockId` into `buffer` (0x20000 bytes, borrowed until the
  // completion) through the request's storage client; the outcome arrives
  // through HandleReadFileDone. A block out of the file reads as zeros with
  // success (message 1402). Nonzero when the read is under way or completed.
  int ReadBlock(FileRequest* req, u32 blockId, u8* buffer);
  // Writes block `blockId` from `data`, cut to the end of the file; the
  // outcome arrives through HandleWriteFileDone. Nothing in the engine calls it.
  int WriteBlock(FileRequest* req, u32 blockId, const u8* data);

  // --- Queries (0 / false without a segment) ---
  bool IsIndexLoadInProgress() const;
  bool IsOptimizeActive() const;
  bool IsIndexLoaded() const;
  bool IsSegmentValid() const;
  u32 GetPartialBlockMapSize() const;
  u32 GetIndexBlockSize() const;
  u32 GetNotIndexedFreeBlockSize() const;
  // Opening request of the first instance (address order) whose opening
  // request is of protocol type 2; else null.
  FileRequest* GetFileOpenNFSRequest() const;
  // Always 0.
  u32 GetDVInPlaceCompressionProgress(const CompressFileInstance* finst) const;

  // --- Locks, shares, snapshot names ---
  // LockFile creates the lock manager, GrantOpen of a CIFS request the share
  // manager, on first use; both live until the file is destroyed. LockFile
  // answers through the server endpoint's HandleLockFileDone at once, or,
  // when the storage side took a lock for the request (IsStorageLockPending
  // 1), from that lock's completion.
  int LockFile(FileRequest* req);
  int UnlockFile(FileRequest* req);
  void RemoveFileLocks(FileRequest* req, u64 handle);
  int GrantOpen(const FileRequest* req, u64 handle);
  int GrantRead(FileRequest* req, u64 handle);
  int GrantWrite(FileRequest* req, u64 handle);
  void RemoveShare(const FileRequest* req, u64 handle);
  // Whether a name (ASCII, or UTF-16LE when `unicode`; len in bytes) lies on
  // a snapshot path.
  static bool IsSnapshotFile(const u8* name, int len, int unicode);
  bool IsSnapshot(const FileRequest* req) const;

  // --- Header updates and pending header writes (CompressFileHeader.cpp) ---
  // A writer changes `header`, sets req's state to its header-write state and
  // asks IsPendingWriteHeader: 0, it may write now (the file is marked as
  // writing) and calls req's instance WriteHeader(req, &header); 1, req was
  // parked (no reference taken) and is written when its turn comes.
  int IsPendingWriteHeader(FileRequest* req);
  // Called once per completed header write of this file: clears the mark, and
  // when writers are parked, marks it again and writes the header for the
  // first of them (with the header copy as it is then).
  void ResumePendingWriteHeader();
  // Remembers the header's FileID in PrevFileID, lets req's server endpoint
  // write a new one into `header`, has req's instance move the file to it in
  // the FileID maps (the old one under update), and sets req's state.
  void PrepareUpdateFileHeader(FileRequest* req, int state);
  // 1 when the update away from PrevFileID is in flight; 0 without PrevFileID.
  int IsUpdateFileIDInProgress() const;
  // 1 when the last FileID update (or the construction) is more than
  // minimumAgeMs old by the engine clock and no update is in flight. The first
  // argument is not used.
  int IsUpdateFileIDNeeded(unsigned long unused, u32 minimumAgeMs) const;
  void SetMTValidity(u8 valid);
  // The first instance (set order) that may read the header to verify a
  // FileID update; null when there is none or the file is ClosedOnError.
  CompressFileInstance* FI_4_FileIDVerification() const;
  // LastFileSize = the plain size; LastFileMTime = LastSetAttribMTime =
  // FileModifiedTime; returns that time.
  i64 SetLastAttrib();

  // --- Split files (CompressFileSplit.cpp) ---
  // A file's split: split_mode 0 -> 1 (started: the instances hold their
  // requests) -> 2 (the header with a new FileID is being written) -> 3 (it
  // was written; the other instances reread their headers) -> 4 (over).
  // Starts a split for the instance whose write needs one.
  void SplitFileStartProcessing(const CompressFileInstance* initiator);
  // 1 when no taking-part instance (not closing, not split-disabled) has
  // internal I/O in flight.
  int SplitFileIsNoIO() const;
  // Writes the header with a new FileID, carried by the initiator's first
  // held request; nothing when no instance has one.
  void SplitFileStartUpdateFileHeader();
  // Ends the split after the header write (`success` 0: failed): the other
  // instances reread their headers, or replay at once after a failure; the
  // initiator replays.
  void SplitFileStopUpdateFileHeader(FileRequest* req, int success);
  // Opens a reopened instance on this file (a new object for isNewFile);
  // the result of the file-times fetch or of the open's next step.
  int SplitFileOpenFile(FileRequest* req, i64 diskSize, int isNewFile);
  // The split's steps for a request of operation 13.
  int ProceedSplitFile(FileRequest* req);
  // The initial write request of the first instance that has one, or null.
  FileRequest* SplitFileGetInitialWriteReq();

  // --- In-place conversion bookkeeping ---
  void InDVInPlaceStarted(FileRequest* req);
  void InDVInPlaceCompleted(FileRequest* req);
  // Block from which a full optimisation would start; 0xFFFFFFFF: none.
  u32 startingOptimizeFull();

  // --- Time setters ---
  void SetFileModifiedTime(i64 t, bool keep);
  void SetFileAccessTime(i64 t);
  void SetNewAttribModifiedTime(i64 t);
  void SetStorageModifiedTime(i64 t);
  void SetExcelBugModifiedTime(i64 t, u32 clientIP);
  // Set once: OpenTimeStamp = t - gSystemClock.CurrentFileTime while it is 0.
  void SetFileOpenTimeStamp(i64 t);

  // --- Print operations (nothing without a report stream) ---
  static void PrintIntSetToScreen(const char* name, const std::set<u32>& set,
                                  const _revert_info& info);
  static void PrintIntSetToScreen(const char* name, const BlockIntervalSet& set,
                                  const _revert_info& info);
  static void PrintIntListToScreen(const char* name, const std::list<u32>& list,
                                   const _revert_info& info);
  static void PrintIntMapToScreen(const char* name, const std::map<u32, u8>& map,
                                  const _revert_info& info);
  void PrintFileInfoToScreen(const _revert_info& info) const;
  void PrintLogInfoToScreen(const _revert_info& info) const;
  // The same contents as trace records at trace level 255.
  static void PrintIntSet(const char* name, const std::set<u32>& set);
  static void PrintIntSet(const char* name, const BlockIntervalSet& set);
  static void PrintIntList(const char* name, const std::list<u32>& list);
  void PrintPendingLists() const;

  // --- Members (all other code of the engine uses these names) ---
  // Writers parked while a header write is in progress, first in first out.
  // The list holds no reference: each writer's owner keeps it alive.
  RequestList pendingWriteHeaderList;
  // 1 while a header write of this file is in flight.
  int writeHeaderPending = 0;
  u32 BlockCount = 0;
  int TruncatePending = 1;
  // The segment changed the container; cleared when the close sets the times.
  int FileModified = 0;
  // The segment was released after an error and the server told to close the
  // file; never cleared. Every segment step is refused while it is set.
  int ClosedOnError = 0;
  // Set-end-of-file requests waiting for a flush or write (owned list; the
  // requests are the segment's).
  RequestList* PendingSetEOFList = nullptr;
  BlockIntervalSet FreeBlockList;
  ByteRangeLockPort* lockManager = nullptr;
  SharePort* shareManager = nullptr;
  u8 MTValidity = 1;
  // 0 no split, 1 started, 2 header update, 3 reopening, 4 over / new file.
  u32 split_mode = 0;
  u32 m_splitFileIsWritePerformed = 0;
  u8 InDVInPlace = 2;
  u64 allocationSizeBytes = 0;
  // The open instances, ordered by address; its size is the open count.
  InstanceSet m_FileInstanceList;
  FileSegment* segment = nullptr;
  i64 m_FileSize = -1;
  i64 m_IndexFileSize = 0;
  i64 DiskFileSize = 0;
  i64 LastFileSize = 0;
  u32 OpenCountWrite = 0;
  int isNewFile = 0;
  FileHeaderStruct header;
  u32 IndexDataSize = 8192;
  i64 FileCreatedTime = 0;
  i64 FileAccessTime = 0;
  i64 FileModifiedTime = 0;
  i64 FileChangeTime = 0;
  i64 LastFileMTime = 0;
  i64 SavedFileMTime = 0;
  i64 LastSetAttribMTime = 0;
  i64 NewAttribModifiedTime = 0;
  // Open-access time stamp, relative to gSystemClock.CurrentFileTime.
  i64 OpenTimeStamp = 0;
  i64 ExcelBugModifiedTime = 0;
  u32 ExcelBugClientIP = 0;
  i64 StorageModifiedTime = 0;
  i64 StorageLastModifiedTime = 0;
  // The FileID before the last header update (owned), null until then.
  FileIDType* PrevFileID = nullptr;
  // m_CurrentMsec at construction or at the last successful FileID update.
  u64 FileIDClock = 0;
  // Code left by the caller of ResetBlock for its message.
  u32 ResetBlockCaller = 0;
  TransparentHoleTracker* holeTracker = nullptr;
  // Set, every segment operation is invalid; nothing sets it in this system.
  u32 SwapDetected = 0;
  // 1 from construction until the first read step or the end of a truncate.
  u32 FirstAccessPending = 1;
  // Milliseconds of the file's in-place conversion, 0 = none; nothing sets it.
  i64 DVInPlaceTimeStamp = 0;
  // A further time stamp that only the FileID matching reads; nothing sets it.
  i64 MultipleFileIDTimeStamp = 0;
  // The instance that writes the file; nothing in the engine sets it.
  CompressFileInstance* WriteInstance = nullptr;
  // A close whose clean header could not be written; its instance answers it
  // as failed (and clears this) once the storage handle is closed. Not owned.
  FileRequest* FailedCloseRequest = nullptr;

 private:
  // --- The open road's stages (ProceedOpenFile) ---
  // Where an open stands, in the order ProceedOpenFile tests it.
  enum class OpenStage {
    ConnectionClosed,  // the client went away: ended by its operation
    StoppedOnError,    // the segment stopped on an error: ended by its operation
    ConversionReopen,  // an in-place conversion's reopen: back to its instance
    NotClosedCleanly,  // the index is loaded (and the container recovered) first
    IndexToLoad,       // a clean container whose segment has no index yet
    Ready,             // answered now
  };
  // What the road of a container not closed cleanly did with the request:
  // handed it on to a load or conversion that goes on later, or left it ready
  // for the reply.
  enum class UncleanOpen { HandedOn, Ready };
  OpenStage OpenStageOf(const FileRequest* req) const;
  int EndOpenOnClosedConnection(FileRequest* req);
  int EndOpenOnStoppedSegment(FileRequest* req);
  // Their common cases: a split's or an in-place reopen's open ends as
  // stopped; any other operation is logged as wrong (message number), 0.
  int EndOtherOpen(FileRequest* req, int number);
  // HandedOn: *handedOn is ProceedOpenFile's result.
  UncleanOpen ProceedUncleanOpen(FileRequest* req, int* handedOn);
  // The answer of an open that is ready: the reply, or the split's next step.
  int ReplyOpened(FileRequest* req);
  // Drops the segment reference the request holds for the open, if any.
  void ReleaseOpenReference(FileRequest* req);
  // The open's reply; touches nothing of the file afterwards. Returns 1.
  int ReplyOpen(FileRequest* req, int status, int compressed);

  // The destructor's part in the hand-over of parked header writes: a writer
  // of this file handed over and not yet issued ends as failed.
  void DropResumedHeaderWrites();
  // The level-255 lines of a split's start or end ("Started" / "Stopped"):
  // the file with its FileID, and the request's protocol, addresses, handle
  // and the instance's file name.
  void LogSplitLines(bool started, const FileRequest* req) const;
  // ProceedSplitFile while the header update is under way (split_mode 2),
  // by the request's state.
  int ProceedSplitUpdate(FileRequest* req);

  // Set while SplitFileStopUpdateFileHeader reopens the other instances; an
  // instance reattached to this file inside that step (its header reread
  // completed inside the call) waits in m_ReattachedDuringSplit until the
  // split is over, instead of meeting split_mode 3.
  bool m_InSplitReopen = false;
  std::vector<FileRequest*> m_ReattachedDuringSplit;
};
