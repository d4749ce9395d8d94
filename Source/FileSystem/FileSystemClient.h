// FileSystemClient: the file-system client endpoint, through which the engine
// opens, reads, writes and closes the container on storage.
//
// A call that starts storage work returns non-zero when it was issued (its
// completion then reaches the request's instance) and 0 when it was not (the
// caller completes the step itself, as failed). Requests and data are borrowed
// for the transfer. The revert program's RevertClientConnection derives from it.
#pragma once

#include "SysTypes.h"

class FileRequest;

class FileSystemClient {
 public:
  FileSystemClient() = default;
  virtual ~FileSystemClient() = default;
  FileSystemClient(const FileSystemClient&) = delete;
  FileSystemClient& operator=(const FileSystemClient&) = delete;

  // Opens the file named by the request's instance; completes through the
  // instance's HandleOpenFileDone.
  virtual int OpenFile(FileRequest* req) = 0;
  // Records buffer, position and total length in the request and reads in
  // blocks of at most the read buffer size; completes through the instance's
  // HandleReadFileDone.
  int ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len, u8* data);
  // Tells the hole tracker (when the file has one), records the transfer and
  // writes in blocks; completes through the instance's HandleWriteFileDone.
  int WriteFile(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data);
  // Starts a storage end-of-file change; completes through
  // CompressFile::HandleSetEndOfFileDone.
  virtual int SetEndOfFile(FileRequest* req, u64 handle, i64 size, int flag) = 0;
  // Closes the storage file; completes through the instance's HandleCloseFileDone.
  virtual void CloseFile(FileRequest* req, u64 handle) = 0;
  // The block steps behind ReadFile and WriteFile.
  virtual int ReadFileBlock(FileRequest* req) = 0;
  virtual int WriteFileBlock(FileRequest* req) = 0;
  // 0 (not issued) unless a derived class says otherwise.
  virtual int GetFileTimes(FileRequest* req);
  virtual int SetFileTimes(FileRequest* req, u64 handle);
  virtual int GetRestoreAccessTimeAttrib(const FileRequest* req);
  virtual int QueryFileInfo(FileRequest* req);
  virtual int GetFileAttributes(FileRequest* req);
  virtual int LockFile(FileRequest* req, u64 offset, u64 length);
};
