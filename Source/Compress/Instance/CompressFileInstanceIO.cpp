// The read side of CompressFileInstance: reads handed to the compressed file,
// the plain size, the allocation size and the completions of end-of-file and
// allocation-size changes. Every request handed to the file counts one
// internal I/O; the server endpoint's reply ends it (StopInternalIO), and the
// reply may end inside the call, so nothing of the request is touched after
// it has been handed on.
#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

int CompressFileInstance::ReadFile(FileRequest* req, i64 pos, u32 len) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p pos=%lld len=%u InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<long long>(pos), len, InternalIO);
  if (gCfgParams.SplitFileEnabled != 0 && SPLIT_PendingList != nullptr) {
    // Held until the split ends; neither the file nor the count sees it.
    TRQ_MSG(LOGFS, 200, "in split mode - store read req=%p\n", P(req));
    SPLIT_PendingList->push_back(
        SplitFileReqDataHelper(req, SplitFileReqDataHelper::kRead, pos, len, nullptr));
    return 1;
  }
  StartInternalIO(true);
  if (m_pFile == nullptr || !m_pFile->Compressed()) {
    // No compressed file to read from (an open that failed, or a plain file,
    // whose data never passes through the engine): the read fails, and its
    // reply gives the count back.
    TRQ_MSG(LOGFS, 50, "finst=%p req=%p no compressed file (file=%p)\n", P(this), P(req),
            P(m_pFile));
    req->Server->HandleReadFileDone(req, 0, nullptr, 0);
    return 1;
  }
  m_pFile->ReadFile(req, pos, len);
  return 1;
}

u32 CompressFileInstance::GetFileSize(FileRequest* req) const {
  if (m_pFile == nullptr) {
    // Nothing to ask: the size is not known.
    req->Server->HandleGetFileSizeDone(req, 0, 0, 0);
    return 1;
  }
  m_pFile->GetFileSize(req);
  return 1;
}

void CompressFileInstance::SetAllocationSize(FileRequest* req, u64 size) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p InternalIO=%d, alloc=%llu\n", P(req), P(this),
          P(m_pFile), InternalIO, static_cast<unsigned long long>(size));
  // Only a compressed instance keeps an allocation size of its own.
  if (FIType != FI_Type_Compressed) return;
  StartInternalIO(true);
  if (m_pFile == nullptr) {
    req->Server->HandleSetAllocationSizeDone(req, 0);
    return;
  }
  m_pFile->SetAllocationSize(req, size);
}

int CompressFileInstance::HandleSetEndOfFileDone(FileRequest* req, int succeed) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), InternalIO);
  if (m_pFile == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1634, "HandleSetEndOfFileDone File Not Assigned\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    // Nobody is left to continue the change: it ends here, as failed, so that
    // the request and its I/O count are given back.
    req->Server->HandleSetEndOfFileDone(req, 0);
    return 1;
  }
  return m_pFile->HandleSetEndOfFileDone(req, succeed);
}

int CompressFileInstance::HandleSetAllocationSizeDone(FileRequest* req, bool succeed) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), InternalIO);
  if (m_pFile == nullptr) {
    req->Server->HandleSetAllocationSizeDone(req, 0);
    return 1;
  }
  m_pFile->HandleSetAllocationSizeDone(req, succeed);
  return 1;
}
