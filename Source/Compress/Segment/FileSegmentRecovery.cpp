// The recovery driver of a container that was not closed cleanly: the last
// write block settled before the scan, then every block the index does not
// account for read, scanned (when it is a data block) and classified, the
// valid logs found entered into the log list and the index buffers, and the
// blocks found empty given back to the free blocks. Runs inside the index
// load's request; each block read and scan re-enters through the load, whose
// queue keeps the stack flat however many blocks the container has.
#include <cstring>
#include <string>

#include "Compress/Format/BlockMarks.h"
#include "Compress/Request/TracePointer.h"
#include "Utils/ActionTracker.h"
#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"

#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Format/IndexLog.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr u32 kBlockLengthUnset = 0x3FFFFFF;
constexpr u8 kIndexBlockType = 2;
constexpr u8 kTransparentBlockType = 3;

bool IsKnownBlockType(u8 type) {
  return type == kDataBlockType || type == kIndexBlockType || type == kTransparentBlockType;
}

// True when a byte after the type byte is not zero.
bool HoldsBytes(const u8* block, u32 len) {
  for (u32 i = 1; i < len; ++i)
    if (block[i] != 0) return true;
  return false;
}

bool Verbose(int above) { return gSysLog.GroupLevel(LOGFS) > above; }

void SaturatingSub(u32& total, u32 amount) { total = total > amount ? total - amount : 0; }

Cache::BufferHandler ToHandler(const RequestCacheHandle& h) {
  Cache::BufferHandler b;
  b.FirstPage = h.FirstPage;
  b.PageCount = h.PageCount;
  b.Priority = h.Priority;
  return b;
}

void FromHandler(const Cache::BufferHandler& b, RequestCacheHandle& h) {
  h.FirstPage = b.FirstPage;
  h.PageCount = b.PageCount;
  h.Priority = b.Priority;
}

}  // namespace

// ---------------------------------------------------------------------------
// The last write block, before the scan

void FileSegment::ProceedLoadLastBlock(FileRequest* request) {
  TRQ_MSG(LOGFS, 100, "req=%p segment=%p LastWriteBlockID=%u allocated=%llu\n", P(request), P(this),
          LastWriteBlockID, static_cast<unsigned long long>(AllocatedDataBlocksList.Size()));
  FirstRecoveryBlockID = LastWriteBlockID;
  if (!AllocatedDataBlocksList.Empty()) {
    const u32 first = AllocatedDataBlocksList.Entries().front();
    FreeAllocatedBlock(first);
    if (first != LastWriteBlockID) {
      // The writer had moved on to `first`: the old last write block is done.
      const u32 w = LastWriteBlockID;
      const bool empty = LogList.IsBlockEmpty(w);
      BlockInfoStruct& info = LogList.GetBlock(w);
      info.SetIndexed(1);
      info.SetComplete(1);
      FreeAllocatedBlock(w);
      if (empty) {
        ErasePartialBlock(w);
        if (IndexBlocks.count(w) == 0 && !file->FreeBlockList.Contains(w))
          NotIndexedFreeBlockListInsert(w);
        info.SetBlockLength(0);
        info.SetLogCount(0);
        SaturatingSub(UnusedLog, info.UnusedLogs());
      } else if (info.UnusedLogs() == 0 && info.Transparent() == 0) {
        pushOptimizeCompleteCandidate(w);
      }
      LastWriteBlockID = first;
      FirstRecoveryBlockID = first;
    }
  }
  LastStartBlockID = FirstRecoveryBlockID;
}

// ---------------------------------------------------------------------------
// The recovery state machine

int FileSegment::ProceedRecovery(FileRequest* req) {
  TRQ_MSG(
      LOGFS, 100,
      "req=%p segment=%p FirstRecoveryBlockID=%u IODone=%d TaskDone=%d free=%llu allocated=%llu\n",
      P(req), P(this), FirstRecoveryBlockID, req->IODone, req->TaskDone,
      static_cast<unsigned long long>(file->FreeBlockList.Size()),
      static_cast<unsigned long long>(AllocatedDataBlocksList.Size()));
  EnterRecoveryRun();
  const u32 diskBlocks =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  for (;;) {
    RecoveryStep step = RecoveryStep::kNextBlock;
    switch (NextRecoveryStage(req)) {
      case RecoveryStage::kAllVisited:
        return FinishRecovery(req);
      case RecoveryStage::kSwapDetected:
        if (Verbose(99))
          gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "ProceedRecovery Stop - SwapFile detected.\n");
        bStopOptimizeOnError = 1;
        return FinishRecovery(req);
      case RecoveryStage::kReadNext:
        step = ReadNextRecoveryBlock(req, diskBlocks);
        break;
      case RecoveryStage::kReadFailed:
        if (Verbose(99))
          gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                         "ProceedReadIndexFile Stop - Recovery Read Data Failed.\n");
        bStopOptimizeOnError = 1;
        return FinishRecovery(req);
      case RecoveryStage::kScanned:
        step = ClassifyScannedBlock(req);
        break;
      case RecoveryStage::kBlockRead:
        step = TakeRecoveryBlock(req);
        break;
    }
    if (step == RecoveryStep::kWaiting) return 0;
    if (step == RecoveryStep::kFinish) return FinishRecovery(req);
    // The count of empty blocks does not end the run: every block up to the
    // container's block count is visited, so later data never reads as zeros.
  }
}

// Every entry: a run that starts notes where the writer may have left a torn
// tail; the file counts as modified from now on.
void FileSegment::EnterRecoveryRun() {
  if (RecoveryActive == 0) {
    RecoveryTearAtHighest = file->header.FirstIndexBlockID() == kNone;
    RecoveryTornBlockID = RecoveryTearAtHighest ? kNone : LastWriteBlockID;
    RecoveryPendingTear = BlockScanDamage();
    RecoveryBlockHeldBytes = false;
  }
  RecoveryActive = 1;
  if (FileModified == 0) {
    FileModified = 1;
    file->FileModified = 1;
  }
}

// What the run needs next, from the blocks left to visit and the request's
// flags (IODone, IOSucceed, TaskDone).
FileSegment::RecoveryStage FileSegment::NextRecoveryStage(const FileRequest* req) const {
  if (file->FreeBlockList.Empty() && FirstRecoveryBlockID == kNone &&
      AllocatedDataBlocksList.Empty() && req->TaskDone != 1)
    return RecoveryStage::kAllVisited;
  if (file->SwapDetected != 0) return RecoveryStage::kSwapDetected;
  if (req->IODone == 0) return RecoveryStage::kReadNext;
  if (req->IOSucceed == 0) return RecoveryStage::kReadFailed;
  if (req->TaskDone != 0) return RecoveryStage::kScanned;
  return RecoveryStage::kBlockRead;
}

// The next block: the last write block, then the allocated blocks, then the
// free blocks by increasing id. A known block loses its indexed and complete
// marks until its scan settles it. kWaiting once its read is started, kFinish
// when it lies past the container's end.
FileSegment::RecoveryStep FileSegment::ReadNextRecoveryBlock(FileRequest* req, u32 diskBlocks) {
  u32 b = kNone;
  bool known = true;
  if (FirstRecoveryBlockID != kNone) {
    b = FirstRecoveryBlockID;
  } else if (!AllocatedDataBlocksList.Empty()) {
    b = AllocatedDataBlocksList.Entries().front();
    FreeAllocatedBlock(b);
    FirstRecoveryBlockID = b;
  } else {
    b = file->FreeBlockList.Smallest();
    known = false;
  }
  req->TaskInputUsedLen = 0;
  if (known) {
    BlockInfoStruct& info = LogList.GetBlock(b);
    if (info.BlockLength() == kBlockLengthUnset) {
      info.SetBlockLength(0);
      info.SetLogCount(0);
    }
    req->TaskInputUsedLen = info.BlockLength();
    if (info.BlockLength() != 0) {
      info.SetIndexed(0);
      info.SetComplete(0);
      eraseOptimizeCompleteCandidate(b);
    }
  }
  req->TaskInputBlockID = b;
  if (b < diskBlocks) {
    TRQ_MSG_IN("ProceedRecovery", LOGFS, 150, "req=%p read BlockID=%u PrevBlockLen=%u\n", P(req), b,
               req->TaskInputUsedLen);
    file->ReadBlock(req, b, req->TaskInputBuffer);
    return RecoveryStep::kWaiting;
  }
  if (Verbose(199))
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "Stop recovery BlockID=%u [%s]\n", b,
                   FInstance::NameForLog(req->finst).c_str());
  return RecoveryStep::kFinish;
}

// The block is read: a data block (or a transparent one while no index block
// is known) goes to the log scan, any other is settled here.
FileSegment::RecoveryStep FileSegment::TakeRecoveryBlock(FileRequest* req) {
  const u8 type = req->TaskInputBuffer[0];
  const bool holdsBytes = HoldsBytes(req->TaskInputBuffer, req->IOTransferLen);
  if (holdsBytes) RecoveryBlockHeldBytes = true;
  if (type == kDataBlockType || (type == kTransparentBlockType && IndexBlocks.empty())) {
    StartRecoveryScan(req);
    return RecoveryStep::kWaiting;
  }
  return SettleNonDataBlock(req, type, holdsBytes);
}

// Task 5 on the block, into cache pages when the configuration asks for it
// and the cache grants them.
void FileSegment::StartRecoveryScan(FileRequest* req) {
  req->TaskInputBufferLen = req->IOTransferLen;
  req->TaskCommand = CCompressBufferThread::kTaskUncompressLogScan;
  if (gCfgParams.ScanIntoCachePages != 0) {
    Cache::BufferHandler handler;
    if (FileReadCache.allocBlock(&handler, 17 * file->header.FileBlockSize(), 1)) {
      FromHandler(handler, req->CacheHandle);
      req->ScanOutputLen = 0;
      req->TaskCommand = CCompressBufferThread::kTaskUncompressLogScanPages;
    } else if (Verbose(99)) {
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                     "ProceedRecovery: There is no free pages for UncompressLogBlockScanPages \n");
    }
  }
  SendRequestToTask(req);
}

// A block that is not a data block: an unknown type that holds bytes is a
// damaged data block (kFinish); a free one is taken from the free blocks and,
// unless transparent, becomes an empty block of the run.
FileSegment::RecoveryStep FileSegment::SettleNonDataBlock(FileRequest* req, u8 type,
                                                          bool holdsBytes) {
  const u32 b = req->TaskInputBlockID;
  TRQ_MSG_IN("ProceedRecovery", LOGFS, 150, "req=%p BlockID=%u type=%u not data\n", P(req), b,
             static_cast<u32>(type));
  if (!IsKnownBlockType(type) && holdsBytes) {
    // The writer gives every block it writes a known type: these bytes are a
    // data block whose type byte is damaged, not a block never written.
    BlockScanDamage damage;
    damage.BlockID = b;
    damage.What = "block of unknown type that holds data";
    FailDamagedBlock(req, damage);
    return RecoveryStep::kFinish;
  }
  if (FirstRecoveryBlockID == kNone) {
    file->FreeBlockList.Erase(b);
    if (type != kTransparentBlockType) {
      RecoveryEmptyBlockList.push_back(b);
      ++RecoveryEmptyBlockCount;
    }
  } else if (file->FreeBlockList.Contains(b)) {
    file->FreeBlockList.Erase(b);
    if (type != kTransparentBlockType) {
      RecoveryEmptyBlockList.push_back(b);
      ++RecoveryEmptyBlockCount;
    }
    LastWriteBlockID = kNone;
  } else if (type == kTransparentBlockType && !IndexBlocks.empty()) {
    LastWriteBlockID = kNone;
  }
  FirstRecoveryBlockID = kNone;
  LogList.GetBlock(b).SetComplete(1);
  req->IODone = 0;
  req->TaskDone = 0;
  req->TaskInputBufferLen = 0;
  return RecoveryStep::kNextBlock;
}

// After a scan: kWaiting when parked behind a running index flush, kFinish
// when the run ends, kNextBlock when it goes on.
FileSegment::RecoveryStep FileSegment::ClassifyScannedBlock(FileRequest* req) {
  const u32 b = req->TaskInputBlockID;
  const u32 fbs = file->header.FileBlockSize();
  const u32 verdict = req->TaskInputUsedLen;
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u verdict=%u logs=%llu\n", P(req), b, verdict,
          static_cast<unsigned long long>(RecoveryLogIndexList.size()));
  if (!SettleScanDamage(req, verdict != 0 || ScanDamage.Found())) return RecoveryStep::kFinish;

  if (req->CacheHandle.FirstPage != nullptr) {
    Cache::BufferHandler handler = ToHandler(req->CacheHandle);
    if (verdict == 0) {
      FileReadCache.freeUnusedPages(&handler, 0);
      req->CacheHandle.Clear();
      req->ScanOutputLen = 0;
    } else if (verdict == 1 || verdict == fbs) {
      const u32 keep =
          (req->ScanOutputLen + PagePool::Page::kDataBytes - 1) / PagePool::Page::kDataBytes;
      FileReadCache.freeUnusedPages(&handler, keep);
      FileReadCache.setBlock(&handler, req->ScanOutputLen, this, b, false);
      req->CacheHandle.Clear();
      req->ScanOutputLen = 0;
    } else {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1306,
                     "ProceedRecovery: unhandled case[TaskInputUsedLen=%d]\n",
                     static_cast<int>(verdict));
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    }
  }

  if (bStopOptimizeOnError != 0) return RecoveryStep::kFinish;
  if (req->IsServerConnectionClosed()) {
    if (Verbose(99))
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                     "ProceedReadIndexFile Stop - Task failed: server connection closed.\n");
    bStopOptimizeOnError = 1;
    return RecoveryStep::kFinish;
  }
  if (!RecoveryLogIndexList.empty()) RecoveryAddLog(req);
  if (FlushIndexActive != 0) {
    if (Verbose(49)) gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "Flush Index during recovery.\n");
    // Parked behind the flush, which dispatches it again when it ends; the
    // next entry then classifies the block.
    PendingFlushList.push_front_addref(req);
    return RecoveryStep::kWaiting;
  }
  if (bStopOptimizeOnError != 0) return RecoveryStep::kFinish;

  req->IODone = 0;
  req->TaskDone = 0;
  FirstRecoveryBlockID = kNone;

  if (verdict == 0) {
    RecoveryEmptyBlockList.push_back(b);
    ++RecoveryEmptyBlockCount;
    // The count of empty blocks does not end the run (see ProceedRecovery).
    return RecoveryStep::kNextBlock;
  }
  BlockInfoStruct& info = LogList.GetBlock(b);
  if (verdict != fbs && static_cast<u64>(info.BlockLength()) < 15ull * fbs)
    InsertPartialBlock(b, info);
  info.SetComplete(1);
  if (LogList.IsBlockEmpty(b)) {
    BlockInfoStruct& again = LogList.GetBlock(b);
    ErasePartialBlock(b);
    NotIndexedFreeBlockListInsert(b);
    SaturatingSub(UnusedLog, again.UnusedLogs());
    FileReadCache.freeBlock(this, b);
    if (b == LastWriteBlockID) LastWriteBlockID = kNone;
  } else {
    const BlockInfoStruct& again = LogList.GetBlock(b);
    if (again.Indexed() != 0 && again.UnusedLogs() == 0 && again.Transparent() == 0)
      pushOptimizeCompleteCandidate(b);
  }
  return RecoveryStep::kNextBlock;
}

// ---------------------------------------------------------------------------
// Damage found by a scan

bool FileSegment::SettleScanDamage(FileRequest* req, bool holdsData) {
  const u32 b = req->TaskInputBlockID;
  if (RecoveryTearAtHighest && holdsData && RecoveryPendingTear.Found() &&
      RecoveryPendingTear.BlockID != b) {
    // A later block holds data: the earlier block was not the last written.
    const BlockScanDamage earlier = RecoveryPendingTear;
    RecoveryPendingTear = BlockScanDamage();
    FailDamagedBlock(req, earlier);
    return false;
  }
  if (!ScanDamage.Found()) return true;
  const BlockScanDamage damage = ScanDamage;
  ScanDamage = BlockScanDamage();
  if (RecoveryTearAtHighest) {
    RecoveryPendingTear = damage;
    return true;
  }
  if (b == RecoveryTornBlockID) {
    ReportTornTail(req, damage);
    return true;
  }
  FailDamagedBlock(req, damage);
  return false;
}

void FileSegment::FailDamagedBlock(FileRequest* req, const BlockScanDamage& damage) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1342,
                 "ProceedRecovery: damaged data block BlockID=%u Offset=%u BlockLen=%u (%s) [%s]\n",
                 damage.BlockID, damage.Offset, damage.BlockLen, damage.What,
                 FInstance::NameForLog(req->finst).c_str());
  req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  bStopOptimizeOnError = 1;
}

void FileSegment::ReportTornTail(FileRequest* req, const BlockScanDamage& damage) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1343,
                 "ProceedRecovery: torn tail of the last written block dropped BlockID=%u "
                 "Offset=%u BlockLen=%u (%s) [%s]\n",
                 damage.BlockID, damage.Offset, damage.BlockLen, damage.What,
                 FInstance::NameForLog(req->finst).c_str());
  req->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

// ---------------------------------------------------------------------------
// The logs of one scan into the log list and the index buffers

void FileSegment::RecoveryAddLog(FileRequest* req) {
  const i64 max = gCfgParams.MaxFileSizeBytes();
  while (!RecoveryLogIndexList.empty()) {
    const LogIndexStruct entry = RecoveryLogIndexList.front();
    if (entry.Pos > max && entry.Pos != static_cast<i64>(IndexLog::kBlockInfoPos) &&
        entry.Pos != static_cast<i64>(IndexLog::kFreeOrHolePos)) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1311,
                     "Wrong Index position - %s BlockID=%u Pos=%llu Len=%u\n",
                     req->IdentityText().c_str(), req->TaskInputBlockID,
                     static_cast<unsigned long long>(entry.Pos), entry.Len);
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      req->SetStatus2(2);
      bStopOptimizeOnError = 1;
      return;
    }
    RecoveryLogIndexList.pop_front();
    // Room for the record first: a full buffer would drop the log (1118).
    if (IsIndexDataFull()) MoveIndexToSecondaryBuffer();
    if (AddLog(req, entry.Pos, entry.Len, req->TaskInputBlockID, 1, 0) == 0) {
      // The log does not fit the log list: the container is damaged.
      bStopOptimizeOnError = 1;
      return;
    }
    if (IsIndexDataFull()) MoveIndexToSecondaryBuffer();
  }
}

void FileSegment::MoveIndexToSecondaryBuffer() {
  if (Verbose(199))
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "RecoveryAddLog: full index group. Using secondary index buffer.\n");
  FlushIndexToSecondaryBuffer();
}

// ---------------------------------------------------------------------------
// End of a run

int FileSegment::FinishRecovery(FileRequest* req) {
  for (u32 b : RecoveryEmptyBlockList) file->FreeBlockListInsert(b, true);
  RecoveryEmptyBlockList.clear();
  RecoveryEmptyBlockCount = 0;
  RecoveryActive = 0;
  if (req->CacheHandle.FirstPage != nullptr) {
    // Pages of a scan that ended the run: back to the pool.
    Cache::BufferHandler handler = ToHandler(req->CacheHandle);
    FileReadCache.freeUnusedPages(&handler, 0);
    req->CacheHandle.Clear();
    req->ScanOutputLen = 0;
  }
  if (bStopOptimizeOnError == 0 && RecoveryPendingTear.Found()) {
    // No later block holds data: the damage was the tail the writer left.
    ReportTornTail(req, RecoveryPendingTear);
  }
  RecoveryPendingTear = BlockScanDamage();
  const u32 diskBlocks =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  if (bStopOptimizeOnError == 0 && diskBlocks != 0 && RecoveryBlockHeldBytes &&
      LogList.GetLogCount() == 0 && file->m_IndexFileSize <= 0) {
    // Blocks that hold bytes and not one valid log among them (for instance
    // check values of the other kind than configured): a failure, not an
    // empty file. Blocks of nothing but zeros behind their type byte are.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1312,
                   "ProceedRecovery: no valid log found in %u blocks [%s]\n", diskBlocks,
                   FInstance::NameForLog(req->finst).c_str());
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    bStopOptimizeOnError = 1;
  }
  const int level = ::trq::GroupTraceLevel(LOGFS);
  if (level > 254) {
    ActionTracker::Params params;
    params.line = __LINE__;
    params.function = "ProceedRecovery";
    gActionTracker.endAction(params.multiArgEnd(req->ActionId, req, "finished recovery"));
  } else if (level >= 100) {
    TRQ_MSG(LOGFS, 100, "finished recovery");
  }
  TRQ_MSG(LOGFS, 100, "req=%p segment=%p invalid=%u logs=%u LastWriteBlockID=%u\n", P(req), P(this),
          bStopOptimizeOnError, LogList.GetLogCount(), LastWriteBlockID);
  return 1;
}
