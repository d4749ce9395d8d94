// FileSystemServer: the file-system server endpoint. File operations arrive at
// it and the engine's results come back through its reply operations.
//
// Owns the open-file instances it creates (one per open) and keeps those with a
// file handle in a registry under the handle. Every reply ends the request's
// step: it closes one internal I/O of the instance (where said) and drops one
// reference of the request. A derived class that overrides a reply does its own
// work first and then calls the base version. The revert program's
// RevertServerConnection derives from it.
#pragma once

#include <map>

#include "Handle128.h"
#include "SysTypes.h"

class FileRequest;
class FInstance;

class FileSystemServer {
 public:
  FileSystemServer() = default;
  virtual ~FileSystemServer() = default;
  FileSystemServer(const FileSystemServer&) = delete;
  FileSystemServer& operator=(const FileSystemServer&) = delete;

  // Creates the instance for the request and starts its open.
  int OpenFile(FileRequest* req, const u8* name, u32 nameLen, int noSplit);
  int ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len);
  int CloseFile(FileRequest* req, u64 handle);
  // Registers an instance under its handle (nothing for a zero second half).
  void AddFileInstance(FInstance* instance);
  int LockFile(FileRequest* req);
  int UnlockFile(FileRequest* req);
  int GrantOpen(const FileRequest* req, u64 id);
  int GrantRead(FileRequest* req, u64 id);
  int GrantWrite(FileRequest* req, u64 id);
  void RemoveShare(const FileRequest* req, u64 id);

  // Replies.
  virtual void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                                  i64 size);
  virtual void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 len);
  virtual void HandleWriteFileDone(FileRequest* req, int status, u32 len);
  virtual void HandleSetEndOfFileDone(FileRequest* req, int status);
  virtual void HandleSetAllocationSizeDone(FileRequest* req, int status);
  virtual void HandleGetFileSizeDone(FileRequest* req, int status, i64 size, i64 diskSize);
  virtual void HandleLockFileDone(FileRequest* req, int status);
  virtual void HandleCloseFileReady(FileRequest* req, int status);
  virtual void HandleCloseFileDone(FileRequest* req, int status);
  virtual void HandleEraseFileDone(FileRequest* req, int status);

  // Hooks.
  virtual void CloseFileOnError(FileRequest* req);
  virtual void RemoveFileFromSizeCache(FileRequest* req);
  virtual int CompareFileTimes(const FileRequest* req, i64 first, i64 second) const;
  virtual int CompareNFSFileID(const FileRequest* first, const FileRequest* second) const;
  virtual void CalculateFileID(const FileRequest* req, u8* fileID) const;
  virtual void DVInPlaceProceedPending(FileRequest* req, const u8* data, u32 length);

  // An in-place conversion start keeps the file's access time; cleared at
  // construction.
  bool m_KeepAccessTime = false;
  // Instances with a file handle, by handle.
  std::map<Handle128, FInstance*> fileInstanceMap;
};
