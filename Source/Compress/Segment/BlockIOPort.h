// BlockIOPort: what one block read or write, or one cut of the container's
// end, needs of its request, as the compressed file provides it: the request's
// connection state, the storage client's read, write and set-end-of-file (with
// the open instance's storage handle), the file's completion operations and the
// request's description for the log.
//
// The compressed file implements it with a small adapter around the request for
// the duration of one ReadBlock or WriteBlock call, or of one step of a
// segment's road that reads, writes or cuts the container itself. Results follow
// the storage client: non-zero when the I/O was started (its completion arrives
// through the file's completion operation), 0 when nothing was started.
#pragma once

#include "SysUtils/SysTypes.h"

class BlockIOPort {
 public:
  virtual ~BlockIOPort() = default;

  virtual bool IsServerConnectionClosed() = 0;
  virtual int StartRead(i64 offset, u32 length, u8* buffer) = 0;
  virtual int StartWrite(i64 offset, u32 length, const u8* data) = 0;
  // The container's end set to size.
  virtual int StartSetEndOfFile(i64 size) = 0;
  // CompressFile::HandleReadFileDone / HandleWriteFileDone for the request.
  virtual int ReadDone(int success, u32 length) = 0;
  virtual int WriteDone(int success, u32 length) = 0;
  // CompressFile::HandleSetEndOfFileDone for the request.
  virtual int SetEndOfFileDone(int success) = 0;
  // The request's PrintInfo in group LOGFS, level 1, prefix "\t".
  virtual void PrintRequestInfo() = 0;
};
