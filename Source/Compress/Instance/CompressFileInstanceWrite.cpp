// The write side of CompressFileInstance: writes and end-of-file changes
// handed to the compressed file, the header sector written through the client
// endpoint, and the completion of every container write by the request's
// state.
//
// Completions may run inside the calls that issue them and may end the
// instance (a close that was parked behind its I/O, a released instance):
// where a completion goes on after a step that can end it, it holds the
// instance with one internal I/O and gives it back last. A completion that
// may end FileID updates opens a HeaderReReads batch, so that opens waiting
// for the update read their header once its bookkeeping is done.
#include <cstring>

#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Instance/HeaderReReads.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The unnamed state that completes like CFS_UpdateHeader1stWrite.
constexpr u8 kUnnamedHeaderState = 22;

bool LogLevelReached(int level) { return gSysLog.GroupLevel(LOGFS) >= level; }

// The states whose write is the header sector written by WriteHeader.
bool IsHeaderWriteState(u8 state) {
  // This list has to match the header states dispatched in HandleWriteFileDone. A header state
  // missing here would let a partly stored sector pass as a successful write.
  switch (state) {
    case CFS_Close:
    case CFS_UpdateHeader1stWrite:
    case CFS_FlushIndexUpdateHeader:
    case CFS_DVInPlaceUpdateHeader:
    case CFS_TruncateFileUpdateHeader:
    case kUnnamedHeaderState:
    case CFS_SplitFileUpdateHeader:
    case CFS_UpdateHeader:
    case CFS_WriteHeader:
    case CFS_UpdateFileID:
    case CFS_UpdateFileID_OnClose:
      return true;
    default:
      return false;
  }
}

// The operation whose state branches the completion's points report.
constexpr const char* kDone = "HandleWriteFileDone";

}  // namespace

// ---------------------------------------------------------------------------
// Writes and end-of-file changes

bool CompressFileInstance::StartsSplit(const FileRequest* req) const {
  // The null test comes first because the next line reads the file's fields. A null file therefore
  // never starts a split.
  if (gCfgParams.SplitFileEnabled == 0 || m_pFile == nullptr) return false;
  // Once m_splitFileIsWritePerformed is set, later writes go straight to the file. A read-only
  // instance or a closed server connection never triggers the change of FileID.
  return m_pFile->split_mode != 4 && m_pFile->m_splitFileIsWritePerformed == 0 && !ReadOnly &&
         !IsSplitDisabled() && !req->IsServerConnectionClosed();
}

void CompressFileInstance::StartSplitUpdateWhenIdle() {
  // With I/O in flight the update waits for the StopInternalIO that ends it.
  if (m_pFile->SplitFileIsNoIO() == 1) m_pFile->SplitFileStartUpdateFileHeader();
}

// A write takes one of three roads: parked on the pending list, parked as the write that starts
// the split, or passed to the file. The return value is 1 on each of them, so a caller learns the
// outcome from the completion and not from this result. Only the third road counts an internal I/O
// here.
int CompressFileInstance::WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p pos=%lld len=%u InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<long long>(pos), len, InternalIO);
  // A non-null list means that a split is running. This is tested before StartsSplit, so a write
  // arriving meanwhile joins the queue and does not call SplitFileStartProcessing again.
  if (gCfgParams.SplitFileEnabled != 0 && SPLIT_PendingList != nullptr) {
    // Held until the split ends, with its own copy of the data.
    TRQ_MSG(LOGFS, 200, "in split mode - store write req=%p\n", P(req));
    SplitFileReqDataHelper held(req, SplitFileReqDataHelper::kWrite, pos, len, data);
    held.allocData();
    SPLIT_PendingList->push_back(held);
    return 1;
  }
  if (gCfgParams.SplitFileEnabled != 0 && m_pFile != nullptr)
    TRQ_MSG(LOGFS, 200, "split_mode=%d is_first_write=%d FIs=%ld ReadOnly=%d DisableSplit=%d\n",
            static_cast<int>(m_pFile->split_mode),
            m_pFile->m_splitFileIsWritePerformed == 0 ? 1 : 0,
            static_cast<long>(m_pFile->OpenCount()), ReadOnly ? 1 : 0, IsSplitDisabled() ? 1 : 0);
  if (StartsSplit(req)) {
    // The first write of a shared file: the file gets a new FileID before
    // this write goes ahead, which is held until then.
    m_pFile->SplitFileStartProcessing(this);
    // SplitFileStartProcessing has to run before this point: the list was null at the test above,
    // and push_back below goes through it without another check.
    SplitFileReqDataHelper held(req, SplitFileReqDataHelper::kWrite, pos, len, data);
    held.allocData();
    SPLIT_PendingList->push_back(held);
    if (::trq::PointOn(LOGFS, 200)) {
      if (m_pFile->SplitFileIsNoIO() == 1)
        TRQ_MSG(LOGFS, 200, "in split mode - NO pending IO FIRST write req=%p\n", P(req));
      else
        TRQ_MSG(LOGFS, 200, "in split mode - pending IO - FIRST write req=%p\n", P(req));
    }
    // The write must already be on the list here. With no I/O in flight the header update starts
    // inside this call, and its completion may run there too, so a write queued later could miss
    // the end of the split.
    StartSplitUpdateWhenIdle();
    return 1;
  }
  // The count is taken before the file sees the request, because the completion may run inside the
  // call below. No StopInternalIO follows in this method; the count belongs to the completion.
  StartInternalIO(true);
  if (m_pFile == nullptr || !m_pFile->Compressed()) {
    // No compressed file to write to (an open that failed, or a plain file,
    // whose data never passes through the engine): the write fails, and its
    // reply gives the count back.
    TRQ_MSG(LOGFS, 50, "finst=%p req=%p no compressed file (file=%p)\n", P(this), P(req),
            P(m_pFile));
    req->Server->HandleWriteFileDone(req, 0, 0);
    return 1;
  }
  m_pFile->WriteFile(req, pos, len, data);
  return 1;
}

// An end-of-file change follows the same three roads as WriteFile and counts as a write for the
// split: it too can be the change that gives the file its new FileID.
int CompressFileInstance::SetEndOfFile(FileRequest* req, i64 size) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p pos=%lld InternalIO=%d\n", P(req), P(this),
          P(m_pFile), static_cast<long long>(size), InternalIO);
  if (gCfgParams.SplitFileEnabled != 0 && SPLIT_PendingList != nullptr) {
    TRQ_MSG(LOGFS, 200, "in split mode - store EOF req=%p\n", P(req));
    // The new size travels in the position field with length 0 and no data, so there is nothing to
    // copy and allocData is not called.
    SPLIT_PendingList->push_back(
        SplitFileReqDataHelper(req, SplitFileReqDataHelper::kSetEndOfFile, size, 0, nullptr));
    return 1;
  }
  if (gCfgParams.SplitFileEnabled != 0 && m_pFile != nullptr)
    TRQ_MSG(LOGFS, 200, "split_mode=%d is_first_write=%d FIs=%ld ReadOnly=%d DisableSplit=%d\n",
            static_cast<int>(m_pFile->split_mode),
            m_pFile->m_splitFileIsWritePerformed == 0 ? 1 : 0,
            static_cast<long>(m_pFile->OpenCount()), ReadOnly ? 1 : 0, IsSplitDisabled() ? 1 : 0);
  // As in WriteFile, the order is start the processing, queue the request, then start the update.
  // The list exists only after the first step, and the update may finish inside the last one.
  if (StartsSplit(req)) {
    m_pFile->SplitFileStartProcessing(this);
    SPLIT_PendingList->push_back(
        SplitFileReqDataHelper(req, SplitFileReqDataHelper::kSetEndOfFile, size, 0, nullptr));
    if (::trq::PointOn(LOGFS, 200)) {
      if (m_pFile->SplitFileIsNoIO() == 1)
        TRQ_MSG(LOGFS, 200, "in split mode - NO pending IO - FIRST write req=%p\n", P(req));
      else
        TRQ_MSG(LOGFS, 200, "in split mode - pending IO - FIRST write req=%p\n", P(req));
    }
    StartSplitUpdateWhenIdle();
    return 1;
  }
  // Counted before either outcome below, since the failure reply and the file's own completion
  // both expect an open internal I/O.
  StartInternalIO(true);
  if (m_pFile == nullptr || !m_pFile->Compressed()) {
    TRQ_MSG(LOGFS, 50, "finst=%p req=%p no compressed file (file=%p)\n", P(this), P(req),
            P(m_pFile));
    req->Server->HandleSetEndOfFileDone(req, 0);
    return 1;
  }
  m_pFile->SetEndOfFile(req, size);
  return 1;
}

// ---------------------------------------------------------------------------
// The header sector

int CompressFileInstance::WriteHeader(FileRequest* req, const FileHeaderStruct* header) {
  // Puts the header into the instance's sector buffer and writes it at offset 0 of the container.
  // The caller must set req->State first, because HandleWriteFileDone picks the follow-up work
  // from it, even when the write is refused here.
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p header=%p\n", P(req), P(this), P(m_pHeader));
  // The buffer is a member because it must outlive this call: storage may still read from it after
  // the return. The completion handlers free it through ReleaseFileHeader, and a buffer that is
  // still present is used again.
  if (m_pHeader == nullptr) m_pHeader = new u8[kHeaderSize];
  // A file given up after an error, or whose container was swapped, is not
  // written any more; neither is anything for a client that has gone.
  const bool refused =
      req->IsServerConnectionClosed() ||
      (m_pFile != nullptr && (m_pFile->ClosedOnError != 0 || m_pFile->SwapDetected != 0));
  // A refusal runs the ordinary completion with succeed 0, so counts, parked header writes and
  // replies are handled just as after a failed write.
  if (refused) {
    HandleWriteFileDone(req, 0, 0);
    return 1;
  }
  // The fields are turned into sector bytes before the write is issued, so the caller's header
  // object is not needed once this method returns.
  header->ToSector(m_pHeader);
  if (::trq::PointOn(LOGFS, 200)) {
    const FileIDText id(header->FileID());
    TRQ_MSG(LOGFS, 200,
            "write-header: fileid=%s blocksize=%u index=%u size=%lld close=%d blocklen=%u "
            "dvip=%u trunc-inprogress=%u\n",
            id.text, header->FileBlockSize(), header->FirstIndexBlockID(),
            static_cast<long long>(header->FileSize()), static_cast<int>(header->FileClosed()),
            static_cast<unsigned>(header->BlockLength()),
            static_cast<unsigned>(header->DVInProgress()),
            static_cast<unsigned>(header->TruncateInProgress()));
  }
  // A nonzero answer means that a completion comes or has already come. It may have freed
  // m_pHeader or ended the instance, so nothing is touched after this line on that road.
  if (req->Client->WriteFile(req, m_FileHandle.Second, 0, kHeaderSize, m_pHeader) != 0) return 1;
  // Not started, and no completion will come: the write ends here as failed.
  HandleWriteFileDone(req, 0, 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Completion of a container write

int CompressFileInstance::HandleWriteFileDone(FileRequest* req, int succeed, u32 len) {
  // Receives the end of each container write and picks the follow-up by req->State. The handlers
  // change that state, so it is read here before any of them runs.
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p fh=0x%llx-0x%llx header=%p InternalIO=%d Succeed=%d "
          "state=%s\n",
          P(req), P(this), P(m_pFile), static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), P(m_pHeader), InternalIO, succeed,
          FileStateToString(req->State));
  // Declared ahead of the dispatch so that it spans the whole handler called below, including a
  // roll-back or the completion of a FileID update.
  HeaderReReads::Batch batch;
  // Only header states are checked, since other writes have lengths of their own. For example,
  // succeed 1 with len kHeaderSize - 1 continues as succeed 0 and len 0, and the handlers then
  // take their failure roads.
  if (succeed != 0 && len != kHeaderSize && IsHeaderWriteState(req->State)) {
    // Storage reported a success for part of the sector: the header on
    // storage is torn, and every caller must take that as a failed write.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1126, "Header write stored %u of %u bytes (state=%s)\n", len,
                   kHeaderSize, FileStateToString(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    succeed = 0;
    len = 0;
  }
  switch (req->State) {
    case CFS_Close:
      return HeaderWrittenOnClose(req, succeed, len);
    case CFS_UpdateHeader1stWrite:
    case CFS_FlushIndexUpdateHeader:
    case CFS_DVInPlaceUpdateHeader:
    case CFS_TruncateFileUpdateHeader:
    case kUnnamedHeaderState:
      return HeaderWrittenThenResume(req, succeed, len);
    case CFS_SplitFileUpdateHeader:
      if (m_pFile != nullptr && m_pFile->segment != nullptr) {
        // The request's segment reference is given back before the common handling, which passes
        // the request on to the file. After that this state shares its handler with
        // CFS_UpdateHeader.
        req->SegmentActiveRef = 0;
        DecSegmentActiveRequestCount(req, m_pFile->segment);
      }
      return UpdatedHeaderWritten(req, succeed, len);
    case CFS_UpdateHeader:
      return UpdatedHeaderWritten(req, succeed, len);
    case CFS_WriteHeader:
      return NewFileHeaderWritten(req, succeed);
    case CFS_UpdateFileID:
      return FileIDUpdateWritten(req, succeed);
    case CFS_UpdateFileID_OnClose:
      return OnCloseFileIDUpdateWritten(req, succeed, len);
    default:
      // A write of the file's own (a block, an index), or a header write whose
      // bookkeeping is the file's.
      if (m_pFile != nullptr) m_pFile->HandleWriteFileDone(req, succeed, len);
      return 1;
  }
}

// Ends the header write of a close. The file's completion comes last because it may finish the
// close and with it the instance; nothing here touches the instance afterwards.
int CompressFileInstance::HeaderWrittenOnClose(FileRequest* req, int succeed, u32 len) {
  // The buffer goes before parked header writes are resumed. A resumed write through this instance
  // would pick up the old buffer in WriteHeader, and a later release would free it while that
  // write is still using it.
  ReleaseFileHeader();
  CompressFile* file = m_pFile;
  if (file != nullptr) file->ResumePendingWriteHeader();
  req->State = CFS_None;
  if (file != nullptr) file->HandleWriteFileDone(req, succeed, len);
  return 1;
}

// Here the file's completion runs before the parked header writes are resumed, the reverse of the
// close. Work therefore remains after a step that can end the instance, and the internal I/O taken
// below keeps it alive until then.
int CompressFileInstance::HeaderWrittenThenResume(FileRequest* req, int succeed, u32 len) {
  ReleaseFileHeader();
  StartInternalIO(true);
  req->State = CFS_None;
  if (m_pFile != nullptr) m_pFile->HandleWriteFileDone(req, succeed, len);
  // m_pFile is read and tested again because the completion above may have detached the file.
  if (m_pFile != nullptr) m_pFile->ResumePendingWriteHeader();
  StopInternalIO(true);
  return 1;
}

// Settles a FileID update that was carried by a header write. The entry in FileIDMap2 is found by
// the file's previous FileID, its count is lowered, and the update is then confirmed or rolled
// back. A missing entry is only logged: the file still gets its completion, and parked writes
// still resume.
int CompressFileInstance::UpdatedHeaderWritten(FileRequest* req, int succeed, u32 len) {
  ReleaseFileHeader();
  StartInternalIO(true);
  // Kept because the next line clears CFS_UpdateHeader, while the roll-back needs the state the
  // write was issued with. CFS_SplitFileUpdateHeader is left in the request for the file's
  // completion.
  const u8 stateAtEntry = req->State;
  if (req->State == CFS_UpdateHeader) req->State = CFS_None;
  CompressFile* file = m_pFile;
  if (file == nullptr || file->PrevFileID == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1626, "UpdateHeader(%d) - PrevFileID does not exist\n",
                   static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "UpdateHeader - PrevFileID does not exist");
  } else if (const auto entry = FileIDMap2.find(*file->PrevFileID); entry == FileIDMap2.end()) {
    const FileIDText previous(file->PrevFileID);
    TRQ_MSG_IN(kDone, LOGFS, 1, "UpdateHeader - PrevFileID(%s) not found\n", previous.text);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1627,
                   "UpdateHeader - PrevFileID not found (PrevFileID=%s state=%d)\n", previous.text,
                   static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "UpdateHeader - PrevFileID not found");
  } else {
    TRQ_MSG_IN(kDone, LOGFS, 200, "finst=%p header=%p succeed=%d\n", P(this), P(m_pHeader),
               succeed);
    // The write is over whether it succeeded or not, so the count drops on both roads, and before
    // the decision: with m_count 2, UpdateFileIDDone or UpdateFileIDRollback sees 1.
    --entry->second.m_count;
    if (succeed != 0) {
      // The trace below still reads the entry, so UpdateFileIDDone must leave it in the map. After
      // the roll-back the entry is not used again, as it may be gone.
      UpdateFileIDDone(entry);
      TRQ_MSG_IN(kDone, LOGFS, 200,
                 "State=%d FileID from M2=%s M2 DTS=0x%llx STS=0x%llx M2 count=%d FileID from "
                 "M1=%s FileIDUpdateTimeStamp - updated=0x%llx\n",
                 static_cast<int>(stateAtEntry), FileIDText(entry->first).text,
                 static_cast<unsigned long long>(entry->second.m_rrHeaderDoneTimeStamp),
                 static_cast<unsigned long long>(entry->second.m_rrHeaderStartTimeStamp),
                 static_cast<int>(entry->second.m_count), FileIDText(file->header.FileID()).text,
                 static_cast<unsigned long long>(file->FileIDClock));
    } else {
      UpdateFileIDRollback(entry, stateAtEntry);
    }
  }
  if (m_pFile != nullptr) m_pFile->HandleWriteFileDone(req, succeed, len);
  if (m_pFile != nullptr) m_pFile->ResumePendingWriteHeader();
  // This must stay the last step: giving back the hold can let the instance end.
  StopInternalIO(true);
  return 1;
}

// Continues the creation of a file once its first header is written. The FileID in that header
// decides whether the open joins a file already in FileIDMap1 or gets a new one.
int CompressFileInstance::NewFileHeaderWritten(FileRequest* req, int succeed) {
  // From here on the request is an open again, both for the failure reply and for
  // OpenCompressFile.
  req->State = CFS_Open;
  if (succeed == 0) {
    ReleaseFileHeader();
    req->Server->HandleOpenFileDone(req, 0, 0, m_FileHandle.Second, FileSize);
    return 1;
  }
  // The header is read back from the sector that was just written, so the buffer must not be
  // released before this point, unlike in the other handlers.
  FileHeaderStruct header;
  if (m_pHeader != nullptr) FileHeaderStruct::FromSector(m_pHeader, kHeaderSize, &header);
  const FileIDType id = header.FileID();
  auto open = FileIDMap1.find(id);
  if (open == FileIDMap1.end()) {
    TRQ_MSG_IN(kDone, LOGFS, 200, "CFS_WriteHeader - FileID not found M1=%s\n",
               FileIDText(id).text);
    return OpenCompressFile(nullptr, &header, req, 1);
  }
  TRQ_MSG_IN(kDone, LOGFS, 200, "CFS_WriteHeader - FileID found M1=%s\n", FileIDText(id).text);
  // Only the answer 1 allows the listed file to be shared; any other answer builds a new file from
  // the header. The iterator is used after this call on both roads, so the call must leave the
  // entry in the map.
  if (HandleMultipleFileID(open, req) == 1) {
    TRQ_MSG_IN(kDone, LOGFS, 200, "CFS_WriteHeader - file found - req=%p file=%p\n", P(req),
               P(open->second));
    return OpenCompressFile(open->second, nullptr, req, 0);
  }
  if (LogLevelReached(LOG_WARNING))
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "CFS_WriteHeader - File not found --> connect to new file\n");
  TRQ_MSG_IN(kDone, LOGFS, 50,
             "CFS_WriteHeader - file not found --> connect to new file - req=%p file=%p\n", P(req),
             P(open->second));
  // OpenCompressFile receives either an existing file or a header, never both.
  return OpenCompressFile(nullptr, &header, req, 0);
}

int CompressFileInstance::FileIDUpdateWritten(FileRequest* req, int succeed) {
  // The request is the instance's own, counted as one internal I/O; every road
  // releases it and gives that count back.
  ReleaseFileHeader();
  // A second count on top of the request's own. It keeps the instance alive through the steps
  // below, and the two StopInternalIO calls at the end match the two counts.
  StartInternalIO(true);
  req->State = CFS_None;
  CompressFile* file = m_pFile;
  if (file == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1628,
                   "UpdateFileID - File=NULL Succeed=%d Deleted=%d IntIO=%u\n", succeed,
                   Deleted ? 1 : 0, static_cast<unsigned>(InternalIO));
    req->PrintInfo(LOGFS, LOG_ERROR, "UpdateFileID - File=NULL");
  } else if (file->PrevFileID == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1629, "UpdateFileID - PrevFileID does not exist\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "UpdateFileID - PrevFileID does not exist");
  } else if (const auto entry = FileIDMap2.find(*file->PrevFileID); entry == FileIDMap2.end()) {
    const FileIDText previous(file->PrevFileID);
    TRQ_MSG_IN(kDone, LOGFS, 1, "UpdateFileID - PrevFileID(%s) not found\n", previous.text);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1630,
                   "UpdateFileID - PrevFileID not found (PrevFileID=%s state=%d)\n", previous.text,
                   static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "UpdateFileID - PrevFileID not found");
  } else {
    // Lowered before the outcome is examined, so that VerifyFailedFileIDUpdate and
    // UpdateFileIDDone both see the count without this write.
    --entry->second.m_count;
    if (succeed == 0) {
      // A nonzero answer leaves at once, skipping the release and both StopInternalIO calls below;
      // they are then up to that call and what it started. On 0 the common ending runs here.
      if (VerifyFailedFileIDUpdate(req, entry) != 0) return 1;
    } else {
      UpdateFileIDDone(entry);
      TRQ_MSG_IN(kDone, LOGFS, 200,
                 "State=%d M2 FileID=%s M2 DTS=0x%llx STS=0x%llx M2 count=%d M1 FileID=%s "
                 "FileIDUpdateTimeStamp=0x%llx\n",
                 static_cast<int>(CFS_UpdateFileID), FileIDText(entry->first).text,
                 static_cast<unsigned long long>(entry->second.m_rrHeaderDoneTimeStamp),
                 static_cast<unsigned long long>(entry->second.m_rrHeaderStartTimeStamp),
                 static_cast<int>(entry->second.m_count), FileIDText(file->header.FileID()).text,
                 static_cast<unsigned long long>(file->FileIDClock));
      if (LogLevelReached(LOG_LOG)) {
        const FileIDText current(file->header.FileID());
        gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Stopped to update FileID file %p --> [%s] \n", P(file),
                       current.text);
      }
    }
  }
  // The request is not touched after this. One count is given back next, and the other covers
  // ResumePendingWriteHeader, which still needs the instance.
  req->Release();
  StopInternalIO(true);
  if (m_pFile != nullptr) m_pFile->ResumePendingWriteHeader();
  StopInternalIO(true);
  return 1;
}

// Settles a FileID update written during a close. Parked header writes are resumed before the map
// is consulted, and the file's completion comes last because it may end the instance.
int CompressFileInstance::OnCloseFileIDUpdateWritten(FileRequest* req, int succeed, u32 len) {
  ReleaseFileHeader();
  CompressFile* file = m_pFile;
  if (file != nullptr) file->ResumePendingWriteHeader();
  req->State = CFS_None;
  if (file == nullptr) return 1;
  // A missing PrevFileID is turned into end(), so that "no previous FileID" and "not in the map"
  // share one error road.
  const auto entry =
      file->PrevFileID != nullptr ? FileIDMap2.find(*file->PrevFileID) : FileIDMap2.end();
  if (entry == FileIDMap2.end()) {
    // Gives FileIDText something to format when there is no previous FileID, in place of a null
    // pointer.
    const FileIDType none{};
    const FileIDText previous(file->PrevFileID != nullptr ? file->PrevFileID : &none);
    TRQ_MSG_IN(kDone, LOGFS, 1, "CFS_UpdateFileID_OnClose - PrevFileID(%s) not found\n",
               previous.text);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1632,
                   "CFS_UpdateFileID_OnClose - PrevFileID not found. (PrevFileID=%s state=%d)\n",
                   previous.text, static_cast<int>(req->State));
    req->PrintInfo(LOGFS, LOG_ERROR, "CFS_UpdateFileID_OnClose - PrevFileID not found");
  } else {
    --entry->second.m_count;
    // Before the decision: a roll-back may erase the entry.
    TRQ_MSG_IN(kDone, LOGFS, 200,
               "CFS_UpdateFileID_OnClose - FileID M2=%s M2 DTS=0x%llx STS=0x%llx M2 count=%d "
               "FileID M1=%s FileIDUpdateTimeStamp=0x%llx\n",
               FileIDText(entry->first).text,
               static_cast<unsigned long long>(entry->second.m_rrHeaderDoneTimeStamp),
               static_cast<unsigned long long>(entry->second.m_rrHeaderStartTimeStamp),
               static_cast<int>(entry->second.m_count), FileIDText(file->header.FileID()).text,
               static_cast<unsigned long long>(file->FileIDClock));
    if (succeed != 0) {
      UpdateFileIDDone(entry);
      if (LogLevelReached(LOG_LOG)) {
        const FileIDText current(file->header.FileID());
        gSysLog.LogMsg(LOGFS, LOG_LOG, 0,
                       "Stopped to update (CFS_UpdateFileID_OnClose) FileID file %p --> [%s] \n",
                       P(file), current.text);
      }
    } else {
      // The state is passed as a constant because req->State has already been set to CFS_None
      // above.
      UpdateFileIDRollback(entry, CFS_UpdateFileID_OnClose);
    }
  }
  file->HandleWriteFileDone(req, succeed, len);
  return 1;
}
