// StoragePort: the storage side of a request, as the compressed-file engine
// reaches it: the container's open, reads and writes, end-of-file change,
// close, storage lock and the queries about the stored file.
//
// Declared here so that the engine needs nothing of the endpoint room above
// it; the file-system client endpoint implements it (FileSystemClient). A
// request borrows its port (FileRequest::Client), which outlives the request.
// Results follow the client endpoint: 1 when the operation was started and its
// completion has been or will be delivered, 0 when nothing was started (the
// caller completes the step itself); the queries answer 0 for "no".
#pragma once

#include "SysUtils/SysTypes.h"

class FileRequest;

class StoragePort {
 public:
  virtual ~StoragePort() = default;

  // Opens the file named by the request's instance; completes through the
  // instance's HandleOpenFileDone.
  virtual int OpenFile(FileRequest* req) = 0;
  // Closes the storage file; completes through the instance's HandleCloseFileDone.
  virtual int CloseFile(FileRequest* req, u64 handle) = 0;
  // Starts a storage end-of-file change; completes through
  // CompressFile::HandleSetEndOfFileDone.
  virtual int SetEndOfFile(FileRequest* req, u64 handle, i64 size, int flag) = 0;
  // Locks one byte range on the storage side for the request.
  virtual int LockFile(FileRequest* req, u64 offset, u64 length) = 0;
  virtual int GetFileTimes(FileRequest* req) = 0;
  virtual int GetRestoreAccessTimeAttrib(const FileRequest* req) = 0;
  virtual int SetFileTimes(FileRequest* req, u64 handle) = 0;
  virtual int GetFileAttributes(FileRequest* req) = 0;
  virtual int QueryFileInfo(FileRequest* req) = 0;
  // A read of `len` bytes at `pos` of the stored file `handle` into `data`
  // (borrowed until the transfer ends); completes through the instance's
  // HandleReadFileDone.
  virtual int ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len, u8* data) = 0;
  // A write of `len` bytes of `data` at `pos`; completes through the
  // instance's HandleWriteFileDone.
  virtual int WriteFile(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) = 0;
};
