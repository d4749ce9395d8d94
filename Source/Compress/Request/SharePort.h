// SharePort: the share-mode table of one compressed file, as the file calls it.
//
// Declared here so that the compressed file holds and calls its share table
// without the endpoint room above it, which implements it (BaseShareManager
// and its two kinds) and creates it through the ManagersFactory. The file owns
// the object it was given and deletes it through this base. Requests are
// borrowed for the call; the u64 id is passed through. Grants answer true for
// granted, false for refused.
#pragma once

#include "SysUtils/SysTypes.h"

class FileRequest;

class SharePort {
 public:
  virtual ~SharePort() = default;

  virtual bool GrantRead(FileRequest* request, u64 id) = 0;
  virtual bool GrantWrite(FileRequest* request, u64 id) = 0;
  virtual bool GrantOpen(const FileRequest* request, u64 id) = 0;
  virtual void RemoveShare(const FileRequest* request, u64 id) = 0;
};
