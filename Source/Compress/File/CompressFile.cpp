/*
 * Connects the client side, the storage side and the segment of one open container. A client call
 * checks locks and errors, makes sure the segment exists, counts itself as an active request and
 * hands over to the segment. A storage completion stores its result in the request and calls
 * ProceedOperation, which resumes the right state machine by req->Operation. The segment ends a
 * request through the Segment...Done methods, which drop the reference before they reply. An open
 * runs ProceedOpenFile again after a wait, and a reply may delete the request or this file, so
 * members are not touched after it.
 */
#include "Compress/File/CompressFile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/File/CompressFileManagers.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Utils/Counters.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/ManagersFactory.h"
#include "Compress/Request/ServerPort.h"
#include "Utils/LogGroups.h"
#include "Utils/MemMgr.h"
#include "Compress/Segment/Optimize.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Utils/StringUtils.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kProtocolCIFS = 1;
constexpr int kProtocolNFS = 2;

CompressFileInstance* InstanceOf(const FileRequest* req) {
  return static_cast<CompressFileInstance*>(req->finst);
}

// The storage handle of the request's instance (second half of its Handle128).
u64 StorageHandle(const FileRequest* req) {
  return req->finst != nullptr ? req->finst->FileHandle().Second : 0;
}

// The number tells the callers apart in the log: 1501 for a closed connection, 1502 for a stopped
// segment, 1503 for an open that was ready for its reply.
void WrongOpenOperation(int number, FileRequest* req) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, number, "ProceedOpenFile() - wrong operation(%d).\n",
                 static_cast<int>(req->Operation));
  req->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

void UnknownOperation(FileRequest* req) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1504, "ProceedOperation Unknown State.\n");
  req->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

// Log-memory check of writes and end-of-file changes: true when the use is
// above the limit percentage or the limit is 0 (cannot be computed).
bool LogMemoryExhausted() {
  if (glMemMgr.LogsMemoryLimit == 0) return true;
  const double percent = static_cast<double>(glMemMgr.LogsMemoryInUse) /
                         static_cast<double>(glMemMgr.LogsMemoryLimit) * 100.0;
  // Use exactly at the limit still passes: with a limit of 90 percent, 900 of 1000 bytes in use is
  // accepted and 901 is refused.
  return percent > static_cast<double>(gCfgParams.LogsMemoryLimitPercent);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

CompressFile::CompressFile(const FileHeaderStruct* hdr, int newFile) : isNewFile(newFile) {
  TRQ_MSG(LOGFS, 100, "file=%p NewFile=%d\n", static_cast<void*>(this), newFile);
  // The header has to be in place first, as the block size, the clean-close state and the file
  // size below are read from it. A null hdr leaves the member's own defaults.
  if (hdr != nullptr) header.CopyFrom(hdr->Bytes());
  IndexDataSize = ContainerGeometry::IndexDataSize(header.FileBlockSize());
  // -1 stands for a size not yet known. A new file replaces it with 0, and a cleanly closed header
  // replaces either with its stored size; an existing container that was not closed cleanly keeps
  // -1.
  m_FileSize = -1;
  ResetCompressFile();
  if (isNewFile) m_FileSize = 0;
  if (header.ClosedCleanly()) {
    LastFileSize = header.FileSize();
    m_FileSize = header.FileSize();
  }
  MTValidity = 1;
  split_mode = 0;
  if (gCfgParams.SplitFileEnabled) split_mode = isNewFile ? 4 : 0;
  m_splitFileIsWritePerformed = 0;
  // The bit of value 1 is clear, so the InDVInPlaceCompleted call in the destructor leaves the
  // conversion counter alone unless a conversion was started.
  InDVInPlace = 2;
  FileIDClock = gSystemClock.m_CurrentMsec;
  writeHeaderPending = 0;
  allocationSizeBytes = 0;
  ++gCounters.CompressFileCount;
}

CompressFile::~CompressFile() {
  TRQ_MSG(LOGFS, 100, "file=%p InDVInPlace=%d\n", static_cast<void*>(this),
          static_cast<int>(InDVInPlace));
  CompressFileManagers::DeleteLockManager(lockManager);
  lockManager = nullptr;
  CompressFileManagers::DeleteShareManager(shareManager);
  shareManager = nullptr;
  delete PrevFileID;
  PrevFileID = nullptr;
  CompressFileManagers::DeleteHoleTracker(holeTracker);
  holeTracker = nullptr;
  DropResumedHeaderWrites();
  ReleaseSegment(segment);
  // Takes the file out of DVInPlaceCurrFiles if it is destroyed while its conversion is still
  // counted.
  InDVInPlaceCompleted(nullptr);
  delete PendingSetEOFList;
  PendingSetEOFList = nullptr;
  --gCounters.CompressFileCount;
}

// Each instance must be added once and removed once: the set ignores a duplicate, but
// OpenCountWrite would be changed again. ReadOnlyOpen must also answer the same on both occasions,
// or the writer count drifts and the last-writer tests in the close go wrong.
void CompressFile::IncOpenCount(CompressFileInstance* finst) {
  if (finst == nullptr) return;
  if (!finst->ReadOnlyOpen()) ++OpenCountWrite;
  m_FileInstanceList.insert(finst);
}

void CompressFile::DecOpenCount(CompressFileInstance* finst) {
  if (finst == nullptr) return;
  if (!finst->ReadOnlyOpen()) --OpenCountWrite;
  m_FileInstanceList.erase(finst);
}

// For loops over the set: erase hands back the following iterator, so the caller must not advance
// it again.
void CompressFile::DecOpenCount(InstanceSet::iterator& it) {
  if (it == m_FileInstanceList.end()) return;
  if (!(*it)->ReadOnlyOpen()) --OpenCountWrite;
  it = m_FileInstanceList.erase(it);
}

// ---------------------------------------------------------------------------
// Open

int CompressFile::OpenFile(FileRequest* req, i64 size) {
  const std::string name = FInstance::NameForLog(req->finst);
  TRQ_MSG(LOGFS, 100, "name=%s FICount=%u OpenCountWrite=%u state=%d\n", name.c_str(), OpenCount(),
          OpenCountWrite, static_cast<int>(req->State));
  // Attached before the size test below, where a count of 1 means that this is the first instance.
  IncOpenCount(InstanceOf(req));
  // Later opens leave DiskFileSize alone, because HandleWriteFileDone may have moved it past the
  // size they were opened with.
  if (m_FileInstanceList.size() == 1) DiskFileSize = size;
  TRQ_MSG(LOGFS, 100,
          "FileBlockSize=%u FileClosed=%d FirstIndexBlockID=%x DVInProgress=%d "
          "OpenCountWrite=%u DiskFileSize=%lld size=%lld FileSize=%lld HeaderFileSize=%lld\n",
          header.FileBlockSize(), static_cast<int>(header.FileClosed()), header.FirstIndexBlockID(),
          static_cast<int>(header.DVInProgress()), OpenCountWrite,
          static_cast<long long>(DiskFileSize), static_cast<long long>(size),
          static_cast<long long>(m_FileSize), static_cast<long long>(header.FileSize()));
  // The open stages choose by Operation, so it is settled here. A conversion's open keeps its
  // code; any other request outside the read-header state becomes a plain open.
  if (req->State == CFS_DVInPlaceReadHeader)
    req->Operation = OP_DVInPlaceReopen;
  else if (req->Operation != OP_DVInPlaceOpen)
    req->Operation = OP_Open;

  if (header.TruncateInProgress() == 1) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "Open file with TruncateInProgress flag set. FileName=%s DiskFileSize=%lld\n",
                   name.c_str(), static_cast<long long>(DiskFileSize));
    TRQ_MSG(LOGFS, 50, "TruncateInProgress file=%p DiskFileSize=%lld\n", static_cast<void*>(this),
            static_cast<long long>(DiskFileSize));
    header.SetTruncateInProgress(0);
    // The disk file holds the header sector and nothing more, so no data or index is left to
    // recover: the header is made that of an empty closed file with no index. With any other disk
    // size the header stays as it is apart from the flag.
    if (DiskFileSize == ContainerGeometry::kHeaderSectorSize) {
      header.SetFileSize(0);
      header.SetFileClosed(1);
      header.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
      m_FileSize = 0;
    }
  }
  return ProceedOpenFile(req);
}

// The open road (an open, a split's reopen, an in-place conversion's open or
// reopen) by its stage: what OpenStageOf finds, in the order it tests.
int CompressFile::ProceedOpenFile(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p op=%d ConnectionClosed=%d\n", static_cast<void*>(req),
          static_cast<int>(req->Operation), req->IsServerConnectionClosed() ? 1 : 0);
  // The stage is worked out afresh on each entry, so an open resumed by ProceedOperation after an
  // index load goes on from the file's present state. A result of 0 from the reply steps marks an
  // operation that does not belong here.
  switch (OpenStageOf(req)) {
    case OpenStage::ConnectionClosed:
      return EndOpenOnClosedConnection(req);
    case OpenStage::StoppedOnError:
      return EndOpenOnStoppedSegment(req);
    case OpenStage::ConversionReopen:
      InstanceOf(req)->DVInPlaceStopProcessing(1, req, true);
      return 1;
    case OpenStage::NotClosedCleanly: {
      int handedOn = 0;
      // HandedOn means that the reply has been given or will come later; replying here as well
      // would answer the open twice.
      if (ProceedUncleanOpen(req, &handedOn) == UncleanOpen::HandedOn) return handedOn;
      return ReplyOpened(req);
    }
    case OpenStage::IndexToLoad:
      return StartIndexLoad(req);
    case OpenStage::Ready:
      break;
  }
  return ReplyOpened(req);
}

CompressFile::OpenStage CompressFile::OpenStageOf(const FileRequest* req) const {
  // The order matters. A closed connection comes first because nobody is left to load an index
  // for, and a stopped segment comes before the index tests so that StartIndexLoad can call
  // ProceedOpenFile again without looping.
  if (req->IsServerConnectionClosed()) return OpenStage::ConnectionClosed;
  if (segment != nullptr && segment->bStopOptimizeOnError) return OpenStage::StoppedOnError;
  if (req->Operation == OP_DVInPlaceReopen) return OpenStage::ConversionReopen;
  // A container not closed cleanly has its index loaded and is recovered
  // before the reply, never answered with the unknown size.
  if (!header.ClosedCleanly()) return OpenStage::NotClosedCleanly;
  // A cleanly closed file without a segment is ready at once: the segment is made by the first
  // operation that calls FindSegment.
  if (segment != nullptr && !segment->IndexLoaded) return OpenStage::IndexToLoad;
  return OpenStage::Ready;
}

void CompressFile::ReleaseOpenReference(FileRequest* req) {
  // The flag is cleared before the count drops, and a second call finds it clear and does nothing.
  if (req->SegmentActiveRef && segment != nullptr) {
    req->SegmentActiveRef = 0;
    DecSegmentActiveRequestCount(req, segment);
  }
}

// A reply or an instance step may end the request and even this file: take
// what the reply needs first and touch nothing afterwards.
int CompressFile::ReplyOpen(FileRequest* req, int status, int compressed) {
  const u64 handle = StorageHandle(req);
  const i64 size = m_FileSize;
  req->Server->HandleOpenFileDone(req, status, compressed, handle, size);
  return 1;
}

int CompressFile::EndOpenOnClosedConnection(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  ReleaseOpenReference(req);
  switch (req->Operation) {
    case OP_Open:
      return ReplyOpen(req, 0, 1);
    case OP_DVInPlaceOpen:
      // ResetFI may delete this file, so the next call goes through the local finst and touches no
      // member.
      finst->ResetFI();
      finst->DVInPlaceStop(req, false);
      return 1;
    default:
      return EndOtherOpen(req, 1501);
  }
}

int CompressFile::EndOpenOnStoppedSegment(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  ReleaseOpenReference(req);
  switch (req->Operation) {
    case OP_Open:
      // In these two conversion states the open still succeeds, with status 1 and compressed 0,
      // and the conversion is stopped. In the other states the open is answered as failed.
      if (segment->DVInPlaceState == 2 || segment->DVInPlaceState == 5) {
        const u64 handle = StorageHandle(req);
        const i64 size = m_FileSize;
        ServerPort* server = req->Server;
        // ResetFI may detach the last instance and delete this file.
        finst->ResetFI();
        finst->DVInPlaceStop(req, false);
        server->HandleOpenFileDone(req, 1, 0, handle, size);
        return 1;
      }
      return ReplyOpen(req, 0, 1);
    default:
      return EndOtherOpen(req, 1502);
  }
}

// A split's or an in-place reopen's open that ends here goes back to its
// instance as stopped; any other operation is wrong here (message `number`).
int CompressFile::EndOtherOpen(FileRequest* req, int number) {
  switch (req->Operation) {
    case OP_SplitFile:
      InstanceOf(req)->SplitFileInstanceStopProcessing(1, req);
      return 1;
    case OP_DVInPlaceReopen:
      InstanceOf(req)->DVInPlaceStopProcessing(1, req, true);
      return 1;
    default:
      WrongOpenOperation(number, req);
      return 0;
  }
}

// The index load (or the conversion) of a container not closed cleanly; Ready
// once the index is there and the request holds no segment reference.
CompressFile::UncleanOpen CompressFile::ProceedUncleanOpen(FileRequest* req, int* handedOn) {
  *handedOn = 1;
  FindSegment();
  // An open can come through here more than once, before and after an index load, so the request's
  // own flag keeps it at one reference.
  if (!req->SegmentActiveRef) {
    IncSegmentActiveRequestCount(req, segment, 0);
    req->SegmentActiveRef = 1;
  }
  // Value 2 has three ways on: a conversion that was stopped is reset and its index read, a
  // read-only open has the index read without converting, and a writable open starts DVInPlace,
  // which takes the request over.
  if (header.DVInProgress() == 2) {
    if (segment->DVInPlaceStopped) {
      segment->DVInPlaceStopped = 0;
      ResetCompressFile();
      // A true answer ends this pass with no reply, so the request waits for the pending read.
      if (segment->IsReadIndexPending(req)) return UncleanOpen::HandedOn;
      segment->DVInPlaceReadIndex(req);
    } else if (InstanceOf(req)->ReadOnlyOpen()) {
      if (segment->IsReadIndexPending(req)) return UncleanOpen::HandedOn;
      segment->DVInPlaceReadIndex(req);
    } else {
      if (segment->IsReadIndexPending(req)) return UncleanOpen::HandedOn;
      segment->DVInPlace(req);
      return UncleanOpen::HandedOn;
    }
  }
  // After either read above, IndexLoaded tells whether it succeeded; if not, the ordinary load is
  // tried, as it is for a container with no conversion under way. For DVInProgress 1 the
  // conversion's own read is used, and the open goes on without a second test.
  if (!segment->IndexLoaded) {
    if (header.DVInProgress() == 1) {
      if (segment->IsReadIndexPending(req)) return UncleanOpen::HandedOn;
      segment->DVInPlaceReadIndex(req);
    } else {
      *handedOn = StartIndexLoad(req);
      return UncleanOpen::HandedOn;
    }
  }
  ReleaseOpenReference(req);
  return UncleanOpen::Ready;
}

int CompressFile::ReplyOpened(FileRequest* req) {
  switch (req->Operation) {
    case OP_Open:
      return ReplyOpen(req, 1, 1);
    case OP_SplitFile:
      return ProceedSplitFile(req);
    default:
      WrongOpenOperation(1503, req);
      return 0;
  }
}

int CompressFile::StartIndexLoad(FileRequest* req) {
  // A nonzero answer means that the load is under way and the reply is left to it.
  if (segment->ReadIndexFile(req) != 0) return 1;
  // The load was not started and will not resume the open: end it here, as a
  // failure (a segment that refused the load has stopped on an error).
  if (segment->bStopOptimizeOnError) return ProceedOpenFile(req);
  if (req->SegmentActiveRef) {
    req->SegmentActiveRef = 0;
    DecSegmentActiveRequestCount(req, segment);
  }
  const u64 handle = StorageHandle(req);
  req->Server->HandleOpenFileDone(req, 0, 1, handle, m_FileSize);
  return 1;
}

// ---------------------------------------------------------------------------
// Dispatch

int CompressFile::ProceedOperation(FileRequest* req) {
  const int op = req->Operation;
  TRQ_MSG(LOGFS, 150, "req=%p op=%d\n", static_cast<void*>(req), op);
  if (op > kLastDispatchedOperation) {
    UnknownOperation(req);
    return 0;
  }
  switch (op) {
    case OP_None:
      return 0;
    case OP_Open:
      return ProceedOpenFile(req);
    case OP_SetAllocationSize:
    case 12:
      UnknownOperation(req);
      return 0;
    case OP_SplitFile:
      return ProceedSplitFile(req);
    case OP_DVInPlaceOpen:
      if (segment != nullptr) {
        req->SegmentActiveRef = 0;
        DecSegmentActiveRequestCount(req, segment);
      }
      return 0;
    default:
      break;
  }

  // Every remaining code resumes a state machine of the segment.
  if (segment == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1505, "ProceedOperation - no segment (op=%d file=%p).\n", op,
                   static_cast<void*>(this));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    if (op == OP_Read) {
      // A read is the one step whose failure reply this object gives itself;
      // the segment it counted on is gone, and with it the reference.
      req->SegmentActiveRef = 0;
      req->Server->HandleReadFileDone(req, 0, nullptr, 0);
      return 1;
    }
    return 0;
  }
  // The segment is known to exist from here on. A write and an end-of-file change share one state
  // machine, ProceedWriteFile.
  switch (op) {
    case OP_Close:
      return segment->ProceedCloseFile(req);
    case OP_Read:
      return segment->ProceedReadFile(req);
    case OP_Write:
    case OP_SetEndOfFile:
      return segment->ProceedWriteFile(req);
    case OP_FlushIndex:
      return segment->ProceedFlushIndex(req);
    case OP_Optimize:
      return segment->ProceedOptimizeFile(req);
    case OP_ReadIndex:
      return segment->ProceedReadIndexFile(req);
    case OP_LoadLastWriteBlock:
      return segment->ProceedLoadLastWriteBlock(req);
    case OP_Truncate:
      return segment->ProceedTruncateFile(req);
    case OP_DVInPlace:
      return segment->ProceedDVInPlace(req);
    case OP_DVInPlaceWriteIndex:
      return segment->DVInPlaceWriteIndex(req);
    default:
      UnknownOperation(req);
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Read

int CompressFile::ReadFile(FileRequest* req, i64 pos, u32 len) {
  TRQ_MSG(LOGFS, 150, "req=%p pos=%lld len=%u\n", static_cast<void*>(req),
          static_cast<long long>(pos), len);
  // A file has no lock manager until its first LockFile, so until then reads pass without a check.
  // An answer other than 1 refuses the read and becomes the reply's status.
  if (req->GetProtocolType() == kProtocolCIFS && lockManager != nullptr) {
    const int answer = CompressFileManagers::LockGrantRead(lockManager, req, pos, len);
    if (answer != 1) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "READ NOT Granted [%s]\n",
                     FInstance::NameForLog(req->finst).c_str());
      req->Server->HandleReadFileDone(req, answer, nullptr, 0);
      return 1;
    }
  }
  FindSegment();
  // The reference is taken before the hand-over, so that SegmentReadFileDone has one to drop even
  // when the read ends inside this call. The result of the read travels by that method; the 1
  // returned here only says that the request was taken.
  IncSegmentActiveRequestCount(req, segment, 0);
  req->SegmentActiveRef = 1;
  segment->ReadFile(req, pos, len);
  return 1;
}

int CompressFile::HandleReadFileDone(FileRequest* req, int succeed, u32 len) {
  TRQ_MSG(LOGFS, 150, "req=%p succeed=%d len=%u\n", static_cast<void*>(req), succeed, len);
  // The result goes into the request first, because the state machine resumed by ProceedOperation
  // is passed nothing but the request.
  req->IODone = 1;
  req->IOSucceed = succeed;
  req->IOTransferLen = len;
  return ProceedOperation(req);
}

void CompressFile::SegmentReadFileDone(FileRequest* req, int status, const u8* data, u32 len) {
  TRQ_MSG(LOGFS, 150, "req=%p status=%d len=%u\n", static_cast<void*>(req), status, len);
  // Flag and count are settled before the reply, after which the request and the file may be gone.
  req->SegmentActiveRef = 0;
  DecSegmentActiveRequestCount(req, segment);
  req->Server->HandleReadFileDone(req, status, data, len);
}

// ---------------------------------------------------------------------------
// Close

int CompressFile::CloseFile(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100,
          "FileSize=%lld SegmentModified=%u FICount=%u OpenCountWrite=%u ReadOnly=%d "
          "WriteError=%d ConnectionClosed=%d\n",
          static_cast<long long>(m_FileSize), segment != nullptr ? segment->FileModified : 0u,
          OpenCount(), OpenCountWrite, finst->ReadOnlyOpen() ? 1 : 0, finst->IsWriteError(),
          req->IsServerConnectionClosed() ? 1 : 0);
  // Without a segment there is nothing to flush; the instance is told so and the close goes
  // straight to the file times.
  if (segment == nullptr) {
    finst->CloseFileWithoutSegment(1);
    SegmentCloseFileDone(req);
    return 1;
  }
  IncSegmentActiveRequestCount(req, segment, 0);
  req->SegmentActiveRef = 1;
  // The segment's own close runs only for the last writer of a modified file: OpenCountWrite is 1
  // and this instance is writable, so it is that one writer. A lost connection, an earlier error,
  // a detected swap or a close already running skips it, and the close goes on as if the segment
  // had finished.
  if (FileOptimizationMode != 0 && !req->IsServerConnectionClosed() &&
      !segment->bStopOptimizeOnError && finst->IsWriteError() == 0 && ClosedOnError == 0 &&
      SwapDetected == 0 && segment->CloseRequest == nullptr && segment->FileModified == 1 &&
      OpenCountWrite == 1 && !finst->ReadOnlyOpen()) {
    segment->CloseFile(req);
    return 1;
  }
  SegmentCloseFileDone(req);
  return 1;
}

int CompressFile::SegmentCloseFileDone(FileRequest* req) {
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p Segment=%p\n", static_cast<void*>(req),
          static_cast<void*>(finst), static_cast<void*>(this), static_cast<void*>(segment));
  StoragePort* client = req->Client;
  const bool valid =
      segment != nullptr ? segment->IsProceedOperationValid(req) : !req->IsServerConnectionClosed();
  // FileTimesSet keeps a close from setting the times twice, and a FileModifiedTime of 0 means
  // that there is no time to set.
  bool setTimes = ClosedOnError == 0 && valid && req->FileTimesSet == 0 && FileModifiedTime != 0;
  if (setTimes) {
    const bool restore = client != nullptr && client->GetRestoreAccessTimeAttrib(req) != 0;
    const bool lastWriter = FileModified == 1 && OpenCountWrite == 1 && !finst->ReadOnlyOpen();
    const bool soleRestorer = m_FileInstanceList.size() == 1 && restore;
    // Times are set for the last writer of a modified file or for a sole instance that asked to
    // restore the access time. Without that wish the disk file must be larger than one block: with
    // blocks of 65536, a disk size of 65536 is left alone and 65537 qualifies.
    setTimes = (lastWriter || soleRestorer) &&
               (DiskFileSize > static_cast<i64>(header.FileBlockSize()) || restore);
  }
  if (setTimes) {
    // Both are changed before the call, as its completion may arrive inside it.
    req->FileTimesSet = 1;
    FileModified = 0;
    TRQ_MSG(LOGFS, 100, "FileModifiedTime=%lld FileAccessTime=%lld\n",
            static_cast<long long>(FileModifiedTime), static_cast<long long>(FileAccessTime));
    // 0 means that the storage call was not started, so the next step is run here; otherwise it is
    // left to the completion.
    if (client->SetFileTimes(req, StorageHandle(req)) == 0) HandleSetFileTimesDone(req, 0);
    return 1;
  }
  HandleSetFileTimesDone(req, finst->GetStatus() == 0 ? 1 : 0);
  return 1;
}

void CompressFile::HandleSetFileTimesDone(FileRequest* req, int /*status*/) {
  CompressFileInstance* finst = InstanceOf(req);
  // With the connection gone or the file already closed on an error, no storage close is sent and
  // the instance gets its completion directly.
  if (req->IsServerConnectionClosed() || ClosedOnError) {
    TRQ_MSG(LOGFS, 50, "ConnectionClosed req=%p finst=%p file=%p Segment=%p\n",
            static_cast<void*>(req), static_cast<void*>(finst), static_cast<void*>(this),
            static_cast<void*>(segment));
    finst->HandleCloseFileDone(req, 0);
    return;
  }
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p Segment=%p\n", static_cast<void*>(req),
          static_cast<void*>(finst), static_cast<void*>(this), static_cast<void*>(segment));
  // Not started: no completion will come, so the close ends here as failed.
  if (req->Client->CloseFile(req, StorageHandle(req)) == 0) finst->HandleCloseFileDone(req, 0);
}

// ---------------------------------------------------------------------------
// Sizes and small queries

i64 CompressFile::GetFileSize(FileRequest* req, int /*flag*/) const {
  // The request is used for the trace alone and may be null. The size is the one the client sees,
  // not the container's size on disk, and is -1 while unknown.
  if (req != nullptr)
    TRQ_MSG(LOGFS, 200, "req=%p FileSize=%lld\n", static_cast<void*>(req),
            static_cast<long long>(m_FileSize));
  return m_FileSize;
}

void CompressFile::GetFileSize(FileRequest* req) {
  TRQ_MSG(LOGFS, 150, "req=%p FileSize=%lld DiskFileSize=%lld\n", static_cast<void*>(req),
          static_cast<long long>(m_FileSize), static_cast<long long>(DiskFileSize));
  req->Server->HandleGetFileSizeDone(req, 1, m_FileSize, DiskFileSize);
}

int CompressFile::ReadIndexFile2(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p\n", static_cast<void*>(req));
  FindSegment();
  IncSegmentActiveRequestCount(req, segment, 0);
  req->SegmentActiveRef = 1;
  return segment->ReadIndexFile(req);
}

void CompressFile::ReleaseFile() { TRQ_MSG(LOGFS, 100, "file=%p\n", static_cast<void*>(this)); }

i64 CompressFile::GetFileAccessTime() const { return FileAccessTime; }

i64 CompressFile::GetFileOpenTimeStamp() const { return OpenTimeStamp; }

bool CompressFile::Compressed() const { return true; }

// This and the segment queries below it answer false or 0 when there is no segment, and do not
// create one.
bool CompressFile::IsIndexLoadInProgress() const {
  return segment != nullptr && segment->IndexLoadInProgress != 0;
}

bool CompressFile::IsOptimizeActive() const {
  return segment != nullptr && segment->OptimizeActive != 0;
}

bool CompressFile::IsIndexLoaded() const { return segment != nullptr && segment->IndexLoaded != 0; }

bool CompressFile::IsSegmentValid() const {
  return segment != nullptr && segment->bStopOptimizeOnError == 0;
}

u32 CompressFile::GetPartialBlockMapSize() const {
  return segment != nullptr ? static_cast<u32>(segment->PartialFreeLogBlocks.Size()) : 0;
}

u32 CompressFile::GetIndexBlockSize() const {
  return segment != nullptr ? static_cast<u32>(segment->IndexBlocks.size()) : 0;
}

u32 CompressFile::GetNotIndexedFreeBlockSize() const {
  return segment != nullptr ? static_cast<u32>(segment->NotIndexedFreeBlockList.Size()) : 0;
}

// Returns the first match in the order of the set, which need not be the oldest open; null when no
// instance holds an NFS open request.
FileRequest* CompressFile::GetFileOpenNFSRequest() const {
  for (CompressFileInstance* finst : m_FileInstanceList) {
    FileRequest* open = finst->OpenRequest;
    if (open != nullptr && open->GetProtocolType() == kProtocolNFS) return open;
  }
  return nullptr;
}

u32 CompressFile::GetDVInPlaceCompressionProgress(const CompressFileInstance*) const { return 0; }

// ---------------------------------------------------------------------------
// Segment

void CompressFile::FindSegment() {
  // The callers use segment without a test afterwards. CloseMaxOpenSegment runs only when a
  // segment was added, not on each use.
  TRQ_MSG(LOGFS, 150, "file=%p Segment=%p\n", static_cast<void*>(this),
          static_cast<void*>(segment));
  if (segment != nullptr) return;
  segment = new FileSegment(this, isNewFile);
  CloseMaxOpenSegment();
}

void CompressFile::ReleaseSegment(FileSegment* seg) {
  if (seg == nullptr) return;
  TRQ_MSG(LOGFS, 100, "file=%p Segment=%p ClosedOnMaxOpen=%u\n", static_cast<void*>(this),
          static_cast<void*>(seg), seg->ClosedOnMaxOpen);
  // The extra reference is not given back, as the segment is deleted below. It holds the count up
  // while freeFile runs, since freed cache room may resume waiting requests on this stack.
  IncSegmentActiveRequestCount(nullptr, seg, 1);
  // The cached blocks belong to this pointer and must go before the delete; a later segment could
  // be placed at the same address.
  FileReadCache.freeFile(seg);
  if (seg->ClosedOnMaxOpen)
    ++gCounters.SegmentsReleasedOnLimit;
  else
    ++gCounters.SegmentsReleased;
  // Cleared before the delete, so that code run by the segment's destructor finds the file without
  // one.
  if (seg == segment) segment = nullptr;
  delete seg;
  segment = nullptr;
}

// Empties the lists and counts built up from a container's content, in the file and then in its
// segment; the file's own part leaves the header and the sizes alone. Used on construction and
// before a stopped conversion's index is read again.
void CompressFile::ResetCompressFile() {
  TRQ_MSG(LOGFS, 100, "file=%p\n", static_cast<void*>(this));
  ExcelBugModifiedTime = 0;
  ExcelBugClientIP = 0;
  delete PendingSetEOFList;
  PendingSetEOFList = nullptr;
  BlockCount = 0;
  FreeBlockList.Clear();
  if (segment != nullptr) segment->ResetCompressFile();
}

// ---------------------------------------------------------------------------
// Writes, end of file, allocation size, storage completions

void CompressFile::WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data) {
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p Segment=%p pos=%lld len=%u\n",
          static_cast<void*>(req), static_cast<void*>(finst), static_cast<void*>(this),
          static_cast<void*>(segment), static_cast<long long>(pos), len);
  if (req->GetProtocolType() == kProtocolCIFS && lockManager != nullptr) {
    const int answer = CompressFileManagers::LockGrantWrite(lockManager, req, pos, len);
    if (answer != 1) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "WRITE NOT Granted [%s]\n",
                     FInstance::NameForLog(req->finst).c_str());
      req->Server->HandleWriteFileDone(req, answer, 0);
      return;
    }
  }
  // An empty write succeeds before the error and memory tests and creates no segment.
  if (len == 0) {
    req->Server->HandleWriteFileDone(req, 1, 0);
    return;
  }
  // A write error sticks to the instance: later writes fail at once and carry the status stored
  // there.
  if (finst->IsWriteError() == 1) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1507, "WriteFile: Failed (Prev write error=0x%llx)\n",
                   static_cast<unsigned long long>(finst->GetStatus()));
    req->PrintInfo(LOGFS, LOG_ERROR, "Prev write");
    req->SetStatus(finst->GetStatus());
    req->Server->HandleWriteFileDone(req, 0, 0);
    return;
  }
  if (LogMemoryExhausted()) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1508, "WriteFile: Failed (Logs memory limitation)\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "Logs memory limitation");
    req->SetStatus2(1);
    req->Server->HandleWriteFileDone(req, 0, 0);
    return;
  }
  // Left as it was only when splitting is on and this instance has it disabled; SetEndOfFile sets
  // it without that test.
  if (!gCfgParams.SplitFileEnabled || !finst->IsSplitDisabled()) m_splitFileIsWritePerformed = 1;
  FindSegment();
  IncSegmentActiveRequestCount(req, segment, 0);
  req->SegmentActiveRef = 1;
  segment->WriteFile(req, pos, len, data);
}

void CompressFile::SetEndOfFile(FileRequest* req, i64 pos) {
  CompressFileInstance* finst = InstanceOf(req);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p Segment=%p pos=%lld\n", static_cast<void*>(req),
          static_cast<void*>(finst), static_cast<void*>(this), static_cast<void*>(segment),
          static_cast<long long>(pos));
  if (finst->IsWriteError() == 1) {
    req->SetStatus(finst->GetStatus());
    req->Server->HandleSetEndOfFileDone(req, 0);
    return;
  }
  if (LogMemoryExhausted()) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1509, "SetEndOfFile: Failed (Logs memory limitation)\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "Logs memory limitation");
    req->SetStatus2(1);
    req->Server->HandleSetEndOfFileDone(req, 0);
    return;
  }
  m_splitFileIsWritePerformed = 1;
  FindSegment();
  IncSegmentActiveRequestCount(req, segment, 0);
  req->SegmentActiveRef = 1;
  segment->SetEndOfFile(req, pos);
}

void CompressFile::SetAllocationSize(FileRequest* req, u64 size) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p size=%llu FileSize=%lld\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(size),
          static_cast<long long>(m_FileSize));
  req->Operation = OP_SetAllocationSize;
  req->IOPos = static_cast<i64>(size);
  // A size above the file's is only recorded; one at or below it becomes an end-of-file change.
  // With a file of 5000 bytes, 8192 is noted at once, while 4096 asks for the file to be cut to
  // 4096.
  if (size > static_cast<u64>(m_FileSize)) {
    HandleSetAllocationSizeDone(req, true);
    return;
  }
  // Set before the hand-over, as SegmentSetEndOfFileDone picks the reply by it.
  req->OriginalOperation = OP_SetAllocationSize;
  SetEndOfFile(req, static_cast<i64>(size));
}

i64 CompressFile::GetAllocationSize(const FileRequest* req) const {
  TRQ_MSG(LOGFS, 200, "req=%p FileSize=%lld allocationSizeBytes=%llu\n",
          static_cast<const void*>(req), static_cast<long long>(m_FileSize),
          static_cast<unsigned long long>(allocationSizeBytes));
  // The larger value wins: 5000 bytes in the file and 8192 allocated give 8192, and a file grown
  // to 10000 gives 10000. An unknown size of -1 turns into the largest u64 and comes back as -1.
  const u64 size = static_cast<u64>(m_FileSize);
  return static_cast<i64>(size > allocationSizeBytes ? size : allocationSizeBytes);
}

void CompressFile::HandleSetAllocationSizeDone(FileRequest* req, bool succeeded) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p succeeded=%d\n", static_cast<void*>(req),
          static_cast<void*>(this), succeeded ? 1 : 0);
  if (succeeded) allocationSizeBytes = static_cast<u64>(req->IOPos);
  req->Server->HandleSetAllocationSizeDone(req, succeeded ? 1 : 0);
}

void CompressFile::SegmentWriteFileDone(FileRequest* req, int succeeded, u32 len) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p Segment=%p succeeded=%d len=%u\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<void*>(segment), succeeded, len);
  req->SegmentActiveRef = 0;
  DecSegmentActiveRequestCount(req, segment);
  req->Server->HandleWriteFileDone(req, succeeded, len);
}

void CompressFile::SegmentSetEndOfFileDone(FileRequest* req, int succeeded) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p Segment=%p succeeded=%d\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<void*>(segment), succeeded);
  req->SegmentActiveRef = 0;
  DecSegmentActiveRequestCount(req, segment);
  // An allocation change has run as an end-of-file change up to here. Its operation code is put
  // back and its own reply is sent; just the value 1 counts as success there.
  if (req->OriginalOperation == OP_SetAllocationSize) {
    req->Operation = OP_SetAllocationSize;
    HandleSetAllocationSizeDone(req, succeeded == 1);
    return;
  }
  req->Server->HandleSetEndOfFileDone(req, succeeded);
}

int CompressFile::HandleWriteFileDone(FileRequest* req, int succeeded, u32 len) {
  req->IODone = 1;
  req->IOSucceed = succeeded;
  req->IODoneLen = len;
  if (succeeded) {
    // With LastWritePos 65536 and 4096 bytes the end is 69632. DiskFileSize only grows here, so a
    // write that completes late at a lower position does not pull it back, and a failed write does
    // not count.
    const i64 end = req->LastWritePos + static_cast<i64>(len);
    if (end > DiskFileSize) DiskFileSize = end;
  }
  TRQ_MSG(LOGFS, 200, "req=%p file=%p succeeded=%d len=%u DiskFileSize=%lld\n",
          static_cast<void*>(req), static_cast<void*>(this), succeeded, len,
          static_cast<long long>(DiskFileSize));
  return ProceedOperation(req);
}

int CompressFile::HandleSetEndOfFileDone(FileRequest* req, int succeeded) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p succeeded=%d\n", static_cast<void*>(req),
          static_cast<void*>(this), succeeded);
  req->IODone = 1;
  req->IOSucceed = succeeded;
  return ProceedOperation(req);
}

int CompressFile::HandleGetFileTimesDone(FileRequest* req, int succeeded) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p succeeded=%d\n", static_cast<void*>(req),
          static_cast<void*>(this), succeeded);
  req->IODone = 1;
  req->IOSucceed = succeeded;
  return ProceedOperation(req);
}

void CompressFile::SegmentCheckStatus(CompressFileInstance* finst) {
  TRQ_MSG(LOGFS, 150, "finst=%p file=%p Segment=%p\n", static_cast<void*>(finst),
          static_cast<void*>(this), static_cast<void*>(segment));
  if (segment == nullptr || segment->CloseRequest != nullptr || !segment->bStopOptimizeOnError)
    return;
  // Other instances may still be using the segment, so it is released only when finst is the last
  // one attached.
  if (m_FileInstanceList.size() != 1 || *m_FileInstanceList.begin() != finst) return;
  if (finst->CloseFileInProcess()) return;
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                 "StopOptimizeOnError - ReleaseSegment (file=%p segment=%p)\n",
                 static_cast<void*>(this), static_cast<void*>(segment));
  // The segment goes first, then ClosedOnError is set, so a close that comes out of the server
  // call below finds both in place: it skips the segment, the times and the storage close.
  ReleaseSegment(segment);
  ClosedOnError = 1;
  if (finst->OpenRequest != nullptr && finst->OpenRequest->Server != nullptr)
    finst->OpenRequest->Server->CloseFileOnError(finst->OpenRequest);
}

// ---------------------------------------------------------------------------
// Locks, shares and snapshot names

int CompressFile::LockFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 150);
  TRQ_MSG(LOGFS, 150, "req=%p file=%p\n", static_cast<void*>(req), static_cast<void*>(this));
  // Created by the first lock request; CIFS reads and writes are checked against it from then on.
  if (lockManager == nullptr) lockManager = req->Server->Managers().NewLockManager();
  const int status = CompressFileManagers::LockRanges(lockManager, req);
  if (req->IsStorageLockPending() == 1) {
    // The storage side took a lock for this request and has not completed
    // it: its completion (the client endpoint's HandleLockFileDone) sends this
    // reply.
    req->HeldLockStatus = status;
    req->LockReplyHeld = 1;
    return 1;
  }
  req->Server->HandleLockFileDone(req, status);
  return 1;
}

int CompressFile::UnlockFile(FileRequest* req) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p\n", static_cast<void*>(req), static_cast<void*>(this));
  TRQ_SCOPE(LOGFS, 150);
  // With no manager no range was locked through this file, so the unlock succeeds. The reply uses
  // the same method as a lock's.
  const int status =
      lockManager != nullptr ? CompressFileManagers::UnlockRanges(lockManager, req) : 1;
  req->Server->HandleLockFileDone(req, status);
  return 1;
}

void CompressFile::RemoveFileLocks(FileRequest* req, u64 handle) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p handle=%llx\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(handle));
  TRQ_SCOPE(LOGFS, 150);
  if (req->GetProtocolType() == kProtocolCIFS && lockManager != nullptr)
    CompressFileManagers::RemoveFileLocks(lockManager, req, handle);
}

int CompressFile::GrantOpen(const FileRequest* req, u64 handle) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p handle=%llx\n", static_cast<const void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(handle));
  // Share modes are checked for CIFS alone; an open by another protocol is granted and creates no
  // manager.
  if (req->GetProtocolType() != kProtocolCIFS) return 1;
  // The first open check decides the manager's kind for the file's life.
  if (shareManager == nullptr)
    shareManager =
        req->Server->Managers().NewShareManager(req->finst->FIType != FI_Type_Compressed);
  return CompressFileManagers::ShareGrantOpen(shareManager, req, handle);
}

int CompressFile::GrantRead(FileRequest* req, u64 handle) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p handle=%llx\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(handle));
  if (req->GetProtocolType() == kProtocolCIFS && shareManager != nullptr)
    return CompressFileManagers::ShareGrantRead(shareManager, req, handle);
  return 1;
}

int CompressFile::GrantWrite(FileRequest* req, u64 handle) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p handle=%llx\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(handle));
  if (req->GetProtocolType() == kProtocolCIFS && shareManager != nullptr)
    return CompressFileManagers::ShareGrantWrite(shareManager, req, handle);
  return 1;
}

void CompressFile::RemoveShare(const FileRequest* req, u64 handle) {
  TRQ_MSG(LOGFS, 150, "req=%p file=%p handle=%llx\n", static_cast<const void*>(req),
          static_cast<void*>(this), static_cast<unsigned long long>(handle));
  if (req->GetProtocolType() == kProtocolCIFS && shareManager != nullptr)
    CompressFileManagers::ShareRemove(shareManager, req, handle);
}

namespace {

// One name pattern in both encodings. utf16 holds 20 bytes, just enough for the longest text of 10
// characters, so a longer pattern needs a larger array.
struct SnapshotPattern {
  const char* ascii;
  u32 asciiLen;
  u8 utf16[20];
  u32 utf16Len;
};

// Built once, on first use.
const SnapshotPattern* SnapshotPatterns(u32* count) {
  static const char* const kTexts[] = {"\\@GMT",     "\\~snapshot", "\\.snapshot",
                                       "\\.snapsht", "\\~snapsht",  "\\.ckpt"};
  static SnapshotPattern table[6];
  static bool built = false;
  if (!built) {
    for (u32 i = 0; i < 6; ++i) {
      table[i].ascii = kTexts[i];
      table[i].asciiLen = static_cast<u32>(std::strlen(kTexts[i]));
      table[i].utf16Len = table[i].asciiLen * 2;
      for (u32 k = 0; k < table[i].asciiLen; ++k) {
        // Low byte first, then zero, which is UTF-16 little-endian for ASCII text: the 5
        // characters of \@GMT become 10 bytes.
        table[i].utf16[2 * k] = static_cast<u8>(kTexts[i][k]);
        table[i].utf16[2 * k + 1] = 0;
      }
    }
    built = true;
  }
  *count = 6;
  return table;
}

}  // namespace

// True when a pattern occurs anywhere in the name. The comparison is byte for byte, so it is
// case-sensitive. len counts bytes in both encodings; a null name or a length of 0 or less gives
// false.
bool CompressFile::IsSnapshotFile(const u8* name, int len, int unicode) {
  bool result = false;
  if (name != nullptr && len > 0) {
    u32 count = 0;
    const SnapshotPattern* patterns = SnapshotPatterns(&count);
    const u32 n = static_cast<u32>(len);
    if (unicode) {
      // 10 bytes is the length of the shortest pattern, \@GMT, in UTF-16.
      if (n >= 10) {
        for (u32 p = 0; p < count && !result; ++p) {
          const u32 plen = patterns[p].utf16Len;
          if (n < plen) continue;
          // Steps of 2 keep the comparison on whole UTF-16 units, so a match cannot start in the
          // middle of one.
          for (u32 off = 0; off + plen <= n; off += 2) {
            if (std::memcmp(name + off, patterns[p].utf16, plen) == 0) {
              result = true;
              break;
            }
          }
        }
      }
    } else if (n >= 6) {
      // The text may end at a zero byte before len, and bytes after it are not searched.
      const u32 textLen = static_cast<u32>(strnlen(reinterpret_cast<const char*>(name), n));
      for (u32 p = 0; p < count && !result; ++p) {
        const u32 plen = patterns[p].asciiLen;
        // len itself must exceed the pattern: \~snapshot in exactly 10 bytes is passed over, while
        // with a closing zero byte, 11 in all, it is found.
        if (n <= plen) continue;
        for (u32 off = 0; off + plen <= textLen; ++off) {
          if (std::memcmp(name + off, patterns[p].ascii, plen) == 0) {
            result = true;
            break;
          }
        }
      }
    }
  }
  TRQ_MSG(LOGFS, 200, "name=%p len=%d unicode=%d result=%d\n", static_cast<const void*>(name), len,
          unicode, result ? 1 : 0);
  return result;
}

bool CompressFile::IsSnapshot(const FileRequest* req) const {
  TRQ_MSG(LOGFS, 150, "FICount=%u\n", OpenCount());
  const FInstance* own = req->finst;
  // The request's own name is tried first; after it come the names under which CIFS opens hold the
  // file, so one snapshot name makes the answer true for the other requests too.
  if (own != nullptr &&
      IsSnapshotFile(own->m_pFileName, own->m_FileNameLen, own->m_FileNameIsUnicode ? 1 : 0))
    return true;
  for (const CompressFileInstance* finst : m_FileInstanceList) {
    const FileRequest* open = finst->OpenRequest;
    if (open == nullptr || open->GetProtocolType() != kProtocolCIFS) continue;
    const FInstance* holder = open->finst;
    if (holder == nullptr) continue;
    if (IsSnapshotFile(holder->m_pFileName, holder->m_FileNameLen,
                       holder->m_FileNameIsUnicode ? 1 : 0)) {
      TRQ_MSG(LOGFS, 200, "Snapshot file !\n");
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// In-place conversion bookkeeping

void CompressFile::InDVInPlaceStarted(FileRequest* req) {
  // Sets both bits. The one of value 1 makes InDVInPlaceCompleted lower DVInPlaceCurrFiles, so the
  // file must already be counted there.
  InDVInPlace |= 3;
  TRQ_MSG(LOGFS, 100, "file=%p req=%p InDVInPlace=%d DVInPlaceCurrFiles=%d\n",
          static_cast<void*>(this), static_cast<void*>(req), static_cast<int>(InDVInPlace),
          gCounters.DVInPlaceCurrFiles);
}

void CompressFile::InDVInPlaceCompleted(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "file=%p req=%p InDVInPlace=%d DVInPlaceCurrFiles=%d\n",
          static_cast<void*>(this), static_cast<void*>(req), static_cast<int>(InDVInPlace),
          gCounters.DVInPlaceCurrFiles);
  // The bit is cleared at the end, so the counter drops once per start and a further call, such as
  // the destructor's, does not lower it again.
  if (InDVInPlace & 1) --gCounters.DVInPlaceCurrFiles;
  // The bit of value 2 survives unless a request with a server is given, OptimizeOnRead has its
  // lowest bit set and the server does not keep access times: 3 then becomes 0, otherwise 2.
  if (req != nullptr && (InDVInPlace & 2) && (gCfgParams.OptimizeOnRead & 1) &&
      req->Server != nullptr && !req->Server->m_KeepAccessTime)
    InDVInPlace = static_cast<u8>(InDVInPlace & ~2u);
  InDVInPlace = static_cast<u8>(InDVInPlace & ~1u);
}

u32 CompressFile::startingOptimizeFull() {
  TRQ_MSG(LOGFS, 100, "checking HoleTracker\n");
  // 0xFFFFFFFF says that there is no block to start from.
  if (holeTracker == nullptr) return 0xFFFFFFFFu;
  if (CompressFileManagers::HoleTrackerProceedToOptimizeFull(holeTracker)) {
    const u32 block = CompressFileManagers::HoleTrackerBlockToStartOptimizeFull(holeTracker);
    TRQ_MSG(LOGFS, 100, "HoleTracker optimize full reverse will start at BlockID=%u\n", block);
    return block;
  }
  // A tracker that declines is dropped, so the next call ends at the null test above.
  TRQ_MSG(LOGFS, 100, "cancelling HoleTracker\n");
  CompressFileManagers::DeleteHoleTracker(holeTracker);
  holeTracker = nullptr;
  return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Time setters

void CompressFile::SetFileModifiedTime(i64 t, bool keep) {
  TRQ_MSG(LOGFS, 100, "Curr-FileModifiedTime=0x%llx New-FileModifiedTime=0x%llx\n",
          static_cast<unsigned long long>(FileModifiedTime), static_cast<unsigned long long>(t));
  // With keep set, SavedFileMTime takes the time being replaced. From 100 with nothing saved,
  // setting 200 saves 100; going back to 100 matches the saved value, so 100 stays saved and 200
  // is not.
  if (keep && t != FileModifiedTime && t != SavedFileMTime) {
    TRQ_MSG(LOGFS, 100, "Curr-SavedFileMTime=0x%llx New-SavedFileMTime=0x%llx\n",
            static_cast<unsigned long long>(SavedFileMTime),
            static_cast<unsigned long long>(FileModifiedTime));
    SavedFileMTime = FileModifiedTime;
  }
  FileModifiedTime = t;
}

void CompressFile::SetFileAccessTime(i64 t) {
  TRQ_MSG(LOGFS, 100, "Curr-FileAccessTime=0x%llx New-FileAccessTime=0x%llx\n",
          static_cast<unsigned long long>(FileAccessTime), static_cast<unsigned long long>(t));
  if (t == 0) gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "SetFileAccessTime() - AccessTime=0\n");
  FileAccessTime = t;
}

void CompressFile::SetNewAttribModifiedTime(i64 t) {
  TRQ_MSG(LOGFS, 100, "Curr-NewAttribModified=0x%llx New-NewAttribModified=0x%llx\n",
          static_cast<unsigned long long>(NewAttribModifiedTime),
          static_cast<unsigned long long>(t));
  // Zero is ignored, so an earlier time is not wiped out.
  if (t != 0) NewAttribModifiedTime = t;
}

void CompressFile::SetStorageModifiedTime(i64 t) {
  TRQ_MSG(LOGFS, 100, "Curr-StorageModifiedTime=0x%llx New-StorageModifiedTime=0x%llx\n",
          static_cast<unsigned long long>(StorageModifiedTime), static_cast<unsigned long long>(t));
  // A repeated time must not push itself into the history: after 10 and then 20 the last time is
  // 10, and a second 20 leaves it at 10.
  if (t == StorageModifiedTime) return;
  StorageLastModifiedTime = StorageModifiedTime;
  StorageModifiedTime = t;
}

void CompressFile::SetExcelBugModifiedTime(i64 t, u32 clientIP) {
  TRQ_MSG(LOGFS, 100, "SetExcelBugModifiedTime=0x%llx\n", static_cast<unsigned long long>(t));
  ExcelBugModifiedTime = t;
  ExcelBugClientIP = clientIP;
}

void CompressFile::SetFileOpenTimeStamp(i64 t) {
  TRQ_MSG(LOGFS, 100, "OpenAccessTimeStamp=0x%llx OpenTimeStamp=0x%llx VBCurrTime=0x%llx\n",
          static_cast<unsigned long long>(OpenTimeStamp), static_cast<unsigned long long>(t),
          static_cast<unsigned long long>(gSystemClock.CurrentFileTime));
  // Stores the distance from the system clock, not the time itself: 1000 against a clock of 900
  // gives 100. The first nonzero distance stays; later calls leave it.
  if (OpenTimeStamp == 0) OpenTimeStamp = t - gSystemClock.CurrentFileTime;
}

// ---------------------------------------------------------------------------
// Print operations

void CompressFile::PrintIntSetToScreen(const char* name, const std::set<u32>& set,
                                       const _revert_info& info) {
  // Without a report stream the print methods do nothing.
  if (info.ReportStream == nullptr) return;
  std::fprintf(info.ReportStream, "\t\tSetName=%s Size=%u\n", name,
               static_cast<unsigned>(set.size()));
  for (u32 id : set) std::fprintf(info.ReportStream, "\t\t\tblockid=%u\n", id);
}

void CompressFile::PrintIntSetToScreen(const char* name, const BlockIntervalSet& set,
                                       const _revert_info& info) {
  if (info.ReportStream == nullptr) return;
  std::fprintf(info.ReportStream, "\t\tSetName=%s Size=%u\n", name,
               static_cast<unsigned>(set.Size()));
  for (u32 id : set) std::fprintf(info.ReportStream, "\t\t\tblockid=%u\n", id);
}

void CompressFile::PrintIntListToScreen(const char* name, const std::list<u32>& list,
                                        const _revert_info& info) {
  if (info.ReportStream == nullptr) return;
  unsigned size = 0;
  for (auto it = list.begin(); it != list.end(); ++it) ++size;
  std::fprintf(info.ReportStream, "\t\tListName=%s Size=%u\n", name, size);
  for (u32 id : list) std::fprintf(info.ReportStream, "\t\t\tblockid=%u\n", id);
}

void CompressFile::PrintIntMapToScreen(const char* name, const std::map<u32, u8>& map,
                                       const _revert_info& info) {
  if (info.ReportStream == nullptr) return;
  std::fprintf(info.ReportStream, "\t\tMapName=%s Size=%u\n", name,
               static_cast<unsigned>(map.size()));
  for (const auto& entry : map) std::fprintf(info.ReportStream, "\t\t\tblockid=%u\n", entry.first);
}

void CompressFile::PrintFileInfoToScreen(const _revert_info& info) const {
  if (info.ReportStream == nullptr || segment == nullptr) return;
  std::fprintf(info.ReportStream, "Segment file info:\n");
  PrintIntSetToScreen("IndexBlockList", segment->IndexBlocks, info);
  PrintIntSetToScreen("RewriteClientBlockSet", segment->RewriteBucketBlocks, info);
  PrintIntSetToScreen("FlushNotIndexedBlocks", segment->FlushNotIndexedBlocks, info);
  segment->PrintPartialBlockMapToScreen(info);
}

void CompressFile::PrintLogInfoToScreen(const _revert_info& info) const {
  if (info.ReportStream == nullptr || segment == nullptr) return;
  std::fprintf(info.ReportStream, "Segment file info:\n");
  segment->LogList.PrintLogToScreen(info);
}

// The trace counterpart of the report printer: the same size and block ids, sent to the trace at
// level 255 rather than to a report stream.
void CompressFile::PrintIntSet(const char* name, const std::set<u32>& set) {
  TRQ_MSG(LOGFS, 255, "%s=%llu\n", name, static_cast<unsigned long long>(set.size()));
  for (u32 id : set) TRQ_MSG(LOGFS, 255, "blockid=%u\n", id);
}

void CompressFile::PrintIntSet(const char* name, const BlockIntervalSet& set) {
  TRQ_MSG(LOGFS, 255, "%s=%llu\n", name, static_cast<unsigned long long>(set.Size()));
  for (u32 id : set) TRQ_MSG(LOGFS, 255, "blockid=%u\n", id);
}

void CompressFile::PrintIntList(const char* name, const std::list<u32>& list) {
  TRQ_MSG(LOGFS, 255, "%s=%llu\n", name, static_cast<unsigned long long>(list.size()));
  for (u32 id : list) TRQ_MSG(LOGFS, 255, "blockid=%u\n", id);
}

void CompressFile::PrintPendingLists() const {
  if (segment != nullptr) segment->PrintPendingLists();
}
