#include "Compress/File/TransparentFile.h"

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Utils/trq_sequence/TracePoint.h"

TransparentFile::TransparentFile(u32 serverID) : CompressFile(nullptr, 0), ServerID(serverID) {
  TRQ_MSG(LOGFS, 100, "file=%p ServerID=%u\n", static_cast<void*>(this), serverID);
}

TransparentFile::~TransparentFile() {
  TRQ_MSG(LOGFS, 100, "file=%p ServerID=%u\n", static_cast<void*>(this), ServerID);
}

int TransparentFile::OpenFile(FileRequest* req, i64 size) {
  // The plain input is open as it is; the server must hear that, or the
  // opening request and the open's internal I/O would never be given back.
  const u64 handle = req->finst != nullptr ? req->finst->m_FileHandle.Second : 0;
  TRQ_MSG(LOGFS, 100, "req=%p handle=0x%llx size=%lld\n", static_cast<void*>(req),
          static_cast<unsigned long long>(handle), static_cast<long long>(size));
  req->Server->HandleOpenFileDone(req, 1, 0, handle, size);
  return 1;
}

int TransparentFile::CloseFile(FileRequest* req) {
  FInstance* finst = req->finst;
  const u64 handle = finst != nullptr ? finst->m_FileHandle.Second : 0;
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p handle=0x%llx\n", static_cast<void*>(req),
          static_cast<void*>(finst), static_cast<unsigned long long>(handle));
  if (req->Client != nullptr && req->Client->CloseFile(req, handle) != 0) return 1;
  // Not started: no completion will come, so the close ends here as failed.
  if (finst != nullptr) finst->HandleCloseFileDone(req, 0);
  return 1;
}

i64 TransparentFile::GetFileSize(FileRequest*, int) const { return -1; }
i64 TransparentFile::GetFileAccessTime() const { return 0; }
i64 TransparentFile::GetFileOpenTimeStamp() const { return 0; }
void TransparentFile::HandleSetFileTimesDone(FileRequest*, int) {}
bool TransparentFile::Compressed() const { return false; }
