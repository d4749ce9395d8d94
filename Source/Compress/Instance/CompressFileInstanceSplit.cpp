// The instance's side of a split: entering split mode (its requests are held
// on SPLIT_PendingList from then on), the initiator's first held request as
// the carrier of the header update, the reread of its header after the
// update, the attach to the file of the FileID it then reads, and the replay
// of its held requests when its split ends.
//
// A held request keeps the reference its caller gave; the replay hands it on
// to the instance's own entry, whose reply gives the reference back. A held
// request that cannot be replayed (the instance became split-disabled during
// the split, or is reset) is answered as failed instead, with a message
// naming it: no held request is ever left unanswered.
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Request/AutoReleaseFR.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Request/TracePointer.h"
#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The operation whose replay the held requests' points report.
constexpr const char* kStop = "SplitFileInstanceStopProcessing";

}  // namespace

void CompressFileInstance::SplitFileInstanceStartProcessing(const CompressFileInstance* primary) {
  // A closing instance (not one whose close is only held) takes no part.
  if (m_CloseFileInProcess) {
    TRQ_MSG(LOGFS, 100, "finst=%p file=%p CloseFileInProcess=%d\n", P(this), P(m_pFile), 1);
    return;
  }
  if (IsSplitDisabled()) {
    TRQ_MSG(LOGFS, 100, "finst=%p file=%p DisableSplit=%d\n", P(this), P(m_pFile), 1);
    return;
  }
  m_SplitFlags |= kSplitMode;
  if (primary != nullptr) {
    if (primary == this)
      m_SplitFlags |= kSplitPrimary;
    else
      m_SplitFlags &= static_cast<u8>(~kSplitPrimary);
  }
  if (SPLIT_PendingList == nullptr) SPLIT_PendingList = new SplitFilePendingList();
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p SPLIT_PendingList=%p\n", P(this), P(m_pFile),
          P(SPLIT_PendingList));
}

FileRequest* CompressFileInstance::SplitFileInstanceGetInitialWriteReq() {
  if (!IsSplitPrimary() || SPLIT_PendingList == nullptr || SPLIT_PendingList->empty())
    return nullptr;
  return SPLIT_PendingList->front().m_pRequest;
}

int CompressFileInstance::SplitFileInstanceReopenFile(int state) {
  if (m_CloseFileInProcess) {
    TRQ_MSG(LOGFS, 100, "finst=%p file=%p CloseFileInProcess - don't process reopen=%d\n", P(this),
            P(m_pFile), 1);
    return 0;
  }
  if (IsSplitDisabled()) {
    TRQ_MSG(LOGFS, 100, "finst=%p file=%p DisableSplit=%d\n", P(this), P(m_pFile), 1);
    return 0;
  }
  if (OpenRequest == nullptr) return 0;
  FileRequest* reread = OpenRequest->Duplicate();
  TRQ_MSG(LOGFS, 100, "open req=%p open req finst=%p finst=%p dup-req=%p\n", P(OpenRequest),
          P(OpenRequest->finst), P(this), P(reread));
  reread->SetFileName(OpenRequest->FileName(), OpenRequest->FileNameLen(),
                      OpenRequest->IsUnicode());
  StartInternalIO(true);
  reread->State = static_cast<u8>(state);
  ReadHeader(reread);
  return 1;
}

int CompressFileInstance::HandleSplitReopenHeaderDone(FileRequest* req, int succeed, u32 dataLen) {
  req->IOSucceed = succeed;
  const u32 mark = m_pHeader != nullptr ? LittleEndian::Get32(m_pHeader) : 0;
  const bool containerHeader = m_pHeader != nullptr && mark == FileHeaderStruct::kCompressMark &&
                               succeed != 0 && dataLen >= FileHeaderStruct::kSectorSize;
  if (!containerHeader) {
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 50,
               "finst=%p header=%p CFS_SplitFileReadHeader failed\n", P(this), P(m_pHeader));
    ReleaseFileHeader();
    if (gSysLog.GroupLevel(LOGFS) >= LOG_WARNING)
      gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                     "HandleReadFileDone() - reopen failed connecting to File=%p again \n",
                     P(m_pFile));
    SplitFileInstanceStopProcessing(1, req);
    return 1;
  }
  FileHeaderStruct header;
  FileHeaderStruct::FromSector(m_pHeader, FileHeaderStruct::kSectorSize, &header);
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "finst=%p header=%p BL=0x%x\n", P(this),
             P(m_pHeader), static_cast<unsigned>(header.BlockLength()));
  const FileIDType id = header.FileID();
  if (HoldForUpdatedFileID(req, id, CFS_SplitFileReadHeader) != 0) return 1;
  auto open = FileIDMap1.find(id);
  if (open == FileIDMap1.end()) {
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "CFS_SplitFileReadHeader - FileID not found M1=%s\n", FileIDText(id).text);
    return SplitFileInstanceOpenCompressFile(nullptr, &header, req, 0);
  }
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "CFS_SplitFileReadHeader - FileID found M1=%s\n",
             FileIDText(id).text);
  return SplitFileInstanceOpenCompressFile(open->second, nullptr, req, 0);
}

int CompressFileInstance::SplitFileInstanceOpenCompressFile(CompressFile* found,
                                                            const FileHeaderStruct* header,
                                                            FileRequest* req, int isNewFile) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p header=%p NewFile=%d\n", P(req), P(this), P(found),
          P(header), isNewFile);
  CompressFile* old = m_pFile;
  if (found != nullptr) {
    if (old != nullptr) old->DecOpenCount(this);
    m_pFile = found;
  } else {
    AttachToNewFile(old, header, req, isNewFile);
  }
  if (m_pHeader != nullptr) ReleaseFileHeader();
  return m_pFile->SplitFileOpenFile(req, FileSize, found == nullptr ? 1 : 0);
}

void CompressFileInstance::AttachToNewFile(CompressFile* old, const FileHeaderStruct* header,
                                           FileRequest* req, int isNewFile) {
  // The new object carries the times the old one kept for the file.
  i64 created = 0, access = 0, modified = 0, change = 0, openStamp = 0, excel = 0;
  if (old != nullptr) {
    created = old->FileCreatedTime;
    access = old->GetFileAccessTime();
    modified = old->FileModifiedTime;
    change = old->FileChangeTime;
    openStamp = old->GetFileOpenTimeStamp();
    excel = old->ExcelBugModifiedTime;
    old->DecOpenCount(this);
  }
  auto* file = new CompressFile(header, isNewFile);
  m_pFile = file;
  FileIDMap1.insert(FileIDMap1Type::value_type(file->header.FileID(), file));
  file->FileCreatedTime = created;
  file->FileChangeTime = change;
  file->SetFileAccessTime(access);
  file->SetFileModifiedTime(modified, false);
  file->SetFileOpenTimeStamp(openStamp);
  file->SetExcelBugModifiedTime(excel, req->GetClientIP());
}

void CompressFileInstance::SplitFileInstanceStopProcessing(int endInternalIO, FileRequest* req) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p SPLIT_PendingList=%p CloseFileInProcess=%d DisableSplit=%d\n",
          P(req), P(this), P(m_pFile), P(SPLIT_PendingList), m_CloseFileInProcess ? 1 : 0,
          IsSplitDisabled() ? 1 : 0);
  // A duplicated triggering request (a reread) goes when this step ends.
  AutoReleaseFR releaseAtEnd(req, true);
  if (IsSplitDisabled()) {
    // Disabled during the split (its reopen's index load failed): what it
    // held cannot be replayed on a file it does not take part in.
    if (SPLIT_PendingList == nullptr) return;
    m_SplitFlags &= static_cast<u8>(~(kSplitMode | kSplitPrimary));
    FailHeldRequests("SplitFileInstanceStopProcessing");
    if (endInternalIO == 1) StopInternalIO(true);
    return;
  }
  if (m_CloseFileInProcess && SPLIT_PendingList == nullptr) return;
  m_SplitFlags &= static_cast<u8>(~(kSplitMode | kSplitPrimary));
  SplitFilePendingList* held = SPLIT_PendingList;
  SPLIT_PendingList = nullptr;
  if (held != nullptr) {
    TRQ_MSG(LOGFS, 200, "Split file - stop processing pending reqs=%ld\n",
            static_cast<long>(held->size()));
    while (!held->empty()) {
      SplitFileReqDataHelper entry = held->front();
      held->pop_front();
      ReplayHeld(entry, req);
    }
    delete held;
  }
  if (endInternalIO == 1) StopInternalIO(true);
}

void CompressFileInstance::ReplayHeld(SplitFileReqDataHelper& entry, const FileRequest* trigger) {
  FileRequest* held = entry.m_pRequest;
  switch (entry.m_Operation) {
    case SplitFileReqDataHelper::kClose:
      TRQ_MSG_IN(kStop, LOGFS, 200, "close req=%p finst=%p\n", P(held), P(this));
      CloseFile(held);
      return;
    case SplitFileReqDataHelper::kRead:
      TRQ_MSG_IN(kStop, LOGFS, 200, "Read req=%p finst=%p\n", P(held), P(this));
      ReadFile(held, entry.m_Pos, entry.m_Len);
      return;
    case SplitFileReqDataHelper::kWrite:
      TRQ_MSG_IN(kStop, LOGFS, 200, "Write req=%p finst=%p\n", P(held), P(this));
      WriteFile(held, entry.m_Pos, entry.m_Len, entry.m_pData);
      entry.deallocData();
      return;
    case SplitFileReqDataHelper::kSetEndOfFile:
      TRQ_MSG_IN(kStop, LOGFS, 200, "EOF req=%p finst=%p\n", P(held), P(this));
      SetEndOfFile(held, entry.m_Pos);
      return;
    case SplitFileReqDataHelper::kDVInPlaceData:
      TRQ_MSG_IN(kStop, LOGFS, 200, "DVInPlace req=%p finst=%p Data=%p DataLen=%d\n", P(held),
                 P(this), P(entry.m_pData), static_cast<int>(entry.m_Len));
      held->Server->DVInPlaceProceedPending(held, entry.m_pData, entry.m_Len);
      entry.deallocData();
      return;
    default:
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1641, "%s - unhandled operation (%d) / req = %p\n",
                     "SplitFileInstanceStopProcessing", entry.m_Operation, P(held));
      if (trigger != nullptr) trigger->PrintInfo(LOGFS, LOG_ERROR, "\t");
      held->Release();
      return;
  }
}

void CompressFileInstance::FailHeldRequests(const char* where) {
  SplitFilePendingList* held = SPLIT_PendingList;
  SPLIT_PendingList = nullptr;
  if (held == nullptr) return;
  while (!held->empty()) {
    SplitFileReqDataHelper entry = held->front();
    held->pop_front();
    FileRequest* req = entry.m_pRequest;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, kHeldRequestFailedMessage,
                   "%s - held request answered as failed (operation %d req=%p)\n", where,
                   entry.m_Operation, P(req));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    entry.deallocData();
    // The request never reached the instance's count: its reply must not end
    // an internal I/O of the instance.
    req->finst = nullptr;
    switch (entry.m_Operation) {
      case SplitFileReqDataHelper::kClose:
        req->Server->HandleCloseFileDone(req, 0);
        break;
      case SplitFileReqDataHelper::kRead:
        req->Server->HandleReadFileDone(req, 0, nullptr, 0);
        break;
      case SplitFileReqDataHelper::kWrite:
        req->Server->HandleWriteFileDone(req, 0, 0);
        break;
      case SplitFileReqDataHelper::kSetEndOfFile:
        req->Server->HandleSetEndOfFileDone(req, 0);
        break;
      default:
        req->Release();
        break;
    }
  }
  delete held;
}

void CompressFileInstance::SplitFileInstanceDisableSplit() {
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p InternalIO=%d\n", static_cast<void*>(this),
          static_cast<void*>(m_pFile), InternalIO);
  m_SplitFlags |= kDisableSplit;
}
