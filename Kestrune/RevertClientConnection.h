// RevertClientConnection: the storage side of the revert program, the client
// endpoint bound to the local container file.
//
// Opens the container when the open-file instance asks for it (only a regular
// file or a character device: anything else ends the process with 130 after
// message 1957, before an open that could block), reads every
// block synchronously with the system layer's file calls and reports it to the
// client endpoint before ReadFileBlock returns, so a whole transfer completes
// inside the call that started it. The program only reads the container: the
// writing, truncating, locking and file-time operations answer 1 and never
// complete (the read-only flow never calls them).
//
// Owns its 65,536-byte read buffer; both block maxima are set to that size, so
// no block request exceeds it. Borrows the server connection that created it,
// which owns this object. The container's descriptor is never closed here: it
// stays open until the process ends.
#pragma once

#include "FileSystem/FileSystemClient.h"
#include "SysUtils/SysTypes.h"

class RevertServerConnection;

class RevertClientConnection : public FileSystemClient {
 public:
  // Size of the read buffer and of the largest block in either direction.
  static constexpr u32 kBufferSize = 65536;
  // Exit code when the container cannot be opened.
  static constexpr int kInputNotOpenedExitCode = 130;

  explicit RevertClientConnection(RevertServerConnection* server);
  ~RevertClientConnection() override;

  // Reads `len` bytes at `pos` of the descriptor in the handle's low 32 bits
  // and reports them through HandleReadFileBlockDone; a positioning or read
  // failure is reported as a failed block without bytes. Answers 1: the block's
  // completion has run, whatever its outcome.
  int ReadFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len) override;
  // Answers 1, does nothing, never completes.
  int WriteFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) override;
  // Opens the instance's copy of the request's name read-only; reports the
  // descriptor and the size (-1 for an empty file) through the instance's
  // HandleOpenFileDone and answers 1. A file that cannot be opened prints the
  // "CreateFile Failed" line and ends the process with 130.
  int OpenFile(FileRequest* req) override;
  // Reports the close to the instance at once (status 1) and answers 1; the
  // descriptor stays open.
  int CloseFile(FileRequest* req, u64 handle) override;
  // The next four answer 1, do nothing and never complete.
  int SetEndOfFile(FileRequest* req, u64 handle, i64 size, int flag) override;
  int LockFile(FileRequest* req, u64 offset, u64 length) override;
  int GetFileTimes(FileRequest* req) override;
  int IsWriteClusterEnable() override { return 1; }
  virtual int GetAccessTimes(FileRequest* req);

  // The server connection that created this one (kept, not used here).
  RevertServerConnection* const m_pServer;

 private:
  u8* m_pReadBuffer;
};
