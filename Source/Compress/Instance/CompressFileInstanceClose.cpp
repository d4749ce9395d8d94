// The end of an instance's life: its close, the close's completion towards
// the server endpoint, the server's release, the reset that detaches it from
// its file, and the end of its internal I/O (which proceeds a parked close
// or deletes a released instance).
//
// Completions may run inside these calls and may delete the instance (the
// server's HandleCloseFileDone releases it): nothing of the instance is
// touched after a call that can end there.
#include "Compress/Request/TracePointer.h"
#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Compress/File/TransparentFile.h"
#include "Utils/trq_sequence/TracePoint.h"

int CompressFileInstance::CloseFile(FileRequest* req) {
  if (FIType != FI_Type_Compressed) return CloseTransparentFile(req);
  return CloseCompressFile(req);
}

int CompressFileInstance::CloseCompressFile(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), InternalIO);
  if (gCfgParams.SplitFileEnabled != 0 && SPLIT_PendingList != nullptr) {
    TRQ_MSG(LOGFS, 200, "in split mode - store close req=%p\n", P(req));
    SPLIT_PendingList->push_back(
        SplitFileReqDataHelper(req, SplitFileReqDataHelper::kClose, 0, 0, nullptr));
    SPLIT_PendingList->m_closeStored = true;
    return 1;
  }
  m_CloseFileInProcess = true;
  if (m_pFile != nullptr || m_OpenInProcess) {
    if (InternalIO != 0) {
      ClosePendingRequest = req;
      req->AddRef();
      return 1;
    }
    // An open in progress always holds an internal I/O, so a file is
    // attached here; should it not be, the close ends as failed.
    if (m_pFile == nullptr) {
      HandleCloseFileDone(req, 0);
      return 1;
    }
    m_pFile->CloseFile(req);
    return 1;
  }
  if (req->IsServerConnectionClosed()) {
    HandleCloseFileDone(req, 0);
    return 1;
  }
  if (req->Client->CloseFile(req, m_FileHandle.Second) == 0) HandleCloseFileDone(req, 0);
  return 1;
}

int CompressFileInstance::HandleCloseFileDone(FileRequest* req, int succeed) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p fh=0x%llx-0x%llx\n", P(req), P(this), P(m_pFile),
          static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second));
  ServerPort* server = req->Server;
  if (m_pFile != nullptr && m_pFile->FailedCloseRequest == req) {
    // The segment could not write the clean header: the close failed.
    m_pFile->FailedCloseRequest = nullptr;
    succeed = 0;
  }
  if (m_pFile == nullptr) {
    server->HandleCloseFileDone(req, succeed);
    return 1;
  }
  server->HandleCloseFileReady(req, succeed);
  FileRequest* openRequest = OpenRequest;
  if (openRequest == nullptr) {
    server->HandleCloseFileDone(req, succeed);
    return 1;
  }
  // Taken out first: the server's reply releases (and may delete) this
  // instance.
  OpenRequest = nullptr;
  server->HandleCloseFileDone(req, succeed);
  if (::trq::GroupTraceLevel(LOGFS) > 254) {
    ActionTracker::Params params;
    params.line = __LINE__;
    params.function = "HandleCloseFileDone";
    gActionTracker.endAction(
        params.multiArgEnd(openRequest->ActionId, openRequest, "finished with OpenRequest\n"));
  } else {
    TRQ_MSG(LOGFS, 100, "finished with OpenRequest\n");
  }
  openRequest->Release();
  return 1;
}

void CompressFileInstance::Release() {
  TRQ_MSG(LOGFS, 100, "finst=%p InternalIO=%d\n", static_cast<void*>(this), InternalIO);
  ResetFI();
  if (OpenRequest != nullptr) {
    FileRequest* openRequest = OpenRequest;
    OpenRequest = nullptr;
    openRequest->Release();
  }
  if (InternalIO == 0) {
    delete this;
    return;
  }
  Deleted = true;
}

void CompressFileInstance::ResetFI() {
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p\n", P(this), P(m_pFile));
  if (CompressFile* file = m_pFile; file != nullptr) {
    file->DecOpenCount(this);
    if (FIType != FI_Type_Compressed && FIType != FI_Type_DVInPlace) {
      TRQ_MSG(LOGFS, 200, "finst=%p tr-file=%p ServerID=%u\n", P(this), P(file),
              static_cast<TransparentFile*>(file)->ServerID);
      DeleteTransparentFileWhenUnused(static_cast<TransparentFile*>(file));
    } else if (file->OpenCount() == 0) {
      TRQ_MSG(LOGFS, 200, "finst=%p file=%p segment=%p\n", P(this), P(file), P(file->segment));
      if (gCfgParams.KeepClosedFileSegments != 0 && file->IsSegmentValid() &&
          file->ClosedOnError == 0 && IsWriteError() == 0) {
        // Kept for a later open of the same FileID, which finds it in M1.
        if (!m_CloseFileWithoutSegment) AddToSegmentAccessList(file->segment);
        if (gCfgParams.SplitFileEnabled != 0) {
          file->split_mode = file->isNewFile != 0 ? 4u : 0u;
          file->m_splitFileIsWritePerformed = 0;
        }
      } else {
        FileIDMapErase(file->header.FileID(), file, false);
        delete file;
      }
    } else if (!m_CloseFileWithoutSegment && file->segment != nullptr) {
      DecSegmentActiveRequestCount(nullptr, file->segment);
    }
    m_pFile = nullptr;
  }
  if (ClosePendingRequest != nullptr) {
    FileRequest* parked = ClosePendingRequest;
    ClosePendingRequest = nullptr;
    parked->Release();
  }
  if (m_pHeader != nullptr) ReleaseFileHeader();
  // An instance converting its file in place keeps its name for the share
  // checks of the plain file, unless those checks are switched off.
  if (FIType != FI_Type_DVInPlace || gCfgParams.TransparentShareMode != 0) {
    delete[] m_pFileName;
    m_pFileName = nullptr;
    m_FileNameLen = 0;
  }
  // What the instance held can no longer be replayed: each request is
  // answered as failed, none left unanswered.
  if (gCfgParams.SplitFileEnabled != 0 && SPLIT_PendingList != nullptr) {
    m_SplitFlags &= static_cast<u8>(~(kSplitMode | kSplitPrimary));
    FailHeldRequests("ResetFI");
  }
}

void CompressFileInstance::StopInternalIO(bool trace) {
  if (trace)
    TRQ_MSG(LOGFS, 100, "finst=%p file=%p InternalIO=%d ClosePendingRequest=%p Compressed=%d\n",
            P(this), P(m_pFile), InternalIO, P(ClosePendingRequest),
            FIType == FI_Type_Compressed ? 1 : 0);
  --InternalIO;
  if (FIType == FI_Type_Compressed && IsSplitMode()) {
    if (InternalIO > 0) return;
    TRQ_MSG(LOGFS, 150, "split_state=%d SPLIT_PendingList=%p isNoIO=%d\n",
            m_pFile != nullptr ? static_cast<int>(m_pFile->split_mode) : 0, P(SPLIT_PendingList),
            m_pFile != nullptr ? m_pFile->SplitFileIsNoIO() : 0);
    if (m_pFile == nullptr) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1615, "StopInternalIO: Split is active / m_pFile == NULL\n");
      if (OpenRequest != nullptr) OpenRequest->PrintInfo(LOGFS, LOG_ERROR, "\t");
    } else if (m_pFile->split_mode == 1 && m_pFile->SplitFileIsNoIO() == 1) {
      TRQ_MSG(LOGFS, 200, "in split mode - no pending IO - update header\n");
      m_pFile->SplitFileStartUpdateFileHeader();
      return;
    } else if (m_pFile->split_mode != 1) {
      TRQ_MSG(LOGFS, 200, "in split mode - update header was performed already\n");
    }
  }
  if (InternalIO != 0) return;
  if (m_pFile != nullptr) {
    m_pFile->SegmentCheckStatus(this);
    if (InternalIO != 0) return;
  }
  if (ClosePendingRequest != nullptr) {
    FileRequest* parked = ClosePendingRequest;
    ClosePendingRequest = nullptr;
    parked->Release();
    if (m_pFile != nullptr) {
      m_pFile->CloseFile(parked);
    } else {
      if (gSysLog.GroupLevel(LOGFS) >= LOG_INFO)
        gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                       "StopInternalIO: Close-m_pFile During Open-m_pFile (req=%p fi=%p)\n",
                       static_cast<void*>(parked), static_cast<void*>(this));
      HandleCloseFileDone(parked, 0);
    }
    return;
  }
  if (Deleted) delete this;
}
