// ServerPort: the server endpoint as the compressed-file engine reaches it
// through a request: the replies that end a request's step, the registry of
// open instances, the file identity and time hooks, the in-place conversion's
// settings and the factory of the lock and share tables.
//
// Declared here so that the engine needs nothing of the endpoint room above
// it; the file-system server endpoint implements it (FileSystemServer, whose
// header gives each operation's meaning). A request borrows its port
// (FileRequest::Server), which outlives the request. Every reply ends the
// request's step and drops one reference of the request.
#pragma once

#include "SysUtils/SysTypes.h"

class FileRequest;
class FInstance;
class ManagersFactory;

class ServerPort {
 public:
  virtual ~ServerPort() = default;

  // --- Replies ---
  virtual void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                                  i64 size) = 0;
  virtual void HandleCloseFileReady(FileRequest* req, int status) = 0;
  virtual void HandleCloseFileDone(FileRequest* req, int status) = 0;
  virtual void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 len) = 0;
  virtual void HandleWriteFileDone(FileRequest* req, int status, u32 len) = 0;
  virtual void HandleSetEndOfFileDone(FileRequest* req, int status) = 0;
  virtual void HandleSetAllocationSizeDone(FileRequest* req, int status) = 0;
  virtual void HandleGetFileSizeDone(FileRequest* req, int status, i64 size, i64 diskSize) = 0;
  virtual void HandleLockFileDone(FileRequest* req, int status) = 0;

  // --- Registry ---
  // Registers an instance under its handle.
  virtual void AddFileInstance(FInstance* instance) = 0;

  // --- Hooks ---
  virtual void CalculateFileID(const FileRequest* req, u8* fileID) const = 0;
  virtual int CompareFileTimes(const FileRequest* req, i64 first, i64 second) const = 0;
  virtual int CompareNFSFileID(const FileRequest* first, const FileRequest* second) const = 0;
  virtual void DVInPlaceProceedPending(FileRequest* req, const u8* data, u32 length) = 0;
  virtual void RemoveFileFromSizeCache(FileRequest* req) = 0;
  virtual void CloseFileOnError(FileRequest* req) = 0;

  // The factory of the compressed files' lock and share tables.
  virtual ManagersFactory& Managers() = 0;

  // An in-place conversion start keeps the file's access time; cleared at
  // construction.
  bool m_KeepAccessTime = false;
  // Session byte that the in-place start message prints.
  u8 DVSession = 0;
};
