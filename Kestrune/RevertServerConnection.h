// RevertServerConnection: the client-facing side of the revert program, the
// server endpoint whose replies are kept in the revert request and, for the
// read steps of the plain file, written into the target.
//
// Owns the run's client connection (created with this connection as its
// server, destroyed first by the destructor). Borrows the current request,
// which main sets before OpenFile and which must outlive the open. The target
// is the program's ghWrite; a failed target write leaves its error number in
// gWriteError. Every reply records its outcome first and then lets the base
// end the step.
#pragma once

#include "FileSystem/FileSystemServer.h"
#include "SysUtils/SysTypes.h"
#include "SysUtils/Win32File.h"

class RevertClientConnection;

class RevertServerConnection : public FileSystemServer {
 public:
  RevertServerConnection();
  ~RevertServerConnection() override;

  // Marks the current request as a read-only open and opens it through the
  // base (name length cut to 16 bits, splitting left as configured). The open
  // completes inside the call; the outcome is in the request's reply fields.
  int OpenFile(const u8* name, u32 length);

  // Stores status, size and compressed flag in the request, stamps the open
  // time of an instance attached to a compressed file, then the base reply.
  void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                          i64 size) override;
  void HandleCloseFileReady(FileRequest* req, int status) override;
  void HandleCloseFileDone(FileRequest* req, int status) override;
  // Stores status in ReplyStatus; in the reading stage a successful reply
  // writes FileReadLen bytes at FileReadPos - WriteBasePos into the target. A
  // successful reply that carries fewer bytes than the step asked for is
  // recorded as a failure (ReplyStatus 0) and writes nothing: the target only
  // ever receives whole steps. Then the base reply.
  void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 length) override;
  void HandleWriteFileDone(FileRequest* req, int status, u32 length) override;
  void HandleSetEndOfFileDone(FileRequest* req, int status) override;
  void HandleGetFileSizeDone(FileRequest* req, int status, i64 size, i64 diskSize) override;
  // Does nothing: the revert program's files need no identity.
  void CalculateFileID(const FileRequest* req, u8* fileID) const override;
  // Writes its trace record only.
  virtual void SetFileSize(FileRequest* req, i64 size);
  // 0: there is no client connection to lose.
  virtual int IsClientConnectionClosed() const { return 0; }

  // Writes `length` bytes at `offset` of the file, going on after partial
  // writes. 1 on success; 0 after message 1977 (positioning) or 1978 (write).
  int MyWriteFile(HANDLE file, i64 offset, u32 length, const u8* data);
  // Sets the file's end at `size`. 1 on success; 0 after 1979 or 1980.
  int MySetEndOfFile(HANDLE file, i64 size);

  RevertClientConnection* ClientConnection() const { return m_pClient; }

  // The request that OpenFile opens (not owned).
  FileRequest* m_pCurrentRequest = nullptr;

 private:
  RevertClientConnection* m_pClient;
};
