// BaseShareManager: the interface of a file's share-mode table.
//
// Abstract and without data. A CompressFile owns at most one manager, through
// this base, and deletes it with itself. Requests are borrowed for the call;
// their instance (finst) must be set; the u64 id is passed through and read by
// no manager. Grants answer true for granted, false for refused; a refusal is
// written onto the request for the protocol layer's reply.
#pragma once

#include <list>

#include "FileSystem/Share.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class BaseShareManager {
 public:
  // Virtual operations, in slot order.
  virtual ~BaseShareManager();
  virtual bool GrantRead(FileRequest* request, u64 id) = 0;
  virtual bool GrantWrite(FileRequest* request, u64 id) = 0;
  // True when granted: the owner has a record afterwards.
  virtual bool GrantOpen(const FileRequest* request, u64 id) = 0;
  // Removes the request owner's record.
  virtual void RemoveShare(const FileRequest* request, u64 id) = 0;

  // Writes one trace record for the manager and one per record of the list;
  // `name` is not read.
  void PrintList(const std::list<Share>& list, const char* name) const;

 protected:
  BaseShareManager() = default;
  BaseShareManager(const BaseShareManager&) = default;
  BaseShareManager& operator=(const BaseShareManager&) = default;
};
