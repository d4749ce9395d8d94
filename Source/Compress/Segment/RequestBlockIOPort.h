// RequestBlockIOPort: the BlockIOPort of one request of a compressed file.
//
// Reads, writes and the cut of the end go through the request's storage client
// with the storage handle of its open instance; their completions come back
// through the file's HandleReadFileDone / HandleWriteFileDone /
// HandleSetEndOfFileDone. Holds the request and the file for the duration of
// one call or road step; both must outlive it.
#pragma once

#include "Compress/Segment/BlockIOPort.h"

class CompressFile;
class FileRequest;

class RequestBlockIOPort : public BlockIOPort {
 public:
  RequestBlockIOPort(FileRequest* req, CompressFile* file) : m_Req(req), m_File(file) {}

  bool IsServerConnectionClosed() override;
  // Each start: 0 when the request has no storage client (nothing started).
  int StartRead(i64 offset, u32 length, u8* buffer) override;
  int StartWrite(i64 offset, u32 length, const u8* data) override;
  int StartSetEndOfFile(i64 size) override;
  int ReadDone(int success, u32 length) override;
  int WriteDone(int success, u32 length) override;
  int SetEndOfFileDone(int success) override;
  void PrintRequestInfo() override;

 private:
  FileRequest* m_Req;
  CompressFile* m_File;
};
