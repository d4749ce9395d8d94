// ShareManager: the share-mode table of one compressed container.
//
// Created by CompressFile::GrantOpen at the file's first open check of a CIFS
// request through a compressed instance; owned by that CompressFile and
// deleted with it. Owns ShareList, one record per granted open in grant
// order, at most one per owner; records left at destruction are freed with
// it. Results as in BaseShareManager.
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
