#include "FileSystem/FileSystemClient.h"

#include <algorithm>
#include <cstring>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Instance/TransparentHoleTracker.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/TracePointer.h"
#include "FileSystem/FileSystemServer.h"
#include "FileSystem/SizeCacheDBFile.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// A read in state CFS_ReadHeaderData1IO brings the header and the first data
// in one storage I/O: the first 512 bytes of the block are the header, the rest
// goes to the start of the request's task input buffer.
constexpr u32 kHeaderSize = FInstance::kHeaderSize;
constexpr u32 kTaskInputBufferSize = FInstance::kOneIOInputSize;

}  // namespace

FileSystemClient::~FileSystemClient() {
  while (!writeClusterWaitList.empty()) {
    FileRequest* req = writeClusterWaitList.front();
    writeClusterWaitList.pop_front();
    req->Release();
  }
}

int FileSystemClient::GetFileTimes(FileRequest*) { return 0; }
int FileSystemClient::GetRestoreAccessTimeAttrib(const FileRequest*) { return 0; }
int FileSystemClient::NVBIsCompress(const FileRequest*) { return 0; }
int FileSystemClient::IsShareStateAllowDVIP(const FileRequest*) { return 0; }
int FileSystemClient::SetFileTimes(FileRequest*, u64) { return 0; }
int FileSystemClient::SetAllocationSize(FileRequest*, u64) { return 0; }
int FileSystemClient::GetFileAttributes(FileRequest*) { return 0; }
int FileSystemClient::QueryFileInfo(FileRequest*) { return 0; }
int FileSystemClient::QueryFileBasicInfo(FileRequest*, u8*, u16) { return 0; }
int FileSystemClient::OpenSizeCacheDBFile(FileRequest*, const u8*, u32) { return 0; }
int FileSystemClient::OpenSizeCacheDBFile(FileRequest*, const NFSFileHandleStruct&) { return 0; }

int FileSystemClient::SetMaxBufferSize(u32 readMax, u32 writeMax) {
  // With a zero maximum every block of that direction would be empty and a
  // transfer would never end.
  if (readMax == 0 || writeMax == 0) {
    TRQ_MSG(LOGFS, 1, "refused readMax=%u writeMax=%u\n", readMax, writeMax);
    return 0;
  }
  readMaxBufferSize = readMax;
  writeMaxBufferSize = writeMax;
  return 1;
}

int FileSystemClient::ReadFile(FileRequest* req, u64 handle, i64 pos, u32 len, u8* data) {
  TRQ_SCOPE(LOGFS, 100);
  req->BlockData = data;
  req->BlockTotalLen = len;
  req->BlockDoneLen = 0;
  req->BlockPos = pos;
  req->BlockLen = std::min(len, readMaxBufferSize);
  TRQ_MSG(LOGFS, 100, "req=%p handle=0x%llx pos=%lld len=%u\n", P(req),
          static_cast<unsigned long long>(handle), static_cast<long long>(pos), len);
  if (req->BlockLen == 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1801,
                   "FileSystemClient::ReadFile Read 0 bytes (Request=%p BlockPos=%u BlockLen=%u "
                   "BlockTotalLen=%u)\n",
                   P(req), static_cast<u32>(pos), 0u, len);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  if (readMaxBufferSize == 0) return 0;
  // A transfer whose end cannot be reported is not started.
  if (req->finst == nullptr && req->SizeCacheDBIO == 0) {
    TRQ_MSG(LOGFS, 1, "req=%p no instance, read not started\n", P(req));
    return 0;
  }
  return IssueBlocks(req, false, handle, pos, req->BlockLen, nullptr);
}

int FileSystemClient::WriteFile(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) {
  TRQ_SCOPE(LOGFS, 100);
  // A file under in-place conversion keeps a hole tracker that must hear of
  // every write (its offsets are 32-bit).
  if (req->finst != nullptr && req->finst->m_pFile != nullptr &&
      req->finst->m_pFile->holeTracker != nullptr)
    req->finst->m_pFile->holeTracker->dataWritten(static_cast<u32>(pos), len);
  // The container write's completion raises the file's DiskFileSize from
  // this position: it must be this transfer's, never an earlier one's.
  req->LastWritePos = pos;
  req->BlockData = const_cast<u8*>(data);
  req->BlockPos = pos;
  req->BlockTotalLen = len;
  req->BlockDoneLen = 0;
  req->BlockLen = std::min(len, writeMaxBufferSize);
  TRQ_MSG(LOGFS, 100, "req=%p handle=0x%llx pos=%lld len=%u\n", P(req),
          static_cast<unsigned long long>(handle), static_cast<long long>(pos), len);
  if (writeMaxBufferSize == 0) return 0;
  if (req->finst == nullptr && req->SizeCacheDBIO == 0) {
    TRQ_MSG(LOGFS, 1, "req=%p no instance, write not started\n", P(req));
    return 0;
  }
  return IssueBlocks(req, true, handle, pos, req->BlockLen, data);
}

int FileSystemClient::IssueBlocks(FileRequest* req, bool isWrite, u64 handle, i64 pos, u32 len,
                                  const u8* data) {
  int first = 0;
  for (bool firstCall = true;; firstCall = false) {
    BlockCall call{req, false, false, 0};
    m_BlockCalls.push_back(&call);
    const int issued = isWrite ? WriteFileBlock(req, handle, pos, len, data)
                               : ReadFileBlock(req, handle, pos, len);
    m_BlockCalls.pop_back();
    if (firstCall) {
      first = issued;
      if (issued == 0) return 0;
    } else if (issued == 0) {
      // A later block that was not issued would leave the transfer without an
      // end: it ends as failed.
      FailTransfer(req, isWrite);
      return first;
    }
    // The request may be gone once its transfer has ended; it is touched again
    // only when its completion asked for the next block.
    if (!call.nextDue) return first;
    isWrite = call.nextIsWrite;
    handle = call.nextHandle;
    pos = req->BlockPos + static_cast<i64>(req->BlockDoneLen);
    len = req->BlockLen;
    data = isWrite ? req->BlockData + req->BlockDoneLen : nullptr;
  }
}

void FileSystemClient::ContinueTransfer(FileRequest* req, bool isWrite) {
  const u64 handle = TargetHandle(req);
  for (auto it = m_BlockCalls.rbegin(); it != m_BlockCalls.rend(); ++it) {
    if ((*it)->req != req) continue;
    if ((*it)->nextDue) break;
    (*it)->nextDue = true;
    (*it)->nextIsWrite = isWrite;
    (*it)->nextHandle = handle;
    return;
  }
  // A completion delivered from outside a block call: the loop runs here.
  const i64 pos = req->BlockPos + static_cast<i64>(req->BlockDoneLen);
  const u8* data = isWrite ? req->BlockData + req->BlockDoneLen : nullptr;
  if (IssueBlocks(req, isWrite, handle, pos, req->BlockLen, data) == 0) FailTransfer(req, isWrite);
}

u64 FileSystemClient::TargetHandle(const FileRequest* req) {
  if (req->SizeCacheDBIO != 0 && req->SizeCacheDBFile != nullptr)
    return req->SizeCacheDBFile->FileHandle.Second;
  if (req->finst != nullptr) return req->finst->FileHandle().Second;
  return 0;
}

void FileSystemClient::FailTransfer(FileRequest* req, bool isWrite) {
  if (req->SizeCacheDBIO != 0 || req->finst == nullptr) return;
  FInstance* finst = req->finst;
  finst->SetStatus(req->GetStatus());
  if (isWrite)
    finst->HandleWriteFileDone(req, 0, 0);
  else
    finst->HandleReadFileDone(req, 0, 0);
}

void FileSystemClient::HandleReadFileBlockDone(FileRequest* req, int succeeded, const u8* data,
                                               u32 len) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->SizeCacheDBIO != 0) {
    TRQ_MSG(LOGFS, 100,
            "req=%p SizeCacheDBFile=%p req-totlen=%u req-curlen=%u req-rlen=%u act-rlen=%u "
            "Succeed=%d\n",
            P(req), P(req->SizeCacheDBFile), req->BlockTotalLen, req->BlockDoneLen, req->BlockLen,
            len, succeeded);
  } else {
    TRQ_MSG(LOGFS, 100,
            "req=%p finst=%p file=%p req-totlen=%u req-curlen=%u req-rlen=%u act-rlen=%u "
            "Succeed=%d\n",
            P(req), P(req->finst), P(req->finst != nullptr ? req->finst->m_pFile : nullptr),
            req->BlockTotalLen, req->BlockDoneLen, req->BlockLen, len, succeeded);
  }
  if (succeeded == 0) {
    FailTransfer(req, false);
    return;
  }
  if (static_cast<u64>(req->BlockDoneLen) + len > req->BlockTotalLen) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1803,
                   "HandleReadFileBlockDone: Read out of buffer size (IODone=%u IOLen=%u "
                   "TotalLen=%u)\n",
                   req->BlockDoneLen, len, req->BlockTotalLen);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    // The bytes do not fit the caller's buffer: nothing is copied and the
    // transfer ends as failed, so that it can never pass for a success.
    FailTransfer(req, false);
    return;
  }
  if (req->State == CFS_ReadHeaderData1IO) {
    if (len >= kHeaderSize) {
      // Only the transfer's first block carries the header; the bytes after it
      // must fit the task input buffer.
      const u32 rest = len - kHeaderSize;
      if (req->BlockDoneLen != 0 ||
          (rest != 0 && (req->TaskInputBuffer == nullptr || rest > kTaskInputBufferSize))) {
        TRQ_MSG(LOGFS, 1, "req=%p header-and-data block does not fit done=%u len=%u\n", P(req),
                req->BlockDoneLen, len);
        FailTransfer(req, false);
        return;
      }
      std::memcpy(req->BlockData, data, kHeaderSize);
      if (rest != 0) std::memcpy(req->TaskInputBuffer, data + kHeaderSize, rest);
    } else if (gSysLog.GroupLevel(LOGFS) > 199) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                     "HandleReadFileBlockDone: DataLen(%d) < FileHeaderBlockSize(%d) \n",
                     static_cast<int>(len), static_cast<int>(kHeaderSize));
    }
  } else if (len != 0) {
    std::memcpy(req->BlockData + req->BlockDoneLen, data, len);
  }
  req->BlockDoneLen += len;
  if (len == req->BlockLen && len != 0 && req->BlockDoneLen < req->BlockTotalLen) {
    req->BlockLen = std::min(req->BlockTotalLen - req->BlockDoneLen, readMaxBufferSize);
    ContinueTransfer(req, false);
    return;
  }
  if (req->SizeCacheDBIO != 0 || req->finst == nullptr) return;
  req->finst->HandleReadFileDone(req, 1, req->BlockDoneLen);
}

void FileSystemClient::HandleWriteFileBlockDone(FileRequest* req, int succeeded, u32 len) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->SizeCacheDBIO != 0) {
    TRQ_MSG(LOGFS, 100,
            "req=%p SizeCacheDBFile=%p req-totlen=%u req-curlen=%u req-wlen=%u act-wlen=%u "
            "Succeed=%d\n",
            P(req), P(req->SizeCacheDBFile), req->BlockTotalLen, req->BlockDoneLen, req->BlockLen,
            len, succeeded);
  } else {
    TRQ_MSG(LOGFS, 100,
            "req=%p finst=%p file=%p req-totlen=%u req-curlen=%u req-wlen=%u act-wlen=%u "
            "Succeed=%d\n",
            P(req), P(req->finst), P(req->finst != nullptr ? req->finst->m_pFile : nullptr),
            req->BlockTotalLen, req->BlockDoneLen, req->BlockLen, len, succeeded);
  }
  if (succeeded == 0) {
    FailTransfer(req, true);
    return;
  }
  req->BlockDoneLen += len;
  if (len == req->BlockLen && len != 0 && req->BlockDoneLen < req->BlockTotalLen) {
    req->BlockLen = std::min(req->BlockTotalLen - req->BlockDoneLen, writeMaxBufferSize);
    ContinueTransfer(req, true);
    return;
  }
  if (req->SizeCacheDBIO != 0 || req->finst == nullptr) return;
  req->finst->HandleWriteFileDone(req, 1, req->BlockDoneLen);
}

void FileSystemClient::HandleLockFileDone(FileRequest* req, int succeeded) {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 100, "req=%p held=%u status=%d Succeed=%d\n", P(req), req->LockReplyHeld,
          req->HeldLockStatus, succeeded);
  req->SetStorageLockPending(0);
  // A completion inside the storage call comes before the compressed file
  // decides: with the mark cleared it replies at once itself.
  if (req->LockReplyHeld != 0) {
    req->LockReplyHeld = 0;
    req->Server->HandleLockFileDone(req, req->HeldLockStatus);
  }
  req->Release();
}

int FileSystemClient::IsWriteClusterEnable(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p size=%lld\n", P(req),
          static_cast<long long>(writeClusterWaitList.size()));
  if (IsWriteClusterEnable() != 0) return 1;
  req->AddRef();
  writeClusterWaitList.push_back(req);
  return 0;
}

void FileSystemClient::WriteClusterEnable() {
  TRQ_MSG(LOGFS, 100, "size=%lld\n", static_cast<long long>(writeClusterWaitList.size()));
}
