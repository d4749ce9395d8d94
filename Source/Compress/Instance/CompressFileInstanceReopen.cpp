// The other transparent instances of a file converted in place: the requests
// they hold while the conversion runs, the header re-read that moves them to
// the container (directly when its FileID is open, else after the attributes
// are fetched), and the end of that holding, which re-issues what was held in
// arrival order.
#include "Compress/File/CompressFile.h"
#include "Compress/File/TransparentFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Request/TracePointer.h"
#include "SysUtils/SysClock.h"
#include "Utils/CfgParams.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The compressed file's in-place states this road reads.
constexpr u32 kDVInPlaceRunning = 51;
// In these states DVInPlaceEndHolding goes on to the drain although a delayed reopen is marked.
// For a transparent instance whose file is in another state it gives the reopen up and returns
// before the drain.
constexpr u32 kDVInPlaceKeepDelayed[] = {50, 53, 54};

// Goes into the instance's own m_DVInPlaceState; the 53 in the list above is compared with the
// file's split_mode, a different field.
constexpr u8 kReopenUnderWay = 53;
constexpr int kUnhandledHeldMessage = 1652;
constexpr int kReopenFetchNotStartedMessage = 1622;

bool KeepsDelayedReopen(u32 state) {
  for (u32 s : kDVInPlaceKeepDelayed)
    if (s == state) return true;
  return false;
}

// A duplicate of `req` that carries its file name.
FileRequest* NamedDuplicate(const FileRequest* req) {
  FileRequest* dup = req->Duplicate();
  dup->SetFileName(req->FileName(), req->FileNameLen(), req->IsUnicode());
  return dup;
}

}  // namespace

// ---------------------------------------------------------------------------
// Holding requests

void CompressFileInstance::DVInPlaceStartProcessing() {
  TRQ_MSG(LOGFS, 100,
          "finst=%p file=%p PendingList=%p dvDelayedReopen=%d dvDelayedReopenPrev=%d "
          "dvProcessPending=%d InternalIO=%d\n",
          P(this), P(m_pFile), P(PendingList), DVFlag(kDVDelayedReopen),
          DVFlag(kDVDelayedReopenPrev), DVFlag(kDVProcessPending), InternalIO);
  // A closing instance starts no holding.
  if (FIType != FI_Type_Transparent || CloseFileInProcess()) return;
  // A header read already under way with a list in place needs nothing more. Otherwise, unless a
  // drain is running, the delayed mark moves to its Prev twin, so DVInPlaceServerCheckTransparent
  // no longer starts the reopen on the next request. DVInPlaceReopenFile moves the mark back when
  // it finds the list empty.
  if ((m_DVFlags & kDVDelayedReopen) != 0) {
    if (PendingList != nullptr && (m_DVFlags & kDVInReopenPerformed) != 0) return;
    if ((m_DVFlags & kDVProcessPending) == 0) {
      m_DVFlags = static_cast<u8>((m_DVFlags | kDVDelayedReopenPrev) & ~kDVDelayedReopen);
      TRQ_MSG(LOGFS, 100, "dvDelayedReopen=%d dvDelayedReopenPrev=%d\n", DVFlag(kDVDelayedReopen),
              DVFlag(kDVDelayedReopenPrev));
    }
  }
  // A list that exists, even an empty one, is what makes DVInPlaceServerCheckTransparent hold
  // requests. One already there is kept, since it may carry held requests.
  if (PendingList == nullptr) PendingList = new SplitFilePendingList();
}

// Answers false unless the file has a conversion stamp and is in the running state, so a missing
// file or a zero stamp does not time out.
bool CompressFileInstance::DVInPlaceTimedOut() const {
  if (m_pFile == nullptr || m_pFile->DVInPlaceTimeStamp == 0 ||
      m_pFile->split_mode != kDVInPlaceRunning)
    return false;
  const u64 stamp = static_cast<u64>(m_pFile->DVInPlaceTimeStamp);
  const u32 now = gSystemClock.m_CurrentMsec;
  // A stamp that needs more than 32 bits, or lies ahead of the clock, counts as no time elapsed;
  // the subtraction therefore cannot wrap. For example, stamp 1000 and clock 4500 give 3500, which
  // is past the limit for a DVInPlaceTimeout of 3 (3000).
  const u32 elapsed = (stamp >> 32) == 0 && stamp <= now ? now - static_cast<u32>(stamp) : 0;
  // The limit is a 32-bit product, as the parameter has always been read.
  const u32 limit = gCfgParams.DVInPlaceTimeout * 1000u;
  // With a DVInPlaceTimeout of 0 the limit is 0, and a running conversion counts as timed out at
  // once.
  return elapsed >= limit;
}

// Holds the request while a list exists and, if a reopen was put off, lets this request set it
// going. With no list and no reopen waiting, the request is left alone and pended stays as the
// caller set it.
void CompressFileInstance::DVInPlaceServerCheckTransparent(FileRequest* req, const u8* data,
                                                           u32 length, int* pended, int) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p Data=%p DataLen=%d PendingList=%p DVInPlaceIsFirstIO=%d "
          "dvProcessPending=%d dvDelayedReopen=%d dvDelayedReopenPrev=%d\n",
          P(req), P(this), P(m_pFile), P(data), static_cast<int>(length), P(PendingList),
          DVInPlaceIsFirstIO ? 1 : 0, DVFlag(kDVProcessPending), DVFlag(kDVDelayedReopen),
          DVFlag(kDVDelayedReopenPrev));
  if (FIType != FI_Type_Transparent && FIType != FI_Type_DVInPlace) return;
  const bool timedOut = DVInPlaceTimedOut();
  // The process-pending mark is set while DrainHeldRequests runs, so a request that arrives during
  // the drain neither creates a list here nor starts a second reopen.
  const bool reopenWaiting = (m_DVFlags & kDVDelayedReopen) != 0 &&
                             (m_DVFlags & (kDVInReopenPerformed | kDVProcessPending)) == 0;
  if (reopenWaiting && PendingList == nullptr) {
    PendingList = new SplitFilePendingList();
    TRQ_MSG(LOGFS, 100, "PendingList=%p\n", P(PendingList));
  }
  if (PendingList != nullptr) {
    if (pended != nullptr) *pended = 1;
    SplitFileReqDataHelper entry(req, SplitFileReqDataHelper::kDVInPlaceData, 0, length, data);
    // The matching deallocData is in DrainHeldRequests, after the entry has been passed on.
    entry.allocData();
    PendingList->push_back(entry);
  }
  // Comes after the push: DVInPlaceReopenFile puts the reopen off again when it finds an empty
  // list. After a timeout the request is held but no reopen starts from here.
  if (reopenWaiting && !timedOut) DVInPlaceReopenFile(true);
}

// False for the reopen's own header read, for a request whose instance is of the in-place type,
// and while file times are being set. The type is taken from the request's instance, which need
// not be this one; a request without an instance passes that test.
bool CompressFileInstance::DVInPlaceClientCheckTransparent(const FileRequest* req) const {
  const auto* named = static_cast<const CompressFileInstance*>(req->finst);
  return req->State != CFS_DVInPlaceReadHeader &&
         (named == nullptr || named->FIType != FI_Type_DVInPlace) && !m_TFISetFileTimesPending;
}

void CompressFileInstance::DVInPlaceHandleQvrdbFI(const FileRequest*) {}

void CompressFileInstance::DVInPlaceHandleQvrdbFI(const FileHeaderStruct*) {}

// ---------------------------------------------------------------------------
// The reopen

int CompressFileInstance::DVInPlaceReopenFile(bool trace) {
  if (trace)
    TRQ_MSG(LOGFS, 100,
            "finst=%p file=%p PendingList=%p dvDelayedReopen=%d dvDelayedReopenPrev=%d\n", P(this),
            P(m_pFile), P(PendingList), DVFlag(kDVDelayedReopen), DVFlag(kDVDelayedReopenPrev));
  if (FIType != FI_Type_Transparent) return 0;
  // Three cases: no list means the reopen goes ahead, an empty list puts it off, and a list with
  // entries lets it go ahead.
  if (PendingList != nullptr && PendingList->empty()) {
    // Nobody waits for the reopen yet: the next server request starts it.
    m_DVFlags = static_cast<u8>((m_DVFlags | kDVDelayedReopen) & ~kDVDelayedReopenPrev);
    if (trace) TRQ_MSG(LOGFS, 100, "dvDelayedReopen ...\n");
    // With the list gone and the delayed mark set, the next server request makes a new list, is
    // held in it and starts the reopen.
    delete PendingList;
    PendingList = nullptr;
    return 0;
  }
  m_SplitFlags = static_cast<u8>(m_SplitFlags & ~kDisableSplit);
  m_DVInPlaceState = kReopenUnderWay;
  if (!CloseFileInProcess()) {
    // The read travels on a duplicate because OpenRequest is still needed for the RemoveShare and
    // GrantOpen calls that move the instance over. DVInPlaceEndHolding releases the duplicate.
    FileRequest* dup = NamedDuplicate(OpenRequest);
    TRQ_MSG(LOGFS, 200, "req=%p dup-req=%p\n", P(OpenRequest), P(dup));
    // HandleReadFileDone picks the handler by this state; it leads the answer to
    // HandleDVInPlaceReopenHeaderDone instead of the ordinary open.
    dup->State = CFS_DVInPlaceReadHeader;
    // The internal IO and the performed mark are set before ReadHeader, so whatever the read's
    // completion runs finds them in place.
    StartInternalIO(true);
    m_DVFlags |= kDVInReopenPerformed;
    if (trace)
      TRQ_MSG(LOGFS, 200, "finst=%p file=%p dvInReopenPerformed=%d\n", P(this), P(m_pFile),
              DVFlag(kDVInReopenPerformed));
    ReadHeader(dup);
  }
  // Also returned when a close is in process, where no read was issued.
  return 1;
}

// Takes the header through its checks, then a possible wait for a FileID update, then the move to
// the container: at once if its FileID is open, else after the attributes arrive. Returns 0 when
// the attribute fetch has started.
int CompressFileInstance::HandleDVInPlaceReopenHeaderDone(FileRequest* req, int succeed,
                                                          u32 dataLen) {
  const u32 mark = m_pHeader != nullptr ? LittleEndian::Get32(m_pHeader) : 0;
  // The mark alone is not enough: a failed read or one shorter than a sector is refused even if
  // the buffer begins with the right mark.
  const bool containerHeader = m_pHeader != nullptr && mark == FileHeaderStruct::kCompressMark &&
                               succeed != 0 && dataLen >= FileHeaderStruct::kSectorSize;
  FileHeaderStruct header;
  if (containerHeader) {
    FileHeaderStruct::FromSector(m_pHeader, FileHeaderStruct::kSectorSize, &header);
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "finst=%p header=%p BL=0x%x FileClosed=%d\n",
               P(this), P(m_pHeader), static_cast<unsigned>(header.BlockLength()),
               static_cast<int>(header.FileClosed()));
  }
  // The order of the test matters: header is filled only for a container, so VerifyFileHeader must
  // not be reached otherwise.
  if (!containerHeader || !VerifyFileHeader(req, &header)) {
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 50, "finst=%p header=%p - bad header\n", P(this),
               P(m_pHeader));
    ReleaseFileHeader();
    // The instance stays with its plain file. Mode 1 ends the internal IO that DVInPlaceReopenFile
    // began, and the duplicate is released on the way.
    return DVInPlaceStopProcessing(1, req, true);
  }
  // Must precede the look-up, as the FileID may be one that is being replaced. On 1 the request is
  // parked or queued for another read and comes back to this method with a new header, so nothing
  // here may touch it further.
  if (HoldForUpdatedFileID(req, header.FileID(), CFS_DVInPlaceReadHeader, false) != 0) return 1;
  auto open = FileIDMap1.find(header.FileID());
  if (open != FileIDMap1.end()) {
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200, "CFS_DVInPlaceReadHeader FileID found M1=%s\n",
               FileIDText(header.FileID()).text);
    // The container is open already: the instance joins it.
    ReleaseFileHeader();
    if (gSysLog.GroupLevel(LOGFS) >= LOG_INFO)
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                     "Transparent file is connecting to existing compress file.\n");
    req->Server->RemoveFileFromSizeCache(req);
    // Has to run before OpenCompressFile, which overwrites m_pFile: the plain file's open count is
    // lowered through that pointer.
    LeaveTransparentFile();
    StartInternalIO(true);
    TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
               "CFS_DVInPlaceReadHeader - file found - req=%p file=%p\n", P(req), P(open->second));
    OpenCompressFile(open->second, nullptr, req, 0);
    // Uses the same request and handle whose share LeaveTransparentFile removed.
    GrantOpen(OpenRequest, m_FileHandle.Second);
    StopInternalIO(true);
    return 1;
  }
  TRQ_MSG_IN("HandleReadFileDone", LOGFS, 200,
             "req=%p finst=%p CFS_DVInPlaceReadHeader - get file attributes\n", P(req), P(this));
  // Set before the call, so that an answer arriving within it finds the mark.
  req->GetAttribPending = 1;
  // The header stays allocated while the fetch runs, because DVInPlaceGetFileTimesDone takes the
  // FileID from it.
  if (req->Client->GetFileAttributes(req) == 1) return 0;
  ReleaseFileHeader();
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kReopenFetchNotStartedMessage,
                 "%s (state CFS_DVInPlaceReadHeader) - get file attributes failed.\n",
                 "HandleReadFileDone");
  req->PrintInfo(LOGFS, LOG_ERROR, "get file attributes failed");
  // A fetch that did not start is passed to the completion handler as a failed one, so both end on
  // the same road.
  req->IOSucceed = 0;
  return HandleGetFileAttributesDone(req, 0, 0, 0, 0, 0);
}

// Moves the instance's share, open count and type from the plain file to the compressed side,
// leaving m_pFile null for OpenCompressFile to fill. The instance must still be transparent when
// this is called.
void CompressFileInstance::LeaveTransparentFile() {
  RemoveShare(OpenRequest, m_FileHandle.Second);
  if (m_pFile != nullptr) m_pFile->DecOpenCount(this);
  DecTransparentFI();
  FIType = FI_Type_Compressed;
  // The cast is unchecked, so m_pFile must be the plain file or null. It is kept here until
  // DropLeftTransparentFile deals with it.
  m_pFile2 = static_cast<TransparentFile*>(m_pFile);
  m_pFile = nullptr;
  IncCompressFI();
}

int CompressFileInstance::DVInPlaceGetFileTimesDone(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p IOSucceed=%d\n", P(req), P(this), P(m_pFile),
          static_cast<int>(req->IOSucceed));
  LeaveTransparentFile();
  FileHeaderStruct header;
  // The header is copied out before its buffer is released; the look-up and a new compressed file
  // both work from the copy.
  if (m_pHeader != nullptr) {
    FileHeaderStruct::FromSector(m_pHeader, FileHeaderStruct::kSectorSize, &header);
    ReleaseFileHeader();
  }
  // Looked up a second time, since another instance may have opened the container while the
  // attributes were being fetched.
  auto open = FileIDMap1.find(header.FileID());
  const bool found = open != FileIDMap1.end();
  if (!found)
    TRQ_MSG(LOGFS, 200, "CFS_DVInPlaceReadHeader - FileID not found M1=%s\n",
            FileIDText(header.FileID()).text);
  else
    TRQ_MSG(LOGFS, 200, "CFS_DVInPlaceReadHeader FileID found M1=%s\n",
            FileIDText(header.FileID()).text);
  if (gSysLog.GroupLevel(LOGFS) >= LOG_REPORT)
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                   found ? "Transparent file is connecting to existing compress file (file size "
                           "is %lld bytes).\n"
                         : "Transparent file is connecting to new compress file (file size is "
                           "%lld bytes).\n",
                   static_cast<long long>(FileSize));
  StartInternalIO(true);
  if (found) {
    TRQ_MSG(LOGFS, 200, "CFS_DVInPlaceReadHeader - file found - req=%p file=%p\n", P(req),
            P(open->second));
    OpenCompressFile(open->second, nullptr, req, 0);
  } else {
    // OpenCompressFile enters the new file in FileIDMap1, so the next instance to reopen finds it
    // there and joins it.
    OpenCompressFile(nullptr, &header, req, 0);
  }
  GrantOpen(OpenRequest, m_FileHandle.Second);
  StopInternalIO(true);
  return 1;
}

void CompressFileInstance::DVInPlaceRereadFileHeader(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p PendingList=%p %s\n", P(req), P(this), P(m_pFile),
          P(PendingList), FileStateToString(req->State));
  if (FIType != FI_Type_Transparent) return;
  // Unlike LeaveTransparentFile, this leaves the share and the plain file's open count untouched
  // and does not remember the file in m_pFile2.
  m_pFile = nullptr;
  DecTransparentFI();
  IncCompressFI();
  FIType = FI_Type_Compressed;
  // With this state the answer goes through HandleOpenHeaderDone, the ordinary open road, and not
  // through the reopen handler.
  req->State = CFS_ReadHeader;
  ReadHeader(req);
}

// ---------------------------------------------------------------------------
// The end of holding

int CompressFileInstance::DVInPlaceStopProcessing(int mode, FileRequest* req, bool trace) {
  if (trace)
    TRQ_MSG(LOGFS, 100,
            "finst=%p file=%p file2=%p req=%p PendingList=%p InternalIO=%d dvInReopenPerformed=%d "
            "FI-type=%d dvDelayedReopen=%d dvDelayedReopenPrev=%d\n",
            P(this), P(m_pFile), P(m_pFile2), P(req), P(PendingList), InternalIO,
            DVFlag(kDVInReopenPerformed), static_cast<int>(FIType), DVFlag(kDVDelayedReopen),
            DVFlag(kDVDelayedReopenPrev));
  if (FIType == FI_Type_Compressed || FIType == FI_Type_Transparent) DVInPlaceEndHolding(req);
  // If the conversion is still running and the instance is still on the plain file, holding begins
  // anew, so that later requests do not reach the file unheld.
  if (m_pFile != nullptr && m_pFile->split_mode == kDVInPlaceRunning &&
      FIType == FI_Type_Transparent && PendingList == nullptr)
    DVInPlaceStartProcessing();
  // Mode 1 is for callers that have an internal IO to end; in other modes it is left running.
  if (mode != 1) return 0;
  StopInternalIO(true);
  return 1;
}

void CompressFileInstance::DVInPlaceEndHolding(FileRequest* req) {
  // Only the reopen's own duplicate is released here; a request in another state still belongs to
  // the caller.
  if (req != nullptr && req->State == CFS_DVInPlaceReadHeader) {
    // The times are handed over only by a sole opener; with a count of 2 or more the file keeps
    // the times it has.
    if (FIType == FI_Type_Compressed && m_pFile != nullptr && m_pFile->OpenCount() == 1)
      HandTimesToFile();
    req->Release();
  }
  const u8 reopenFlags = kDVInReopenPerformed | kDVDelayedReopen | kDVDelayedReopenPrev;
  // For example, a delayed reopen with the file in state 51 ends here with the list intact, while
  // in state 53 the code below drains it.
  if ((m_DVFlags & kDVDelayedReopen) != 0 && FIType == FI_Type_Transparent && m_pFile != nullptr &&
      !KeepsDelayedReopen(m_pFile->split_mode)) {
    // Given up: what is held stays held until a later end of holding.
    m_DVInPlaceState = 0;
    m_DVFlags = static_cast<u8>(m_DVFlags & ~reopenFlags);
    DropLeftTransparentFile();
    return;
  }
  if (PendingList != nullptr) DrainHeldRequests(req);
  // Cleared only after the drain, which relies on the mark to keep requests from starting a reopen
  // meanwhile.
  m_DVFlags = static_cast<u8>(m_DVFlags & ~kDVProcessPending);
  if (FIType != FI_Type_Compressed) m_DVInPlaceState = 0;
  m_DVFlags = static_cast<u8>(m_DVFlags & ~reopenFlags);
  DropLeftTransparentFile();
}

void CompressFileInstance::DropLeftTransparentFile() {
  // The last instance to leave a plain file for its container: nothing else
  // would delete the plain file's object.
  if (m_pFile2 != nullptr && static_cast<CompressFile*>(m_pFile2) != m_pFile)
    DeleteTransparentFileWhenUnused(m_pFile2);
  // Cleared in either case, so a later end of holding does not handle the same plain file twice.
  m_pFile2 = nullptr;
}

// Needs m_pFile to be set; DVInPlaceEndHolding checks that before the call.
void CompressFileInstance::HandTimesToFile() {
  CompressFile* file = m_pFile;
  // The instance keeps its open stamp relative to the clock.
  file->SetFileOpenTimeStamp(OpenAccessTimeStamp + gSystemClock.CurrentFileTime);
  file->SetFileAccessTime(m_FileAccessTime);
  file->FileChangeTime = m_FileChangeTime;
  file->SetFileModifiedTime(m_FileModifiedTime, true);
}

void CompressFileInstance::DrainHeldRequests(const FileRequest* req) {
  // Detached first: what a re-issued request does cannot add to this list.
  SplitFilePendingList* list = PendingList;
  PendingList = nullptr;
  m_DVFlags |= kDVProcessPending;
  TRQ_MSG_IN("DVInPlaceStopProcessing", LOGFS, 200,
             "finst=%p DVIP stop processing pending reqs=%ld\n", P(this),
             static_cast<long>(list->size()));
  while (!list->empty()) {
    // The entry is copied and popped before it is passed on, so the loop holds no reference into
    // the list while the request runs.
    SplitFileReqDataHelper entry = list->front();
    list->pop_front();
    FileRequest* held = entry.m_pRequest;
    switch (entry.m_Operation) {
      case SplitFileReqDataHelper::kClose:
        TRQ_MSG_IN("DVInPlaceStopProcessing", LOGFS, 200,
                   "DVInPlace close req=%p finst=%p close-in-process=%d\n", P(held), P(this),
                   CloseFileInProcess() ? 1 : 0);
        // With a close already in process a second one must not run, so the held request is just
        // released.
        if (CloseFileInProcess())
          held->Release();
        else
          CloseFile(held);
        break;
      case SplitFileReqDataHelper::kDVInPlaceData:
        TRQ_MSG_IN("DVInPlaceStopProcessing", LOGFS, 200,
                   "DVInPlace req=%p finst=%p Data=%p DataLen=%d\n", P(held), P(this),
                   P(entry.m_pData), static_cast<int>(entry.m_Len));
        held->Server->DVInPlaceProceedPending(held, entry.m_pData, entry.m_Len);
        // Freed only after the call above has returned, as the call is given this data.
        entry.deallocData();
        break;
      default:
        // An unknown entry is logged and its data and request are released, so the loop still
        // empties the list.
        gSysLog.LogMsg(LOGFS, LOG_ERROR, kUnhandledHeldMessage,
                       "%s - unhandled operation (%d) / req = %p\n", "DVInPlaceStopProcessing",
                       entry.m_Operation, P(held));
        if (req != nullptr) req->PrintInfo(LOGFS, LOG_ERROR, "\t");
        entry.deallocData();
        held->Release();
        break;
    }
  }
  // Deletes the detached list; PendingList may point to a new one by now.
  delete list;
}
