// The split of a compressed file shared by containers of one FileID: before
// the first write or end-of-file change, the written container gets a new
// FileID (a header update carried by the initiator's first held request),
// every other instance rereads its own header and attaches anew, and each
// replays the requests it held meanwhile.
//
// The instances of the file hold their requests from SplitFileStartProcessing
// until their own split ends; the header update starts once no taking-part
// instance has internal I/O in flight. Completions may arrive inside the
// calls that issue them: an instance reattached to this file while the other
// instances are being reopened waits until the split is over.
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/TracePointer.h"
#include "SysUtils/SysClock.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

CompressFileInstance* InstanceOf(const FileRequest* req) {
  return static_cast<CompressFileInstance*>(req->finst);
}

// The states a split leaves on its requests: the header update's and the
// header reread's.
void ClearSplitState(FileRequest* req) {
  if (req->State == CFS_SplitFileUpdateHeader || req->State == CFS_SplitFileReadHeader)
    req->State = CFS_None;
}

}  // namespace

void CompressFile::LogSplitLines(bool started, const FileRequest* req) const {
  if (!gSysLog.Passes(LOGFS, LOG_LOG)) return;
  const FileIDType id = header.FileID();
  const FileIDText text(id);
  if (started)
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Started to split file %p --> [%s] \n", P(this), text.text);
  else
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Stopped to split file %p --> [%s] \n", P(this), text.text);
  if (req == nullptr) return;
  // The address texts share one buffer: take each before the next.
  const std::string client = StringUtils::IP2Str(req->GetClientIP());
  const std::string server = StringUtils::IP2Str(req->GetServerIP());
  const std::string handle = req->GetFileHandleHex();
  const std::string name = FInstance::NameForLog(req->finst);
  const int nameLen = req->finst != nullptr ? req->finst->m_FileNameLen : 0;
  const char* proto = ProtocolDefs::Name(req->GetProtocolType());
  if (started)
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0,
                   "Started to split file Proto=%s ClientIP=%s ServerIP=%s FileHandle=%s "
                   "FileName=%s FileNameLen=%d\n",
                   proto, client.c_str(), server.c_str(), handle.c_str(), name.c_str(), nameLen);
  else
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0,
                   "Stopped to split file Proto=%s ClientIP=%s ServerIP=%s FileHandle=%s "
                   "FileName=%s FileNameLen=%d\n",
                   proto, client.c_str(), server.c_str(), handle.c_str(), name.c_str(), nameLen);
}

void CompressFile::SplitFileStartProcessing(const CompressFileInstance* initiator) {
  TRQ_MSG(LOGFS, 100, "Split file - start processing=%lu\n",
          static_cast<unsigned long>(m_FileInstanceList.size()));
  LogSplitLines(true, initiator != nullptr ? initiator->OpenRequest : nullptr);
  split_mode = 1;
  for (CompressFileInstance* finst : m_FileInstanceList)
    finst->SplitFileInstanceStartProcessing(initiator);
}

int CompressFile::SplitFileIsNoIO() const {
  for (const CompressFileInstance* finst : m_FileInstanceList) {
    if (finst->m_CloseFileInProcess || finst->IsSplitDisabled() || finst->InternalIO == 0) continue;
    TRQ_MSG(LOGFS, 200, "finst=%p InternalIO=%d\n", P(finst), finst->InternalIO);
    return 0;
  }
  return 1;
}

FileRequest* CompressFile::SplitFileGetInitialWriteReq() {
  for (CompressFileInstance* finst : m_FileInstanceList)
    if (FileRequest* req = finst->SplitFileInstanceGetInitialWriteReq(); req != nullptr) return req;
  return nullptr;
}

void CompressFile::SplitFileStartUpdateFileHeader() {
  FileRequest* req = SplitFileGetInitialWriteReq();
  if (req == nullptr) return;
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p split_mode=%u\n", P(req), P(finst), split_mode);
  if (split_mode == 1) {
    split_mode = 2;
  } else {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1518,
                   "SplitFileStartUpdateFileHeader Unhandled Split State (state=%d).\n",
                   static_cast<int>(split_mode));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  req->Operation = OP_SplitFile;
  PrepareUpdateFileHeader(req, CFS_SplitFileUpdateHeader);
  finst->StartInternalIO(true);
  if (segment != nullptr) {
    IncSegmentActiveRequestCount(req, segment, 0);
    req->SegmentActiveRef = 1;
  }
  SetMTValidity(0);
  if (IsPendingWriteHeader(req) == 0) finst->WriteHeader(req, &header);
}

int CompressFile::ProceedSplitFile(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p split_mode=%u IOSucceed=%d state=%s\n", P(req), split_mode,
          req->IOSucceed, FileStateToString(req->State));
  if (req->State == CFS_SplitFileGetFileTimes) {
    req->State = CFS_None;
    if (req->IOSucceed != 0) {
      SetMTValidity(1);
    } else {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1512, "ProceedSplitFile - get file times failed.\n");
      req->PrintInfo(LOGFS, LOG_ERROR, "get file times failed");
    }
    req->IODone = 0;
    return ProceedOpenFile(req);
  }
  switch (split_mode) {
    case 0:
    case 4:
      // The request may be released by the instance's step: clear it first.
      ClearSplitState(req);
      finst->SplitFileInstanceStopProcessing(1, req);
      return 1;
    case 1:
      ClearSplitState(req);
      finst->StopInternalIO(true);
      return 1;
    case 2:
      return ProceedSplitUpdate(req);
    case 3:
      if (m_InSplitReopen) {
        // Reattached inside the reopen step: its split ends with the file's.
        m_ReattachedDuringSplit.push_back(req);
        return 1;
      }
      [[fallthrough]];
    default:
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1515, "ProceedSplitFile Unhandled State (state=%d).\n",
                     static_cast<int>(split_mode));
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return 1;
  }
}

int CompressFile::ProceedSplitUpdate(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  switch (req->State) {
    case CFS_SplitFileUpdateHeader:
      req->State = CFS_None;
      if (req->IOSucceed == 0) {
        gSysLog.LogMsg(LOGFS, LOG_ERROR, 1513, "ProceedSplitFile() - update header failed.\n");
        req->PrintInfo(LOGFS, LOG_ERROR, "update header failed");
      }
      SplitFileStopUpdateFileHeader(req, req->IOSucceed);
      return 0;
    case CFS_SplitFileReadHeader:
      req->State = CFS_None;
      finst->StopInternalIO(true);
      return 1;
    default:
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1514,
                     "ProceedSplitFile() - unhandled case (file state == "
                     "SPLIT_FILE_UPDATE_HEADER_STATE / req state = %d)\n",
                     static_cast<int>(req->State));
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      req->State = CFS_None;
      finst->StopInternalIO(true);
      return 1;
  }
}

void CompressFile::SplitFileStopUpdateFileHeader(FileRequest* req, int success) {
  CompressFileInstance* carrier = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p suceeded=%d\n", P(req), P(carrier), success);
  req->IODone = 0;
  req->IOSucceed = 0;
  split_mode = success != 0 ? 3 : 4;
  const i64 stamp = static_cast<i64>(gSystemClock.m_CurrentMsec) + 1;
  // A reopen may move an instance to another file: take the list first, and
  // hold every instance with one internal I/O until all have been handled.
  std::vector<CompressFileInstance*> others;
  for (CompressFileInstance* finst : m_FileInstanceList) {
    if (finst->IsSplitPrimary()) continue;
    finst->StartInternalIO(true);
    others.push_back(finst);
  }
  m_InSplitReopen = true;
  for (CompressFileInstance* finst : others) {
    if (success != 0) {
      TRQ_MSG(LOGFS, 100, "update succeeded - reopen FI=%p\n", P(finst));
      finst->SplitFileInstanceReopenFile(CFS_SplitFileReadHeader);
      if (finst->OpenRequest != nullptr) finst->OpenRequest->RHTimeStamp = static_cast<u64>(stamp);
    } else {
      TRQ_MSG(LOGFS, 100, "update failed - pending reqs - FI=%p\n", P(finst));
      finst->SplitFileInstanceStopProcessing(0, nullptr);
    }
  }
  m_InSplitReopen = false;
  for (CompressFileInstance* finst : others) finst->StopInternalIO(true);
  LogSplitLines(false, req);
  split_mode = 4;
  std::vector<FileRequest*> reattached;
  reattached.swap(m_ReattachedDuringSplit);
  for (FileRequest* waiting : reattached) {
    ClearSplitState(waiting);
    InstanceOf(waiting)->SplitFileInstanceStopProcessing(1, waiting);
  }
  // The initiator replays last; its replay may end this file.
  carrier->SplitFileInstanceStopProcessing(1, req);
}

int CompressFile::SplitFileOpenFile(FileRequest* req, i64 diskSize, int newFile) {
  const std::string name = FInstance::NameForLog(req->finst);
  TRQ_MSG(LOGFS, 100,
          "req=%p name=%s len=%d FICount=%u OpenCountWrite=%u split_mode=%u isNewFile=%d\n", P(req),
          name.c_str(), req->finst != nullptr ? req->finst->m_FileNameLen : 0, OpenCount(),
          OpenCountWrite, split_mode, newFile);
  IncOpenCount(InstanceOf(req));
  req->Operation = OP_SplitFile;
  if (newFile != 0) {
    if (m_FileInstanceList.size() == 1) DiskFileSize = diskSize;
    const u8 saved = req->State;
    req->State = CFS_SplitFileGetFileTimes;
    const int started = req->Client->GetFileTimes(req);
    if (started != 0) return started;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1521, "SplitFileOpenFile GetFileTimes() - failed.\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "GetFileTimes failed");
    req->State = saved;
  }
  TRQ_MSG(LOGFS, 100,
          "FileBlockSize=%u FileClosed=%d FirstIndexBlockID=%x FileSize=%lld DiskFileSize=%lld "
          "SDiskFileSize=%lld m_FileSize=%lld\n",
          header.FileBlockSize(), static_cast<int>(header.FileClosed()), header.FirstIndexBlockID(),
          static_cast<long long>(header.FileSize()), static_cast<long long>(DiskFileSize),
          static_cast<long long>(diskSize), static_cast<long long>(m_FileSize));
  return ProceedOpenFile(req);
}
