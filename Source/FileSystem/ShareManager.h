// ShareManager: the share-mode table of one compressed container.
//
// Created by CompressFile::GrantOpen at the file's first open check of a CIFS
// request through a compressed instance; owned by that CompressFile and
// deleted with it. Owns ShareList, one record per granted open in grant
// order, at most one per owner; records left at destruction are freed with
// it. Results as in BaseShareManager.
//
// Building a candidate record and matching owners need the protocol layer's
// request members (command, access words, owner context, reply mode, error
// status), which this build's requests do not have: GrantOpen, and the checks
// and the removal over a non-empty table, log message 1991 and answer refused
// (false), changing nothing. Over an empty table a read or a write is granted
// (an owner without a record is) and a removal finds nothing.
#pragma once

#include <list>

#include "FileSystem/BaseShareManager.h"
#include "FileSystem/Share.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class ShareManager : public BaseShareManager {
 public:
  ShareManager();
  ~ShareManager() override;
  ShareManager(const ShareManager&) = delete;
  ShareManager& operator=(const ShareManager&) = delete;

  bool GrantRead(FileRequest* request, u64 id) override;
  bool GrantWrite(FileRequest* request, u64 id) override;
  bool GrantOpen(const FileRequest* request, u64 id) override;
  void RemoveShare(const FileRequest* request, u64 id) override;

  // --- Fields ---
  std::list<Share> ShareList;
};
