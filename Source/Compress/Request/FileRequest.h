// FileRequest: the reference-counted request that carries one file operation
// through the engine (instance, compressed file, segment, tasks).
//
// The creator holds the first reference; every holder that keeps the pointer
// past a call (a parking list, a chained request, an instance) takes one more
// with AddRef and gives it back with Release. The last Release destroys the
// request through its virtual destructor. Counting is plain, unlocked: the
// engine runs on one thread.
//
// The request owns: the I/O buffer (IOData, one allocation that starts
// IODataHeaderLen bytes before IOData), the task output (TaskOutput), the log
// lookup of a read (FindLogMap), the task input allocation made by
// AllocTaskInputBuffer, and one reference of NextChainedRequest. It borrows the
// instance (finst) and the two endpoints, which must outlive it.
//
// The concrete class (RevertRequest) supplies the protocol-side answers; the
// base gives the engine's defaults. The engine reads and writes the public
// fields directly.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Buffer/ReadCache/BufferHandler.h"
#include "Compress/Request/RequestCacheHandle.h"
#include "Buffer/FindLogInfoStruct.h"
#include "Compress/Format/Handle128.h"
#include "Utils/LogGroups.h"
#include "SysUtils/SysTypes.h"

class FInstance;
class RangeLock;
class ServerPort;
class StoragePort;
class TaskOutputBufferBase;
class CSizeCacheDBFile;

class FileRequest {
 public:
  // An operation applied along a chain of requests (OperateOnChainedRequests).
  class OperationFunc {
   public:
    virtual void operator()(FileRequest* request) = 0;
    virtual ~OperationFunc() = default;
  };

  // PrefixDummyRequest value meaning "the prefix request is still to be
  // created". Store and test it only through this constant.
  static inline FileRequest* const kPrefixDummyToCreate =
      reinterpret_cast<FileRequest*>(static_cast<std::uintptr_t>(0xFFFFFFFFu));

  // One reference, the given endpoints, time stamp from the engine clock (live
  // when gCfgParams.RequestTimeStampLive is on, else the cached "now"); every
  // other engine field 0 or null, WriteSequence 0xFFFF, ActionId 0xFFFFFFFF.
  FileRequest(StoragePort* client, ServerPort* server);
  FileRequest(const FileRequest&) = delete;
  FileRequest& operator=(const FileRequest&) = delete;

  // Frees IOData, FindLogMap, TaskOutput and the task input allocation, then
  // releases one reference of NextChainedRequest.
  virtual ~FileRequest();

  // Virtual operations, in slot order after the destructor.
  // A new request on the same file with one reference; the caller owns it.
  virtual FileRequest* Duplicate() const = 0;
  // Copies the reply fields of a chained answer; nothing in the base.
  virtual void UpdateReplyFieldsFrom(const FileRequest* other);
  // 0 none, 1 CIFS, 2 NFS, 3 a second none type; 0 in the base.
  virtual int GetProtocolType() const;
  virtual const u8* FileName() const = 0;
  virtual u16 FileNameLen() const = 0;
  // Nothing in the base.
  virtual void SetFileName(const u8* name, u16 length, int isUnicode);
  virtual int IsUnicode() const;
  virtual int IsOpenCommand() const;
  virtual u32 GetStatus() const = 0;
  // The protocol status.
  virtual void SetStatus(u32 status) = 0;
  // The engine status; nothing in the base.
  virtual void SetStatus2(u32 status);
  // 1 in the base.
  virtual int StatusIsFileExist() const;
  // Allocates length + headerLength bytes: IOData points headerLength bytes
  // in, IOLen = length. An earlier buffer is not freed (ReleaseIOData first).
  virtual void AllocIOData(u32 length, u32 headerLength);
  virtual int IsServerConnectionClosed() const = 0;
  virtual u32 GetClientIP() const = 0;
  virtual u32 GetServerIP() const = 0;
  virtual u32 GetServerID() const = 0;
  // "N/A" in the base.
  virtual std::string GetFileHandleHex() const;
  // The file name for log lines: a Unicode name converted to ASCII, another
  // up to its first NUL; empty without a name.
  std::string FileNameText() const;
  // "Proto=%s ClientIP=%s ServerIP=%s FileHandle=%s FileName=%s
  // FileNameLen=%d" of this request, as log lines naming its file show it.
  std::string IdentityText() const;
  // The request's description for the log; nothing in the base.
  virtual void PrintInfo(LogGroups group, LogVerboseLevel level, const char* prefix) const;
  virtual int IsFileInBlackList() const;
  virtual int IsSizeCacheDBPending();
  virtual void RemoveSizeCache();
  // Size in bytes of the concrete object.
  virtual u32 Size() const = 0;
  // Times of the file as the open reported them; 0 in the base.
  virtual i64 GetFileCreatedTime() const;
  virtual i64 GetFileAccessTime() const;
  virtual i64 GetFileModifiedTime() const;
  virtual i64 GetFileChangeTime() const;
  virtual i64 GetOpenAccessTimeStamp() const;

  // Members of a protocol layer's lock, unlock, share and data requests. The
  // base answers as a request without them: no ranges (null lists), no owner
  // words, no storage lock pending, reply mode 0, and a refusal recorded
  // nowhere.
  // The ranges to lock / unlock in the client's order, or null for none; the
  // list is borrowed from the request and lives as long as it does.
  virtual const std::list<RangeLock>* GetLockList() const;
  virtual const std::list<RangeLock>* GetUnlockList() const;
  // 1 when the lock request uses 64-bit range records.
  virtual int IsLargeFileLock() const;
  // The handle the request addresses: ClientHandle in the base.
  virtual Handle128 GetFileHandle() const;
  virtual u32 GetPid() const;
  virtual u32 GetOwnerId() const;
  // Marks (1) or clears (0) a lock sent to the storage side for the request.
  virtual void SetStorageLockPending(int pending);
  virtual int IsStorageLockPending() const;
  // The open-mode word (commands 2 and 45) or the desired-access mask (5,
  // 160, 162), and the share-access mask.
  virtual u32 GetDesiredAccess() const;
  virtual u32 GetShareAccess() const;
  virtual int GetReplyMode() const;
  virtual void SetReplyMode(int mode);
  // Records a refusal for the reply to the client: NT status, error class
  // and error code.
  virtual void SetErrorStatus(u32 ntStatus, u32 errorClass, u32 errorCode);

  // One reference more; returns the new count.
  u32 AddRef();
  // One reference less; returns the count after the decrement. At 0 the
  // request is destroyed and must not be touched afterwards.
  u32 Release();
  // Frees IOData's allocation (when set) and clears IOData, IODataHeaderLen and
  // IOLen.
  void ReleaseIOData();
  // Empties and frees FindLogMap (when set) and clears the pointer.
  void ReleaseFindLogMap();
  // Gives the request an owned task input buffer of `size` bytes when it has
  // none; TaskInputBuffer then points at its start. Returns TaskInputBuffer.
  u8* AllocTaskInputBuffer(u32 size);
  // Replaces the task output, deleting the one already there.
  void SetTaskOutput(TaskOutputBufferBase* output);
  // Applies func to this request and along its chain (see FileRequest.cpp).
  void OperateOnChainedRequests(OperationFunc* func);

  // --- Engine fields ---
  u32 RefCount;
  // 1 while the block-read state machine re-dispatches this parked request.
  u32 InPendingResume;
  // Creation time stamp in milliseconds.
  u32 ts;
  FInstance* finst;
  StoragePort* Client;
  ServerPort* Server;
  // Operation code to proceed and the compressed-file (CFS) state.
  u8 Operation;
  u8 State;
  // Operation saved across a nested operation.
  u8 OriginalOperation;
  u32 IOLen;
  u8* IOData;
  u32 IODataHeaderLen;
  i64 IOPos;
  // Bytes of the operation already done.
  u32 IODoneLen;
  // 1 when the request's storage I/O or block read has completed.
  i32 IODone;
  // Result of the last storage I/O or of the operation (non-zero: success).
  i32 IOSucceed;
  // On a prefix request: the request it was split from.
  FileRequest* ParentRequest;
  // Next request of a write chain (one reference held); also the link of the
  // segment's pending-compress list.
  FileRequest* NextChainedRequest;
  // Prefix request of a chained request, or kPrefixDummyToCreate.
  FileRequest* PrefixDummyRequest;
  // 1 while the storage end-of-file call of a truncate is outstanding.
  u32 SetEndOfFileActive;
  u32 TaskCommand;
  i32 TaskDone;
  // Non-zero: a chain walk applies its operation to this request itself.
  i32 ChainContinues;
  // Plain bytes the last decompression or scan task produced.
  u32 TaskOutputLen;
  u8* TaskInputBuffer;
  u32 TaskInputBufferLen;
  i64 TaskInputPos;
  u8 TaskInputVersion;
  u32 TaskInputBlockID;
  // Bytes of input used, or the end position reached in a block (0xFFFFFFFF:
  // failure).
  u32 TaskResult;
  // Send sequence number; 0xFFFF = none.
  u16 WriteSequence;
  // 1: the read state machine starts the read over.
  u32 RestartRead;
  // Set when a prefix request failed; stops the creation of further ones.
  i32 PrefixDummyFailed;
  // The request was queued for the write stage behind other waiting ones
  // (it then holds two references there).
  i32 WaitedForWrite = 0;
  TaskOutputBufferBase* TaskOutput;
  FindLogMapType* FindLogMap;
  // Read-cache pages reserved for the block a task fills.
  Cache::BufferHandler CacheHandle;
  // Current action of the action tracker; 0xFFFFFFFF = none.
  u32 ActionId;

  // Block position of a scan input: the block's previous BlockLength before a
  // scan, the scan's verdict after it.
  u32 TaskInputUsedLen;
  // Bytes the cache-page scan wrote into the request's cache pages.
  u32 ScanOutputLen;
  // Length that the last storage transfer delivered.
  u32 IOTransferLen;
  // Position of the request's last container write.
  i64 LastWritePos;
  // On an instance's opening request: time stamp of its header read.
  u64 RHTimeStamp;
  // Length of the header read (stored before the new-file query).
  u32 HeaderReadLen;
  // 1 while the request holds one active count on its file's segment.
  i32 SegmentActiveRef;
  // The close has set the file times.
  i32 FileTimesSet;
  // Set while the segment keeps the request parked as a pending write.
  u32 PendingWrite;
  // 1 asks the open-file instance to open the file read-only.
  u32 OpenReadOnly;
  // 1 on requests made by Duplicate: their user releases them when done.
  u32 IsDuplicate;
  // Set before a get-attributes call, cleared by its completion.
  u32 GetAttribPending;
  // Set on a set-file-times request of a transparent instance.
  u32 IsTFISetFileTimes;
  // Block transfer of the client endpoint.
  u8* BlockData;
  i64 BlockPos;
  u32 BlockTotalLen;
  u32 BlockDoneLen;
  u32 BlockLen;
  // Size-cache database file the request works on (null: none), and non-zero
  // while its storage I/O is on that file.
  CSizeCacheDBFile* SizeCacheDBFile;
  u32 SizeCacheDBIO;
  // A protocol layer's file handle; zero in the revert program.
  u32 HasClientHandle;
  Handle128 ClientHandle;
  // Protocol-layer words of lock and share requests (0 unless a protocol
  // layer sets them): owner word, command code, subcommand, time-warp token.
  u32 OwnerContext = 0;
  u16 Command = 0;
  u32 SubCommand = 0;
  u64 TimeWarp = 0;
  // 1 while the compressed file holds back this lock request's reply until
  // the storage side's lock completes; HeldLockStatus is the reply then due.
  u32 LockReplyHeld = 0;
  i32 HeldLockStatus = 0;

 private:
  // Owned start of the task input buffer made by AllocTaskInputBuffer.
  u8* m_TaskInputAllocation;
};
