// FileSystemClient: the file-system client endpoint, through which the engine
// opens, reads, writes and closes the container on storage.
//
// A transfer of any length (ReadFile, WriteFile) is cut into block requests of
// at most the direction's maximum, issued one after the other: each next block
// goes out once the previous one has completed in full. A subclass performs the
// block requests (ReadFileBlock, WriteFileBlock) and reports each one back with
// HandleReadFileBlockDone / HandleWriteFileBlockDone, inside the call or later.
// The end of a transfer is reported to the request's instance with one
// HandleReadFileDone / HandleWriteFileDone; on failure the instance first takes
// the request's status and the completion carries (0, 0). Transfers of a
// size-cache database file (SizeCacheDBIO) are never reported.
//
// Issuing calls: 0 means "not started, no completion will come" (the caller
// completes the step itself); 1 means a completion has been or will be
// delivered, whatever its outcome. A subclass's block and storage operations
// answer the same way: 1 exactly when their completion has been or will be
// reported. Blocks completed inside the subclass's call are continued by a loop,
// not by one nested call per block.
//
// The transfer state lives in the request (BlockData, BlockPos, BlockTotalLen,
// BlockDoneLen, BlockLen), so a request carries one transfer at a time; the
// request and its buffer are borrowed until the transfer ends. The write
// cluster wait list holds one reference per parked request, given back when the
// endpoint is destroyed. The revert program's RevertClientConnection derives
// from it. It is the engine's StoragePort (Compress/Request/StoragePort.h).
#pragma once

#include <list>
#include <vector>

#include "Compress/Request/StoragePort.h"
#include "SysUtils/SysTypes.h"

class FileRequest;
struct NFSFileHandleStruct;

class FileSystemClient : public StoragePort {
 public:
  FileSystemClient() = default;
  FileSystemClient(const FileSystemClient&) = delete;
  FileSystemClient& operator=(const FileSystemClient&) = delete;

  // --- Virtual operations, in slot order ---
  // One block request of a transfer: `len` bytes at `pos` of the stored file
  // `handle`. Reports through HandleReadFileBlockDone / HandleWriteFileBlockDone.
  virtual int ReadFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len) = 0;
  virtual int WriteFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) = 0;
  // Releases the requests parked in the write cluster wait list, in order.
  virtual ~FileSystemClient();
  // Opens the file named by the request's instance; completes through the
  // instance's HandleOpenFileDone.
  virtual int OpenFile(FileRequest* req) = 0;
  // Closes the storage file; completes through the instance's HandleCloseFileDone.
  virtual int CloseFile(FileRequest* req, u64 handle) = 0;
  // Starts a storage end-of-file change; completes through
  // CompressFile::HandleSetEndOfFileDone.
  virtual int SetEndOfFile(FileRequest* req, u64 handle, i64 size, int flag) = 0;
  // Locks one byte range on the storage side for the request; a lock that was
  // started (1) is reported through HandleLockFileDone.
  virtual int LockFile(FileRequest* req, u64 offset, u64 length) = 0;
  // The storage queries below answer 0 (not issued / no) in the base.
  virtual int GetFileTimes(FileRequest* req);
  virtual int GetRestoreAccessTimeAttrib(const FileRequest* req);
  virtual int NVBIsCompress(const FileRequest* req);
  virtual int IsShareStateAllowDVIP(const FileRequest* req);
  virtual int SetFileTimes(FileRequest* req, u64 handle);
  virtual int SetAllocationSize(FileRequest* req, u64 size);
  virtual int GetFileAttributes(FileRequest* req);
  virtual int QueryFileInfo(FileRequest* req);
  // Non-zero when the storage side takes clustered writes now.
  virtual int IsWriteClusterEnable() = 0;
  virtual int QueryFileBasicInfo(FileRequest* req, u8* info, u16 infoLen);
  virtual int OpenSizeCacheDBFile(FileRequest* req, const u8* name, u32 nameLen);
  virtual int OpenSizeCacheDBFile(FileRequest* req, const NFSFileHandleStruct& handle);

  // --- Transfers ---
  // Sets the largest read and write block; a subclass calls it from its
  // constructor. A maximum of 0 is refused: answers 0 and keeps both as they
  // were; 1 when stored.
  int SetMaxBufferSize(u32 readMax, u32 writeMax);
  // Starts a read transfer of `len` bytes at `pos` into `data`; the first block
  // goes to `handle`, every later one to the request's target. A read whose
  // first block would be empty logs 1801; with a zero read maximum (or no
  // instance to report to) the read is refused with 0. Otherwise the result of
  // the first block request.
  int ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len, u8* data) override;
  // Records `pos` as the request's last container write position
  // (LastWritePos), tells the file's hole tracker about the write when it has
  // one, then starts a write transfer as ReadFile does (0 with a zero write
  // maximum).
  int WriteFile(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) override;
  // The subclass reports a read block: `data` holds the `len` bytes it read
  // (borrowed for the call).
  void HandleReadFileBlockDone(FileRequest* req, int succeeded, const u8* data, u32 len);
  // The subclass reports a write block of which `len` bytes were written.
  void HandleWriteFileBlockDone(FileRequest* req, int succeeded, u32 len);

  // The subclass reports a storage lock that its LockFile started (answered
  // 1), inside that call or later. Clears the request's storage-lock mark,
  // sends the lock reply that the compressed file held back for it, if any
  // (the status it held, whatever the storage's outcome: the ranges were
  // granted and entered), exactly once, and gives back the reference that
  // the lock held on the request.
  void HandleLockFileDone(FileRequest* req, int succeeded);

  // --- Write clustering ---
  // 1 when the subclass takes clustered writes now; otherwise parks the request
  // (taking one reference) at the tail of the wait list and answers 0.
  int IsWriteClusterEnable(FileRequest* req);
  // Traces the number of parked requests; they stay parked.
  void WriteClusterEnable();

  // --- Fields, in order ---
  u32 readMaxBufferSize = 0;
  u32 writeMaxBufferSize = 0;
  // Requests parked until write clustering is enabled, in arrival order.
  std::list<FileRequest*> writeClusterWaitList;

 private:
  // One block call of a transfer on the stack: a completion of the same
  // request's block inside it leaves the next block to the loop that made the
  // call instead of nesting another call.
  struct BlockCall {
    FileRequest* req;
    bool nextDue;
    bool nextIsWrite;
    u64 nextHandle;
  };

  // Issues blocks of the request's transfer until one does not complete inside
  // its call (or the transfer ends); returns the first block call's result.
  int IssueBlocks(FileRequest* req, bool isWrite, u64 handle, i64 pos, u32 len, const u8* data);
  // Hands the next block of the request's transfer to the loop on the stack,
  // or runs a loop here when there is none.
  void ContinueTransfer(FileRequest* req, bool isWrite);
  // The storage handle of a transfer's later blocks.
  static u64 TargetHandle(const FileRequest* req);
  // Ends a transfer as failed: the instance takes the request's status and
  // gets (0, 0); nothing for size-cache I/O.
  static void FailTransfer(FileRequest* req, bool isWrite);

  std::vector<BlockCall*> m_BlockCalls;
};
