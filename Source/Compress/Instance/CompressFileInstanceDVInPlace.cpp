// The start of an in-place conversion on a transparent instance: the file's
// attributes fetched through a duplicate of the opening request, the new
// container's header built from them and opened as a new compressed file, and
// the end of the start (the instance moves to the new file, or back to its
// transparent file).
//
// The duplicate carries the road and holds its one reference: a failed fetch
// releases it here, an opened file's conversion hands it to DVInPlaceStop.
#include "Compress/File/CompressFile.h"
#include "Compress/File/TransparentFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Operation code of the attribute fetch.
constexpr int kOpGetFileAttributes = 19;
// The instance's own conversion has passed its first phase.
constexpr u8 kDVInPlaceConverted = 54;
// DVInProgress of a container whose conversion is requested, file still plain.
constexpr u8 kDVInPlaceRequested = 2;

}  // namespace

int CompressFileInstance::DVInPlaceStart() {
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p open-req=%p open-req-finst=%p\n", P(this), P(m_pFile),
          P(OpenRequest), P(OpenRequest->finst));
  TRQ_MSG(LOGFS, 200, "file=%p state=%d\n", P(m_pFile), static_cast<int>(m_DVInPlaceState));
  TRQ_MSG(LOGFS, 200, "dv in place mode - pending IO=%d\n", InternalIO);
  gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Started DVInPlace - FI(%p) / IO(%d)  \n", P(this), 0);
  OpenRequest->RemoveSizeCache();
  DVInPlaceStarting(this);
  return 1;
}

int CompressFileInstance::DVInPlaceStarting(CompressFileInstance* finst) {
  const FileRequest* open = finst->OpenRequest;
  FileRequest* fetch = open->Duplicate();
  fetch->SetFileName(open->FileName(), open->FileNameLen(), open->IsUnicode());
  fetch->Operation = kOpGetFileAttributes;
  fetch->State = CFS_DVInPlaceGetFileAttributes;
  fetch->GetAttribPending = 1;
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p dup-req=%p get attributes\n", P(open), P(finst), P(fetch));
  if (fetch->Client->GetFileAttributes(fetch) == 1) return 0;
  HandleGetFileAttributesDone(fetch, 0, 0, 0, 0, 0);
  return 1;
}

int CompressFileInstance::HandleGetFileAttributesDone(FileRequest* req, int succeed, i64 accessTime,
                                                      i64 modifiedTime, i64 changeTime,
                                                      i64 fileSize) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p fh=0x%llx-0x%llx access=0x%llx modified=0x%llx change=0x%llx "
          "size=%lld new-size=%lld succeed=%d\n",
          P(req), P(this), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second),
          static_cast<unsigned long long>(accessTime),
          static_cast<unsigned long long>(modifiedTime),
          static_cast<unsigned long long>(changeTime), static_cast<long long>(FileSize),
          static_cast<long long>(fileSize), succeed);
  req->GetAttribPending = 0;
  if (req->State == CFS_DVInPlaceReadHeader) {
    if (succeed == 0) return DVInPlaceStopProcessing(1, req, true);
    FileSize = fileSize;
    SetFileAccessTime(accessTime);
    SetFileChangeTime(changeTime);
    SetFileModifiedTime(modifiedTime, true);
    return DVInPlaceGetFileTimesDone(req);
  }
  if (req->State != CFS_DVInPlaceGetFileAttributes) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, kAttributesUnknownStateMessage,
                   "HandleGetFileAttributesDone() - unknown state (state=%d)\n",
                   static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return 1;
  }
  if (succeed != 0) {
    FileSize = fileSize;
    if (!req->Server->m_KeepAccessTime) SetFileAccessTime(accessTime);
    SetFileChangeTime(changeTime);
    SetFileModifiedTime(modifiedTime, true);
  }
  DVInPlaceStartingAfterGetAttrib(req, succeed);
  return 1;
}

void CompressFileInstance::DVInPlaceStartingAfterGetAttrib(FileRequest* req, int succeed) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p size=%lld\n", P(req), P(this),
          static_cast<long long>(FileSize));
  if (succeed == 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, kDVInPlaceFetchFailedMessage,
                   "DVInPlaceStartingAfterGetAttrib() get file attributes failed.\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "get file attributes failed");
    req->Release();
    return;
  }
  const u32 blockSize = ProtocolDefs::BlockSize(req->GetProtocolType());
  if (blockSize == 0) {
    // A container without a block size could never be laid out: the file
    // stays plain, as after a failed fetch.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, kDVInPlaceNoBlockSizeMessage,
                   "DVInPlaceStartingAfterGetAttrib() no block size for protocol %s, "
                   "conversion not started.\n",
                   ProtocolDefs::Name(req->GetProtocolType()));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    req->Release();
    return;
  }
  req->State = CFS_None;
  req->Operation = OP_DVInPlaceOpen;

  FileHeaderStruct header;
  header.SetCompressMark(FileHeaderStruct::kCompressMark);
  req->Server->CalculateFileID(req, header.Bytes() + FileHeaderStruct::kOffFileID);
  header.SetFileBlockSize(blockSize);
  header.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
  header.SetFileSize(FileSize);
  header.SetFileClosed(0);
  header.SetBlockLength(static_cast<u16>(gCfgParams.NewFileBlockLength & 0xFFFF));
  header.SetDVInProgress(kDVInPlaceRequested);
  header.SetTruncateInProgress(0);

  FIType = FI_Type_DVInPlace;
  m_pFile2 = static_cast<TransparentFile*>(m_pFile);
  m_pFile = nullptr;
  // The open may run the whole conversion, or its failure, inside the call,
  // and the conversion releases the request: it is held until this step ends.
  req->AddRef();
  OpenCompressFile(nullptr, &header, req, 1);
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p PendingList=%p state=%d\n", P(this), P(m_pFile),
          P(PendingList), static_cast<int>(m_DVInPlaceState));
  if (m_pFile == nullptr) {
    FIType = FI_Type_Transparent;
    m_pFile = m_pFile2;
    m_pFile2 = nullptr;
    req->Release();
    return;
  }
  // A start that already ended in failure has put the instance back on its
  // transparent file: the times belong to no new file then.
  if (FIType != FI_Type_Transparent) {
    CompressFile* file = m_pFile;
    file->SetFileOpenTimeStamp(OpenAccessTimeStamp);
    file->FileCreatedTime = m_FileCreatedTime;
    file->SetFileAccessTime(m_FileAccessTime);
    file->FileChangeTime = m_FileChangeTime;
    file->SetFileModifiedTime(m_FileModifiedTime + 1, true);
  }
  req->Server->RemoveFileFromSizeCache(req);
  req->Release();
}

void CompressFileInstance::DVInPlaceStop(FileRequest* req, bool succeeded, bool converted) {
  TRQ_SCOPE(LOGCIFS, 1);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p PendingList=%p Succeed=%d state=%d\n", P(req),
          P(this), P(m_pFile), P(PendingList), succeeded ? 1 : 0,
          static_cast<int>(m_DVInPlaceState));
  if (succeeded) {
    const u64 storageHalf = m_FileHandle.Second;
    if (m_pFile2 != nullptr) {
      m_pFile2->RemoveShare(OpenRequest, storageHalf);
      m_pFile2->DecOpenCount(this);
      // The last instance of a plain file leaves it: nothing would delete it.
      DeleteTransparentFileWhenUnused(m_pFile2);
    }
    DecTransparentFI();
    FIType = FI_Type_Compressed;
    IncCompressFI();
    GrantOpen(OpenRequest, storageHalf);
    if (converted) {
      ++gCounters.DVInPlaceCurrFiles;
      if (m_pFile != nullptr) m_pFile->InDVInPlaceStarted(req);
      m_DVInPlaceState = kDVInPlaceConverted;
    }
  } else {
    m_pFile = m_pFile2;
    FIType = FI_Type_Transparent;
  }
  m_pFile2 = nullptr;
  if (req != nullptr) req->Release();
}

u32 CompressFileInstance::GetDVInPlaceCompressionProgress() const {
  if (m_pFile == nullptr) return 0;
  return m_pFile->GetDVInPlaceCompressionProgress(this);
}
