/*
 * Holds a revert request's own copy of its path; duplicates carry the stage and position but no
 * path.
 */
#include "FileSystem/RevertRequest.h"

#include <cstring>

RevertRequest::RevertRequest(StoragePort* client, ServerPort* server, const u8* path, u32 pathLen)
    : FileRequest(client, server) {
  if (path != nullptr) {
    NameLen = pathLen;
    // Two terminating zero bytes that NameLen leaves out: a 6-byte path takes 8.
    Name = new u8[static_cast<size_t>(pathLen) + 2];
    if (pathLen != 0) std::memcpy(Name, path, pathLen);
    Name[pathLen] = 0;
    Name[pathLen + 1] = 0;
  }
}

RevertRequest::~RevertRequest() {
  delete[] Name;
  Name = nullptr;
}

FileRequest* RevertRequest::Duplicate() const {
  // The null path skips the name copy, so two destructors never free one buffer.
  auto* copy = new RevertRequest(Client, Server, nullptr, 0);
  copy->finst = finst;
  copy->ActionId = ActionId;
  copy->RevertStage = RevertStage;
  copy->WriteBasePos = WriteBasePos;
  copy->IsDuplicate = 1;
  return copy;
}
