// The open road of CompressFileInstance: the storage side's open answer, the
// header read and its check, the FileID look-ups and the attach to a
// compressed file.
#include <cstring>
#include <cstdint>
#include <list>

#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Instance/HeaderReReads.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Format/ProtocolDefs.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysTimer.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Operation code of the new-file query.
constexpr u8 kOpQueryFileInfo = 21;
// A FileID update in flight counts as done after this many milliseconds.
constexpr u64 kUpdateFileIDTimeoutMs = CompressFileInstance::kUpdateFileIDTimeoutMs;
// The timer table checks its entries every round of this many milliseconds.
constexpr u64 kTimerRoundMs = 100;

bool IsCifsOrNfs(const FileRequest* req) {
  const int type = req->GetProtocolType();
  return type == 1 || type == 2;
}

u64 Now() { return static_cast<u64>(gSystemClock.m_CurrentMsec); }

// An update away from the FileID is under way: not marked done, and counted.
// An entry whose updates were all rolled back has none in flight.
bool UpdateInFlight(const FileIDValue2& value) {
  return value.m_rrHeaderDoneTimeStamp == 0 && value.m_count > 0;
}

}  // namespace

int CompressFileInstance::HandleOpenFileDone(FileRequest* req, int succeed, const Handle128& handle,
                                             i64 size) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p fh=0x%llx-0x%llx DiskFileSize=%lld %s=%d\n", P(req), P(this),
          static_cast<unsigned long long>(handle.First),
          static_cast<unsigned long long>(handle.Second), static_cast<long long>(size),
          StringUtils::Unicode2AsciiConvert(m_pFileName, m_FileNameLen).c_str(),
          static_cast<int>(m_FileNameLen));
  if (req->State != CFS_Open) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1618,
                   "HandleOpenFileDone() - unknown state (req=%p state=%d)\n",
                   static_cast<void*>(req), static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return 1;
  }
  m_FileHandle = handle;
  FileSize = size;
  // Registered for failed opens too: the close and release find it there.
  req->Server->AddFileInstance(req->finst);
  if (succeed == 0) {
    req->Server->HandleOpenFileDone(req, 0, 0, 0, 0);
    return 1;
  }
  m_FileCreatedTime = req->GetFileCreatedTime();
  m_FileAccessTime = req->GetFileAccessTime();
  m_FileModifiedTime = req->GetFileModifiedTime();
  m_FileChangeTime = req->GetFileChangeTime();
  SetFileInstanceOpenTimeStamp(1);
  ReadOnly = req->OpenReadOnly != 0;

  if (FileSize == 0) {
    SetFileInstanceOpenTimeStamp(req->GetFileAccessTime());
    req->Server->HandleOpenFileDone(req, 0, 0, 0, 0);
    return 1;
  }
  // Shorter than a header (or of unknown size): a plain file, nothing to read.
  if (FileSize < static_cast<i64>(FileHeaderStruct::kSectorSize)) {
    return OpenTransparentFile(req, nullptr);
  }
  if (gCfgParams.HeaderDataOneIO == 1 &&
      FileSize > static_cast<i64>(FileHeaderStruct::kSectorSize) &&
      FileSize <= static_cast<i64>(ProtocolDefs::BlockSize(req->GetProtocolType()))) {
    req->State = CFS_ReadHeaderData1IO;
    return ReadHeaderDataOneIO(req);
  }
  req->State = CFS_ReadHeader;
  return ReadHeader(req);
}

int CompressFileInstance::HandleReadFileDone(FileRequest* req, int succeed, u32 dataLen) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d DiskFileSize=%lld DataLen=%u "
          "Succeed=%d state=%s\n",
          P(req), P(this), P(m_pFile), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), InternalIO,
          static_cast<long long>(FileSize), dataLen, succeed, FileStateToString(req->State));
  switch (req->State) {
    case CFS_ReadHeader:
    case CFS_ReadHeaderData1IO:
      return HandleOpenHeaderDone(req, succeed, dataLen);
    case CFS_UpdateFileID_Verification:
      return HandleVerificationReadDone(req, succeed, dataLen);
    case CFS_SplitFileReadHeader:
      return HandleSplitReopenHeaderDone(req, succeed, dataLen);
    case CFS_DVInPlaceReadHeader:
      return HandleDVInPlaceReopenHeaderDone(req, succeed, dataLen);
    default:
      break;
  }
  if (m_pFile == nullptr) {
    // A read for the file of an instance that has none: nobody can take it on.
    NotBuilt("HandleReadFileDone", req);
    req->Server->HandleReadFileDone(req, 0, nullptr, 0);
    return 1;
  }
  return m_pFile->HandleReadFileDone(req, succeed, dataLen);
}

int CompressFileInstance::HeaderFailureReply(FileRequest* req) {
  req->Server->HandleOpenFileDone(req, 0, 0, m_FileHandle.Second, FileSize);
  return 1;
}

void CompressFileInstance::DropOneIOData(FileRequest* req) {
  // The request owns the allocation and frees it with itself (or when a new
  // buffer is given); here it only stops counting as carried data.
  req->TaskInputBuffer = nullptr;
  req->TaskInputBufferLen = 0;
}

int CompressFileInstance::NewFileQuery(FileRequest* req, u32 dataLen, u8 state) {
  req->HeaderReadLen = dataLen;
  req->State = state;
  req->Operation = kOpQueryFileInfo;
  const int started = req->Client->QueryFileInfo(req);
  if (started != 0) return started;
  // Not started: the header read counts as failed and the open ends there.
  return HandleReadFileDone(req, 0, 0);
}

int CompressFileInstance::HandleOpenHeaderDone(FileRequest* req, int succeed, u32 dataLen) {
  u8 arrivedState = req->State;
  req->State = CFS_Open;
  req->Operation = OP_None;

  const u32 mark = m_pHeader != nullptr ? LittleEndian::Get32(m_pHeader) : 0;
  const bool containerHeader = m_pHeader != nullptr && mark == FileHeaderStruct::kCompressMark &&
                               succeed != 0 && dataLen >= FileHeaderStruct::kSectorSize;
  if (!containerHeader)
    return OpenWithoutContainerHeader(req, succeed, dataLen, arrivedState, mark);

  FileHeaderStruct header;
  FileHeaderStruct::FromSector(m_pHeader, FileHeaderStruct::kSectorSize, &header);
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
             "finst=%p header=%p BL=0x%x FileClosed=%d trunc-inprogress=%u\n", P(this),
             P(m_pHeader), static_cast<unsigned>(header.BlockLength()),
             static_cast<int>(header.FileClosed()),
             static_cast<unsigned>(header.TruncateInProgress()));
  if (CheckOpenHeader(req, header) == OpenHeaderCheck::Refused) {
    ReleaseFileHeader();
    if (arrivedState == CFS_ReadHeaderData1IO) DropOneIOData(req);
    return HeaderFailureReply(req);
  }
  if (arrivedState == CFS_ReadHeaderData1IO &&
      (header.ClosedCleanly() ||
       FileSize > static_cast<i64>(ProtocolDefs::BlockSize(req->GetProtocolType())))) {
    DropOneIOData(req);
    arrivedState = CFS_ReadHeader;
  }

  const FileIDType fileID = header.FileID();
  if (HoldForUpdatedFileID(req, fileID, arrivedState) != 0) return 1;

  auto open = FileIDMap1.find(fileID);
  if (open != FileIDMap1.end()) return OpenOpenedFileID(req, open, header, dataLen, arrivedState);
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "FileID not found M1=%s\n", FileIDText(fileID).text);
  return OpenNewContainer(req, header, succeed, dataLen, arrivedState);
}

// A header that is not a container's (or was not read): the failure reply, the
// new-file query or the plain file.
int CompressFileInstance::OpenWithoutContainerHeader(FileRequest* req, int succeed, u32 dataLen,
                                                     u8 arrivedState, u32 mark) {
  if (arrivedState == CFS_ReadHeaderData1IO) DropOneIOData(req);
  if (mark == FileHeaderStruct::kCompressMarkNewFormat) {
    ReleaseFileHeader();
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1989,
                   "Trying to open Compress-File with newer version (v4).\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return HeaderFailureReply(req);
  }
  if (succeed == 0) {
    ReleaseFileHeader();
    return HeaderFailureReply(req);
  }
  if (IsCifsOrNfs(req) && OpenAccessTimeStamp == 0) return NewFileQuery(req, dataLen, arrivedState);
  return OpenTransparentFile(req, nullptr);
}

CompressFileInstance::OpenHeaderCheck CompressFileInstance::CheckOpenHeader(
    FileRequest* req, const FileHeaderStruct& header) {
  if (!VerifyFileHeader(req, &header)) return OpenHeaderCheck::Refused;
  // A cleanly closed container states its plain size; a negative one cannot
  // be answered (it would pass for an unknown or empty file).
  if (header.ClosedCleanly() && header.FileSize() < 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1692,
                   "Illegal file size in closed file header. FileSize=%lld\n",
                   static_cast<long long>(header.FileSize()));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return OpenHeaderCheck::Refused;
  }
  return OpenHeaderCheck::Good;
}

// The FileID is open already (M1): the open joins that file, or connects to a
// new one when the entry is not this container's.
int CompressFileInstance::OpenOpenedFileID(FileRequest* req, FileIDMap1Type::iterator open,
                                           FileHeaderStruct& header, u32 dataLen, u8 arrivedState) {
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "FileID found M1=%s\n",
             FileIDText(header.FileID()).text);
  if (arrivedState == CFS_ReadHeaderData1IO) DropOneIOData(req);
  if (HandleMultipleFileID(open, req) == 1) {
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "file found - req=%p file=%p\n", P(req),
               P(open->second));
    return OpenCompressFile(open->second, nullptr, req, 0);
  }
  if (gSysLog.GroupLevel(LOGFS) >= LOG_REPORT)
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "File not found --> connect to new file\n");
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 100, "File not found --> connect to new file - req=%p\n",
             P(req));
  if (IsCifsOrNfs(req) && OpenAccessTimeStamp == 0)
    return NewFileQuery(req, dataLen, CFS_ReadHeader);
  return OpenCompressFile(nullptr, &header, req, 0);
}

// A FileID not open yet: a new compressed file from this header.
int CompressFileInstance::OpenNewContainer(FileRequest* req, FileHeaderStruct& header, int succeed,
                                           u32 dataLen, u8 arrivedState) {
  if (arrivedState == CFS_ReadHeaderData1IO) {
    // The container's first block came with the header: the compressed file
    // takes it as block 0 already read, with the length a block read records
    // (the recovery scans that many bytes).
    req->IODone = 1;
    req->IOSucceed = succeed;
    req->IODoneLen = dataLen - FileHeaderStruct::kSectorSize;
    req->IOTransferLen = req->IODoneLen;
    req->TaskInputBlockID = 0;
    req->TaskResult = 0;
  }
  if (IsCifsOrNfs(req) && OpenAccessTimeStamp == 0) return NewFileQuery(req, dataLen, arrivedState);
  return OpenCompressFile(nullptr, &header, req, 0);
}

int CompressFileInstance::HoldForUpdatedFileID(FileRequest* req, const FileIDType& id,
                                               u8 arrivedState, bool reportTimeout) {
  const auto entry = FileIDMap2.find(id);
  if (entry == FileIDMap2.end()) {
    TraceFileIDNotFound(req, id, arrivedState);
    // No update touched this FileID: a mark left by an earlier re-read of
    // another FileID has nothing to say about this one.
    RR_Once = false;
    return 0;
  }
  // Opens that an expired update set free read their header again after
  // this step.
  HeaderReReads::Batch batch;
  TraceFileIDFound(req, id, entry->second, arrivedState);
  if (UpdateInFlight(entry->second)) {
    RR_Once = false;
    if (reportTimeout) ReportUnfinishedUpdate(req, entry, arrivedState);
  }
  switch (FileIDUpdateOf(entry->second)) {
    case FileIDUpdate::InFlight:
      return ParkBehindUpdate(req, entry, arrivedState);
    case FileIDUpdate::HeaderStands:
      // This header was read after the update had ended: it stands.
      RR_Once = false;
      return 0;
    case FileIDUpdate::ReadAgain:
      break;
  }
  return ReadHeaderAgain(req, arrivedState);
}

CompressFileInstance::FileIDUpdate CompressFileInstance::FileIDUpdateOf(
    const FileIDValue2& value) const {
  if (UpdateInFlight(value)) return FileIDUpdate::InFlight;
  if (RR_Once) return FileIDUpdate::HeaderStands;
  return FileIDUpdate::ReadAgain;
}

void CompressFileInstance::TraceFileIDNotFound(const FileRequest* req, const FileIDType& id,
                                               u8 arrivedState) {
  if (arrivedState == CFS_DVInPlaceReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "CFS_DVInPlaceReadHeader - FileID not found M2=%s cur_timestamp=0x%lx "
               "RHTimeStamp=0x%llx\n",
               FileIDText(id).text, static_cast<unsigned long>(Now()),
               static_cast<unsigned long long>(req->RHTimeStamp));
  else if (arrivedState != CFS_SplitFileReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "FileID not found M2=%s cur_timestamp=0x%lx RHTimeStamp=0x%llx\n",
               FileIDText(id).text, static_cast<unsigned long>(Now()),
               static_cast<unsigned long long>(req->RHTimeStamp));
}

void CompressFileInstance::TraceFileIDFound(const FileRequest* req, const FileIDType& id,
                                            const FileIDValue2& value, u8 arrivedState) const {
  if (arrivedState == CFS_SplitFileReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "CFS_SplitFileReadHeader - FileID found M2=%s cur_timestamp=0x%lx M2 DTS=0x%llx "
               "STS=0x%llx M2 count=%d RHTimeStamp=0x%llx RR_Once=%d\n",
               FileIDText(id).text, static_cast<unsigned long>(Now()),
               static_cast<unsigned long long>(value.m_rrHeaderDoneTimeStamp),
               static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
               static_cast<int>(value.m_count), static_cast<unsigned long long>(req->RHTimeStamp),
               RR_Once ? 1 : 0);
  else if (arrivedState == CFS_DVInPlaceReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "CFS_DVInPlaceReadHeader - FileID found M2=%s cur_timestamp=0x%lx M2 DTS=0x%llx "
               "STS=0x%llx M2 count=%d RHTimeStamp=0x%llx RR_Once=%d\n",
               FileIDText(id).text, static_cast<unsigned long>(Now()),
               static_cast<unsigned long long>(value.m_rrHeaderDoneTimeStamp),
               static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
               static_cast<int>(value.m_count), static_cast<unsigned long long>(req->RHTimeStamp),
               RR_Once ? 1 : 0);
  else
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "FileID found M2=%s cur_timestamp=0x%lx M2 DTS=0x%llx STS=0x%llx M2 count=%d "
               "RHTimeStamp=0x%llx RR_Once=%d\n",
               FileIDText(id).text, static_cast<unsigned long>(Now()),
               static_cast<unsigned long long>(value.m_rrHeaderDoneTimeStamp),
               static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
               static_cast<int>(value.m_count), static_cast<unsigned long long>(req->RHTimeStamp),
               RR_Once ? 1 : 0);
}

void CompressFileInstance::ReportUnfinishedUpdate(FileRequest* req, FileIDMap2Type::iterator entry,
                                                  u8 arrivedState) {
  const FileIDValue2& value = entry->second;
  bool clockMovedBack = false;
  if (isRRHeader_Bug_7329(entry, kUpdateFileIDTimeoutMs, clockMovedBack) && !clockMovedBack) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1988,
                   "Update file ID was not finished during specified timeout (state=%s "
                   "STS=0x%llx CTS=0x%lx).\n",
                   FileStateToString(arrivedState),
                   static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
                   static_cast<unsigned long>(Now()));
    req->PrintInfo(LOGFS, LOG_ERROR, "Update file ID not finished");
  }
}

// Reading again while the update runs would read the old header again: the
// read waits on the entry until the update ends or is rolled back.
int CompressFileInstance::ParkBehindUpdate(FileRequest* req, FileIDMap2Type::iterator entry,
                                           u8 arrivedState) {
  FileIDValue2& value = entry->second;
  ReleaseFileHeader();
  req->State = arrivedState;
  req->AddRef();
  const bool first = value.m_parkedReads.empty();
  value.m_parkedReads.push_back(req);
  if (first) ArmUpdateWaitDeadline(entry);
  return 1;
}

// The update has ended, possibly while this header was being read: one more
// read, which then goes on.
int CompressFileInstance::ReadHeaderAgain(FileRequest* req, u8 arrivedState) {
  // Each road's re-read is a point of its own.
  if (arrivedState == CFS_SplitFileReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "reread header\n");
  else if (arrivedState == CFS_DVInPlaceReadHeader)
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "reread header\n");
  else
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "reread header\n");
  ReleaseFileHeader();
  req->State = arrivedState;
  HeaderReReads::Queue(req);
  return 1;
}

void CompressFileInstance::ArmUpdateWaitDeadline(FileIDMap2Type::iterator entry) {
  if (gpSysTimer == nullptr) sys_timer_init();
  const u64 now = Now();
  const u64 due = entry->second.m_rrHeaderStartTimeStamp + kUpdateFileIDTimeoutMs + 1;
  // Not within the round that fires this entry, or a deadline that came early
  // would fire again at once.
  const u64 delay = due > now + kTimerRoundMs ? due - now : kTimerRoundMs;
  // The entry names its FileID by a number, so that an entry the table drops
  // unfired owns nothing.
  const u32 number = s_NextUpdateDeadline++;
  s_UpdateDeadlines[number] = entry->first;
  gpSysTimer->tmr_set_entry('T', &UpdateWaitDeadline,
                            reinterpret_cast<void*>(static_cast<std::uintptr_t>(number)), 0,
                            static_cast<u32>(delay), nullptr);
}

void CompressFileInstance::UpdateWaitDeadline(void* arg) {
  const auto named =
      s_UpdateDeadlines.find(static_cast<u32>(reinterpret_cast<std::uintptr_t>(arg)));
  if (named == s_UpdateDeadlines.end()) return;
  const FileIDType id = named->second;
  s_UpdateDeadlines.erase(named);
  const auto entry = FileIDMap2.find(id);
  // An update that ended otherwise (done, rolled back, erased) has sent its
  // reads on already.
  if (entry == FileIDMap2.end() || entry->second.m_parkedReads.empty() ||
      !UpdateInFlight(entry->second)) {
    return;
  }
  FileIDValue2& value = entry->second;
  const u64 now = Now();
  const u64 started = value.m_rrHeaderStartTimeStamp;
  if (now >= started && now - started <= kUpdateFileIDTimeoutMs) {
    ArmUpdateWaitDeadline(entry);  // the table's rounds fire a little early
    return;
  }
  HeaderReReads::Batch batch;
  const std::list<FileRequest*> parked = value.m_parkedReads;
  auto* finst = static_cast<CompressFileInstance*>(parked.front()->finst);
  bool clockMovedBack = false;
  if (!finst->isRRHeader_Bug_7329(entry, kUpdateFileIDTimeoutMs, clockMovedBack) ||
      clockMovedBack) {
    ArmUpdateWaitDeadline(entry);  // the wait starts again from now
    return;
  }
  // The reads are queued behind the batch, which keeps them alive until here.
  for (FileRequest* req : parked) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1988,
                   "Update file ID was not finished during specified timeout (state=%s "
                   "STS=0x%llx CTS=0x%lx).\n",
                   FileStateToString(req->State), static_cast<unsigned long long>(started),
                   static_cast<unsigned long>(now));
    req->PrintInfo(LOGFS, LOG_ERROR, "Update file ID not finished");
  }
}

int CompressFileInstance::ReissueHeaderRead(FileRequest* req) {
  TRQ_MSG(LOGFS, 200, "finst=%p req=%p state=%s\n", static_cast<void*>(this),
          static_cast<void*>(req), FileStateToString(req->State));
  RR_Once = true;
  return req->State == CFS_ReadHeaderData1IO ? ReadHeaderDataOneIO(req) : ReadHeader(req);
}

bool CompressFileInstance::VerifyFileHeader(FileRequest* req, const FileHeaderStruct* header) {
  const int type = req->GetProtocolType();
  if (type != 1 && type != 2) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1607, "Unknown protocol type\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return false;
  }
  const u32 blockSize = header->FileBlockSize();
  if (blockSize != gCfgParams.CIFSBlockSize && blockSize != gCfgParams.NFSBlockSize) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1604, "Unsupported block size. block-size=%u\n", blockSize);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return false;
  }
  const u16 blockLength = header->BlockLength();
  if (blockLength != FileHeaderStruct::kBlockLengthUnread &&
      blockLength != FileHeaderStruct::kPaddingBlockLength) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1610, "Illegal block length. BlockLength=0x%x\n",
                   static_cast<unsigned>(blockLength));
    req->PrintInfo(LOGFS, LOG_ERROR, "Illegal block length");
    return false;
  }
  return true;
}

int CompressFileInstance::OpenCompressFile(CompressFile* file, const FileHeaderStruct* header,
                                           FileRequest* req, int isNewFile) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p header=%p NewFile=%d\n", P(req), P(this), P(header),
          isNewFile);
  if (file != nullptr) {
    m_pFile = file;
    if (IsCifsOrNfs(req) && file->FileCreatedTime == 0) file->FileCreatedTime = m_FileCreatedTime;
  } else {
    auto* created = new CompressFile(header, isNewFile);
    m_pFile = created;
    if (IsCifsOrNfs(req)) {
      created->SetFileOpenTimeStamp(OpenAccessTimeStamp);
      created->FileCreatedTime = m_FileCreatedTime;
      created->SetFileAccessTime(m_FileAccessTime);
      created->FileChangeTime = m_FileChangeTime;
      created->SetFileModifiedTime(m_FileModifiedTime, false);
    }
    FileIDMap1.insert(FileIDMap1Type::value_type(created->header.FileID(), created));
  }
  if (gCfgParams.SplitFileEnabled != 0) {
    const u32 splitState = m_pFile->split_mode;
    TRQ_MSG(LOGFS, 200, "Split state=%d finst=%p\n", static_cast<int>(splitState), P(this));
    if (splitState == 4) {
      TRQ_MSG(LOGFS, 200, "Split state --> do nothing (1)\n");
    } else if (splitState == 1 || splitState == 2) {
      TRQ_MSG(LOGFS, 200, "Split state --> start split processing\n");
      SplitFileInstanceStartProcessing(nullptr);
    }
  }
  if (m_pHeader != nullptr) ReleaseFileHeader();
  return m_pFile->OpenFile(req, FileSize);
}

int CompressFileInstance::OpenExistingFile(FileRequest* req, CompressFile* file,
                                           const Handle128& handle, i64 size) {
  TRQ_SCOPE(LOGFS, 1);
  m_FileHandle = handle;
  FileSize = size;
  ReadOnly = req->OpenReadOnly != 0;
  req->Server->AddFileInstance(req->finst);
  if (file != nullptr && file->Compressed()) return OpenCompressFile(file, nullptr, req, 0);
  return OpenTransparentFile(req, nullptr);
}
