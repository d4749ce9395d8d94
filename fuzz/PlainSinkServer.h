// PlainSinkServer: the server endpoint of the fuzzing harness. It takes the
// engine's replies as the revert program's server connection does and writes
// the plain bytes of each read step into memory instead of a target file.
//
// The open reply records status, size and compressed flag in the revert request
// and stamps the open time of an instance attached to a compressed file. A read
// reply in the reading stage records its status; a successful one that carries
// fewer bytes than the step asked for is recorded as a failure and stores
// nothing, so the plain output only ever receives whole steps. Every reply then
// lets the base end the step. The current step (position, length) is set by the
// harness before each read. Header-only for the same reason as MemoryStorage.
#pragma once

#include <algorithm>
#include <vector>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemServer.h"
#include "FileSystem/RevertRequest.h"

namespace fuzz {

class PlainSinkServer : public FileSystemServer {
 public:
  void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                          i64 size) override {
    auto* request = static_cast<RevertRequest*>(req);
    request->ReplyStatus = status;
    request->OrigFileSize = size;
    request->ReplyCompressed = compressed;
    if (req->finst != nullptr && req->finst->m_pFile != nullptr) req->finst->SetFileOpenTimeStamp(1);
    FileSystemServer::HandleOpenFileDone(req, status, compressed, handle, size);
  }

  void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 length) override {
    auto* request = static_cast<RevertRequest*>(req);
    request->ReplyStatus = status;
    if (request->RevertStage == RevertRequest::kStageReading && status != 0) {
      if (data == nullptr || length < stepLength) {
        request->ReplyStatus = 0;
      } else {
        const u64 at = static_cast<u64>(stepPos - request->WriteBasePos);
        if (plain.size() < at + stepLength) plain.resize(at + stepLength);
        std::copy(data, data + stepLength, plain.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    FileSystemServer::HandleReadFileDone(req, status, data, length);
  }

  void CalculateFileID(const FileRequest*, u8*) const override {}

  // The step being read, set before each read.
  i64 stepPos = 0;
  u32 stepLength = 0;
  // The plain file as far as it was read.
  std::vector<u8> plain;
};

}  // namespace fuzz
