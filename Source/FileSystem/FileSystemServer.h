// FileSystemServer: the file-system server endpoint. File operations arrive at
// it and the engine's results come back through its reply operations.
//
// Owns the open-file instances it creates (one per open) while they are in
// fileInstanceMap (instances with a file handle, by handle): DelFileInstance
// and the destructor release them. openFileInstanceMap lists the instances
// opened for protocol type 1 and owns nothing. sizeCacheDBFileMap owns the
// size-cache records it holds and frees each exactly once.
//
// Every entry point acts on the request's own instance (finst), never on one
// looked up by the handle argument, and returns the instance's result. The
// calls from outside the engine (OpenFile, ReadFile, CloseFile) return only
// after every completion they caused has run, when the storage completes
// inside its calls; with deferred storage the replies follow later.
//
// Every reply ends the request's step: it closes one internal I/O of the
// instance (where said) and drops one reference of the request. A derived
// class that overrides a reply does its own work first and then calls the
// base version. The revert program's RevertServerConnection derives from it.
//
// It is the engine's ServerPort (Compress/Request/ServerPort.h), which also
// holds the in-place start's settings m_KeepAccessTime and DVSession.
#pragma once

#include <map>

#include "Compress/Format/Handle128.h"
#include "Compress/Request/ServerPort.h"
#include "SysUtils/SysTypes.h"

class FileRequest;
class FInstance;
class CSizeCacheDBFile;

class FileSystemServer : public ServerPort {
 public:
  FileSystemServer() = default;
  // Releases the instances still in fileInstanceMap (key order), empties both
  // instance registries and frees the registered size-cache records.
  virtual ~FileSystemServer();
  FileSystemServer(const FileSystemServer&) = delete;
  FileSystemServer& operator=(const FileSystemServer&) = delete;

  // --- Entry points ---
  // Creates the CompressFileInstance for the request, lists it (protocol type
  // 1) and gives it the request's client handle when there is one, stores it as
  // the request's finst, disables splitting when `noSplit` asks for it (and
  // splitting is enabled), and returns FInstance::OpenFile. name and nameLen are
  // not used (the instance takes the request's FileName).
  int OpenFile(FileRequest* req, const u8* name, u32 nameLen, int noSplit);
  int ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len);
  int WriteFile(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data);
  int CloseFile(FileRequest* req, u64 handle);
  int SetEndOfFile(FileRequest* req, u64 handle, i64 pos);
  u32 GetFileSize(FileRequest* req, u64 handle);
  i64 GetFileSize(FileRequest* req, u64 handle, int flag);
  int LockFile(FileRequest* req);
  int UnlockFile(FileRequest* req);
  int GrantOpen(const FileRequest* req, u64 id);
  int GrantRead(FileRequest* req, u64 id);
  int GrantWrite(FileRequest* req, u64 id);
  void RemoveShare(const FileRequest* req, u64 id);
  // Nothing to flush here; answers 1.
  int FlushSizeCacheDBFile(FileRequest* req);

  // --- Registries ---
  // Registers an instance under its handle (nothing for a zero second half);
  // a handle already present keeps its first instance and logs 1703.
  void AddFileInstance(FInstance* instance) override;
  // Lists an instance; a repeat logs 1707 when the instance has a handle.
  void AddOpenFileInstance(FInstance* instance);
  // Takes the instance out of both registries (1704 when its handle is not
  // registered) and releases it in every case.
  void DelFileInstance(FInstance* instance);
  // The instance registered under exactly this handle, or null.
  FInstance* GetFileInstance(const Handle128& handle) const;
  // The first listed instance (pointer order) with this handle: all 128 bits,
  // or with fileIdMode non-zero only the low 32 bits of the second halves.
  FInstance* GetOpenFileInstance(const Handle128& handle, int fileIdMode) const;
  // One trace record per registered instance, in handle order.
  void PrintFileInstanceList() const;
  // Registers a size-cache record under its handle (nothing for a zero second
  // half); a record already registered there is dropped from the registry
  // (not freed) after message 1705.
  void AddSizeCacheDBFileInstance(CSizeCacheDBFile* record);
  // Removes the registry entry that maps to the record, if any, and frees it.
  void DelSizeCacheDBFileInstance(CSizeCacheDBFile* record);
  // True when the request's time and the file's time (nanoseconds) differ by
  // less than FileTimeThresholdSec seconds; `a` and `b` are not read.
  bool ComparingFileTimes(i64 a, i64 b, i64 reqTime, i64 fileTime) const;

  // --- Replies ---
  // Clears the instance's open mark, ends its internal I/O, releases the request.
  virtual void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                                  i64 size);
  // Nothing in the base.
  virtual void HandleCloseFileReady(FileRequest* req, int status);
  // Removes the owner's byte-range locks (ordinary compressed instance attached
  // to a file), deletes the instance from the registries and clears finst;
  // releases the request.
  virtual void HandleCloseFileDone(FileRequest* req, int status);
  // As HandleCloseFileDone, removing the locks whatever the in-place mode.
  virtual void HandleEraseFileDone(FileRequest* req, int status);
  // Frees the request's I/O data, ends the instance's internal I/O, releases the request.
  virtual void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 len);
  // As HandleReadFileDone; the I/O data of a parked pending write is kept.
  virtual void HandleWriteFileDone(FileRequest* req, int status, u32 len);
  // End the instance's internal I/O and release the request.
  virtual void HandleSetEndOfFileDone(FileRequest* req, int status);
  virtual void HandleSetAllocationSizeDone(FileRequest* req, int status);
  // Release the request only.
  virtual void HandleGetFileSizeDone(FileRequest* req, int status, i64 size, i64 diskSize);
  virtual void HandleLockFileDone(FileRequest* req, int status);

  // --- Hooks ---
  // Writes a new 16-byte identity for the request's file into fileID.
  virtual void CalculateFileID(const FileRequest* req, u8* fileID) const = 0;
  // 0 in the base: the two times are not known to name one version.
  virtual int CompareFileTimes(const FileRequest* req, i64 first, i64 second) const;
  // 1 in the base.
  virtual int CompareNFSFileID(const FileRequest* first, const FileRequest* second) const;
  // Nothing in the base.
  virtual void DVInPlaceProceedPending(FileRequest* req, const u8* data, u32 length);
  // Size-cache registry replies; both answer 1.
  virtual int LoadSizeCacheDBFileDone(FileRequest* req, int succeeded);
  virtual int FlushSizeCacheDBFileDone(FileRequest* req, int status);
  // Detaches the request from its size-cache record (which stays registered);
  // 1705 when there is no request or no record.
  virtual void UnloadSizeCacheDBFile(FileRequest* req);
  // Nothing in the base.
  virtual void RemoveFileFromSizeCache(FileRequest* req);
  virtual void CloseFileOnError(FileRequest* req);
  // The endpoint room's lock and share tables (FileSystemManagers).
  ManagersFactory& Managers() override;

  // Asks the read path to optimise after a read; nothing sets it.
  bool m_OptimizeAfterRead = false;
  // Instances with a file handle, by handle (owned).
  std::map<Handle128, FInstance*> fileInstanceMap;
  // Instances opened for protocol type 1, by pointer (not owned).
  std::map<FInstance*, FInstance*> openFileInstanceMap;
  // Loaded size-cache records, by their handle (owned).
  std::map<Handle128, CSizeCacheDBFile*> sizeCacheDBFileMap;
};
