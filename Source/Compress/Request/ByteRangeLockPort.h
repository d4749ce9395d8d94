// ByteRangeLockPort: the byte-range locks of one compressed file, as the file
// calls them.
//
// Declared here so that the compressed file holds and calls its lock table
// without the endpoint room above it, which implements it (LockManager) and
// creates it through the ManagersFactory. The file owns the object it was
// given and deletes it through this base. Requests are borrowed for the call.
// Results: 1 granted or done, 0 refused.
#pragma once

#include "SysUtils/SysTypes.h"

class FileRequest;

class ByteRangeLockPort {
 public:
  virtual ~ByteRangeLockPort() = default;

  // Grants all ranges of the request's lock list or none of them.
  virtual int LockRanges(FileRequest* request) = 0;
  // Removes the ranges of the request's unlock list.
  virtual int UnlockRanges(FileRequest* request) = 0;
  // Whether the request may read / write len bytes at pos.
  virtual int GrantRead(FileRequest* request, i64 pos, u32 len) = 0;
  virtual int GrantWrite(FileRequest* request, i64 pos, u32 len) = 0;
  // Removes every lock held through the request's instance.
  virtual void RemoveFileLocks(FileRequest* request, u64 handleHalf) = 0;
};
