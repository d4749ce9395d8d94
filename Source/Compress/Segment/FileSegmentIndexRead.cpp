// The segment's index load: walking the chain of index blocks from the
// header's first index block, decoding each block (task 3) into the log map,
// the block entries and the free lists, parking the requests that arrive
// meanwhile, and handing a container that was not closed cleanly to recovery.
#include <cstring>
#include <string>

#include "Compress/Format/BlockMarks.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/AllocatedBlockList.h"
#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "Utils/CfgParams.h"
#include "Compress/Format/CheckValueRule.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"

#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/IndexBlockLayout.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Format/LittleEndian.h"
#include "Utils/StringUtils.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Compress/Format/PaddingHeader.h"
#include "Utils/trq_sequence/NamedTracePoint.h"

namespace {

// The load's block buffer: the largest block size a container may have.
constexpr u32 kIndexInputBufferSize = 0x20000;

// The operations whose steps report under their own names.
constexpr char kLoad[] = "ProceedReadIndexFile";
constexpr char kTask[] = "TaskUncompressIndexBlock";
// The stage number of the codec statistics points.
constexpr int kCodecStage = 7777;

u64 NowMs() { return static_cast<u64>(gSystemClock.m_CurrentMsec); }

bool Verbose(int above) { return gSysLog.GroupLevel(LOGFS) > above; }

void PrintRequest(const FileRequest* req) {
  if (req != nullptr) req->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

void SaturatingSub(u32& total, u32 amount) { total = total > amount ? total - amount : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Starting a load

int FileSegment::ReadIndexFile(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, SegmentPoint<"\n">(req, this));
  const int parked = IsReadIndexPending(req);
  if (parked != 0) return parked;
  TimeStamp = NowMs();

  FileHeaderStruct& header = file->header;
  if (Verbose(199)) {
    if (!header.ClosedCleanly() || header.FirstIndexBlockID() == kNone) {
      const std::string who = req->IdentityText();
      if (!header.ClosedCleanly())
        gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "File Recovery() %s\n", who.c_str());
      if (header.FirstIndexBlockID() == kNone)
        gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "File Recovery2() %s\n", who.c_str());
    }
  }

  // Setting the end of file to 0 before anything was read from the file
  // empties it: the truncation runs instead of the index load.
  if (req->Operation == OP_SetEndOfFile && req->IOPos == 0 && file->FirstAccessPending != 0) {
    if (Verbose(199))
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "File Truncate() [%s]\n",
                     FInstance::NameForLog(req->finst).c_str());
    if (TruncateFile(req) == 1) return 0;
  }

  // Every block starts free; the index takes back the blocks in use.
  const u32 diskBlocks =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, header.FileBlockSize());
  if (diskBlocks != 0) file->FreeBlockList.InsertRange(0, diskBlocks - 1);
  file->BlockCount = diskBlocks;
  TRQ_MSG(LOGFS, 200, "finst=%p file=%p segment=%p upto=%u\n", P(req->finst), P(file), P(this),
          diskBlocks);

  if (file->WriteInstance != nullptr && header.FirstIndexBlockID() == kNone &&
      header.ClosedCleanly()) {
    // A cleanly closed container without index that is being written.
    FileModified = 0;
    IndexLoaded = 1;
    IndexLoadInProgress = 0;
    return file->ProceedOperation(req);
  }

  req->AddRef();
  req->OriginalOperation = req->Operation;
  req->Operation = OP_ReadIndex;

  IndexLoadInProgress = 1;
  bStopOptimizeOnError = 0;
  IndexPlacedBlocks.Clear();
  LastWriteBlockID = kNone;
  file->m_IndexFileSize = 0;
  TRQ_ACTION_START("ReadIndexFile", LOGFS, req->ActionId, req, "ReadIndex");

  if (header.FirstIndexBlockID() != kNone && header.FirstIndexBlockID() >= diskBlocks) {
    // The file ends at or before the block its header names (a copy that lost
    // its index at the end): no index, so the blocks there are scanned. A copy
    // cut inside its data recovers less than its header names, which the
    // revert's size checks refuse.
    TRQ_MSG(LOGFS, 50, "FirstIndexBlockID out of range; FirstIndexBlockID=%u BlockCount=%u\n",
            header.FirstIndexBlockID(), diskBlocks);
    header.SetFirstIndexBlockID(kNone);
  }
  return ProceedReadIndexFile(req);
}

// ---------------------------------------------------------------------------
// Re-entry: flat stack over any number of blocks

// A block read or task that completes inside its call never nests the next
// step inside the previous one: the outermost entry runs the re-entries.
int FileSegment::ProceedReadIndexFile(FileRequest* req) {
  static SegmentStepQueue steps(OP_ReadIndex, [](FileSegment* segment, FileRequest* r) {
    return segment->StepReadIndexFile(r);
  });
  return steps.Run(this, req);
}

// ---------------------------------------------------------------------------
// One step of the load: the chain walk, the settling of the loaded index, the
// end of the load

int FileSegment::StepReadIndexFile(FileRequest* req) {
  TRQ_MSG_IN(kLoad, LOGFS, 100,
             SegmentPoint<" ScanBlockID=%u "
                          "ReqBlockID=%u taskrc=%u PendingReadIndexList-size=%lu\n">(req, this),
             ScanIndexBlockID, req->TaskInputBlockID, req->TaskResult,
             static_cast<unsigned long>(PendingReadIndexList.size()));
  if (req->TaskInputBuffer == nullptr) req->AllocTaskInputBuffer(kIndexInputBufferSize);
  if (LastIndexBlockID == kNone) ScanIndexBlockID = file->header.FirstIndexBlockID();

  if (WalkIndexChain(req) == IndexChainWalk::kWaiting) return 1;
  if (bStopOptimizeOnError == 0 && SettleIndexLoad(req) == IndexLoadSettle::kRecoveryWaiting)
    return 1;
  EndIndexLoad(req);
  return 1;
}

// What the chain block the walk stands on needs next: the checks that end the
// walk first, then the request's flags.
FileSegment::ChainBlockStage FileSegment::ClassifyChainBlock(const FileRequest* req, u32 s) {
  const u32 diskBlocks =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  TRQ_MSG_IN(kLoad, LOGFS, 200,
             SegmentPoint<" DiskFileSize=%lld BlockCount=%u DiskBlockCount=%u\n">(req, this),
             static_cast<long long>(file->DiskFileSize), file->BlockCount, diskBlocks);
  if (s >= diskBlocks) return ChainBlockStage::kOutOfFile;
  // Every block starts free and leaves the free lists when a record claims it
  // or when it is read as an index block, so this also stops a looping chain.
  if (!file->FreeBlockList.Contains(s) && !NotIndexedFreeBlockList.Contains(s))
    return ChainBlockStage::kNotInFreeList;
  if (file->SwapDetected != 0) return ChainBlockStage::kSwapDetected;
  if (bStopOptimizeOnError != 0) return ChainBlockStage::kLoadStopped;
  if (req->IODone == 0) return ChainBlockStage::kRead;
  if (req->IOSucceed == 0) return ChainBlockStage::kReadFailed;
  if (req->TaskDone == 0) return ChainBlockStage::kDecode;
  return ChainBlockStage::kTake;
}

// Walks the chain from ScanIndexBlockID: kWaiting when a block read or task
// was started (the load goes on at its completion), kEnded when the walk is
// over, through its last block or by a failure (bStopOptimizeOnError).
FileSegment::IndexChainWalk FileSegment::WalkIndexChain(FileRequest* req) {
  while (ScanIndexBlockID != kNone) {
    const u32 s = ScanIndexBlockID;
    const ChainBlockStage stage = ClassifyChainBlock(req, s);
    switch (stage) {
      case ChainBlockStage::kOutOfFile:
      case ChainBlockStage::kNotInFreeList:
      case ChainBlockStage::kSwapDetected:
      case ChainBlockStage::kLoadStopped:
        RefuseChainBlock(req, s, stage);
        return IndexChainWalk::kEnded;
      case ChainBlockStage::kRead:
        TRQ_MSG_IN(kLoad, LOGFS, 100,
                   SegmentPointAfter<"read index block: ", " ScanBlockID=%u\n">(req, this), s);
        file->ReadBlock(req, s, req->TaskInputBuffer);
        return IndexChainWalk::kWaiting;
      case ChainBlockStage::kReadFailed:
        FailChainBlockRead(req);
        return IndexChainWalk::kEnded;
      case ChainBlockStage::kDecode:
        FlipReusedEntryVersion(s);
        return DecodeChainBlock(req, s) ? IndexChainWalk::kWaiting : IndexChainWalk::kEnded;
      case ChainBlockStage::kTake:
        FlipReusedEntryVersion(s);
        switch (TakeChainBlock(req, s)) {
          case ChainBlockLink::kNextBlock:
            continue;
          case ChainBlockLink::kLastBlock:
            EndIndexChain(req);
            return IndexChainWalk::kEnded;
          case ChainBlockLink::kLoadStopped:
            return IndexChainWalk::kEnded;
        }
        break;
    }
  }
  return IndexChainWalk::kEnded;
}

// Ends the walk with a failed load.
void FileSegment::StopIndexChain() {
  bStopOptimizeOnError = 1;
  LastIndexBlockID = kNone;
  ScanIndexBlockID = kNone;
}

// The walk ends before block `s` is read: a block outside the file or not
// free (messages 1106, 1107), a swap file, a load already stopped.
void FileSegment::RefuseChainBlock(FileRequest* req, u32 s, ChainBlockStage stage) {
  if (stage == ChainBlockStage::kOutOfFile || stage == ChainBlockStage::kNotInFreeList) {
    if (stage == ChainBlockStage::kOutOfFile)
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1106, "Index block out of file ScanIndexBlockID=%u\n", s);
    else
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1107,
                     "Index block expected to be in free list ScanIndexBlockID=%u\n", s);
    PrintRequest(req);
    bStopOptimizeOnError = 1;
    ScanIndexBlockID = kNone;
  } else if (stage == ChainBlockStage::kSwapDetected) {
    if (Verbose(99))
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "ProceedReadIndexFile Stop - SwapFile detected.\n");
    StopIndexChain();
  } else {
    LastIndexBlockID = kNone;
    ScanIndexBlockID = kNone;
  }
}

void FileSegment::FailChainBlockRead(FileRequest* req) {
  TRQ_MSG_IN(kLoad, LOGFS, 50,
             SegmentPointAfter<"ProceedReadIndexFile Stop - Read Index Failed ", "\n">(req, this));
  if (Verbose(99))
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "ProceedReadIndexFile Stop - Read Index Failed.\n");
  StopIndexChain();
}

// Block S may still have an entry from an earlier use as a data block: a
// complete entry's version bit is inverted on each pass that gets here, after
// the read and again after the task, so the two passes cancel unless the task
// changed the entry in between.
void FileSegment::FlipReusedEntryVersion(u32 s) {
  if (LogList.isBlockInMap(s)) {
    BlockInfoStruct& entry = LogList.GetBlock(s);
    if (entry.Complete() != 0) entry.SetVersion(entry.Version() ^ 1u);
  }
}

// The block is read: an index block goes to task 3 (true), any other type ends
// the walk with a failed load (message 1111, false).
bool FileSegment::DecodeChainBlock(FileRequest* req, u32 s) {
  if (req->TaskInputBuffer[0] == IndexBlockLayout::kBlockType) {
    req->TaskCommand = CCompressBufferThread::kTaskUncompressIndexBlock;
    req->TaskInputBlockID = s;
    SendRequestToTask(req);
    return true;
  }
  TRQ_MSG_IN(
      kLoad, LOGFS, 50,
      SegmentPointAfter<"ProceedReadIndexFile Stop - Bad Index Block Type ", "\n">(req, this));
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1111, "Block type expected to be 'index' BlockID=%u\n", s);
  PrintRequest(req);
  file->m_FileSize = file->DiskFileSize;
  StopIndexChain();
  return false;
}

// The task has decoded block `s`: the block leaves the free lists and becomes
// an index block, and its link (or the end of its data) decides what follows.
FileSegment::ChainBlockLink FileSegment::TakeChainBlock(FileRequest* req, u32 s) {
  req->IODone = 0;
  req->TaskDone = 0;
  if (req->IsServerConnectionClosed() || req->GetStatus() != 0) {
    if (Verbose(99))
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "ProceedReadIndexFile Stop - Task failed.\n");
    StopIndexChain();
    return ChainBlockLink::kLoadStopped;
  }
  TRQ_MSG_IN(kLoad, LOGFS, 200,
             SegmentPointAfter<"erase from free list: ", " ScanBlockID=%u\n">(req, this), s);
  file->FreeBlockList.Erase(s);
  TRQ_MSG_IN(kLoad, LOGFS, 200,
             SegmentPointAfter<"erase from free list 2: ", " ScanBlockID=%u\n">(req, this), s);
  NotIndexedFreeBlockList.Erase(s);
  IndexBlocks.insert(s);
  IndexLinked = 1;

  const u32 fbs = file->header.FileBlockSize();
  const IndexBlockLayout layout(fbs, file->header.BlockLength());
  if (req->TaskResult == fbs) {
    ScanIndexBlockID = LittleEndian::Get32(req->TaskInputBuffer + layout.LinkOffset());
    if (ScanIndexBlockID != kNone) return ChainBlockLink::kNextBlock;
  } else {
    // The index data ended inside this block: later groups may go after them.
    if (static_cast<u64>(IndexWriteBlockPos) + layout.TailReserve() + 12 < fbs) {
      IndexWriteBlockID = s;
    } else {
      IndexWriteBlockID = kNone;
      IndexWriteBlockPos = 0;
    }
    ScanIndexBlockID = kNone;
  }
  return ChainBlockLink::kLastBlock;
}

// The chain's last block is taken: the blocks no record claimed are released,
// recovery is prepared and the last write block settled.
void FileSegment::EndIndexChain(FileRequest* req) {
  TRQ_MSG_IN(kLoad, LOGFS, 100,
             SegmentPoint<" FlushNotIndexedBlocks-size=%lu FreeBlockList-Size=%lu BlockCount=%u "
                          "DiskFileSize=%lld PendingReadIndexList-size=%lu LastIndexBlockID=%u "
                          "ScanIndexBlockID=%u\n">(req, this),
             static_cast<unsigned long>(FlushNotIndexedBlocks.size()),
             static_cast<unsigned long>(file->FreeBlockList.Size()), file->BlockCount,
             static_cast<long long>(file->DiskFileSize),
             static_cast<unsigned long>(PendingReadIndexList.size()), LastIndexBlockID,
             ScanIndexBlockID);
  NotIndexedFreeBlockListRelease(req);
  PrepareFileToRecovery(req);
  file->DropOutOfFileFreeBlocks();
  if (!file->header.ClosedCleanly() && LastWriteBlockID != kNone) ProceedLoadLastBlock(req);
  if (Verbose(254)) {
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Recovery 1st-part=%llu seg=%p\n",
                   static_cast<unsigned long long>(NowMs() - TimeStamp), P(this));
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Recovery 1st-part %s\n", req->IdentityText().c_str());
  }
  TimeStamp = NowMs();
}

// After a walk that did not fail: a cleanly closed container with an index is
// settled at once, any other runs recovery (kRecoveryWaiting while it waits
// for a block; it comes back through operation 9 with the walk skipped). The
// index counts as loaded when neither failed.
FileSegment::IndexLoadSettle FileSegment::SettleIndexLoad(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  if (header.ClosedCleanly() && header.FirstIndexBlockID() != kNone) {
    SettleCleanLoad(req);
  } else {
    if (RecoveryActive == 0) {
      TRQ_ACTION_START(kLoad, LOGFS, req->ActionId, req, "File needs recovery");
      file->m_FileSize = -1;
    }
    if (ProceedRecovery(req) == 0) return IndexLoadSettle::kRecoveryWaiting;
  }
  if (bStopOptimizeOnError == 0) {
    if (header.ClosedCleanly()) {
      FileModified = 0;
      file->FileModified = 0;
    }
    file->DropOutOfFileFreeBlocks();
    IndexLoaded = 1;
    file->m_FileSize = file->m_IndexFileSize;
    TRQ_MSG_IN(kLoad, LOGFS, 100, "m_FileSize=%lld m_IndexFileSize=%lld\n",
               static_cast<long long>(file->m_FileSize),
               static_cast<long long>(file->m_IndexFileSize));
    if (LastIndexBlockID != kNone) IndexLinked = 1;
  }
  return IndexLoadSettle::kSettled;
}

// A clean load: the last write block is closed, given back when it holds no
// log, and the free blocks past the last used one are dropped.
void FileSegment::SettleCleanLoad(FileRequest* req) {
  const u32 last = LastWriteBlockID;
  TRQ_MSG_IN(kLoad, LOGFS, 200, SegmentPoint<" LastWriteBlockID=%u BlockCount=%u\n">(req, this),
             last, file->BlockCount);
  if (last != kNone) {
    const bool empty = LogList.IsBlockEmpty(last);
    BlockInfoStruct& entry = LogList.GetBlock(last);
    entry.SetIndexed(1);
    entry.SetComplete(1);
    if (empty) {
      const u32 unused = entry.UnusedLogs();
      ErasePartialBlock(last);
      if (IndexBlocks.count(last) == 0) {
        TRQ_MSG_IN(kLoad, LOGFS, 200,
                   SegmentPointAfter<"add to FreeBlockList - ", " BlockID=%u\n">(req, this), last);
        file->FreeBlockListInsert(last, false);
      }
      SaturatingSub(UnusedLog, unused);
      FileReadCache.freeBlock(this, last);
      LastWriteBlockID = kNone;
    } else if (entry.UnusedLogs() == 0 && entry.Transparent() == 0) {
      pushOptimizeCompleteCandidate(last);
    }
  }
  file->DropLastFreeBlocks();
}

// End of the load, successful or not: the load's state is cleared, the
// request's own operation goes on and the parked requests follow.
void FileSegment::EndIndexLoad(FileRequest* req) {
  file->m_IndexFileSize = 0;
  // The buffer stays with the request (it owns the allocation) and is reused
  // by its next load.
  req->TaskInputBuffer = nullptr;
  req->IODone = 0;
  req->TaskDone = 0;
  req->IOSucceed = 0;
  FirstRecoveryBlockID = kNone;
  IndexLoadInProgress = 0;
  RecoveryLogIndexList.clear();
  AllocatedDataBlocksList.Clear();
  IndexPlacedBlocks.Clear();
  if (Verbose(254)) {
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Recovery 2nd-part=%llu seg=%p\n",
                   static_cast<unsigned long long>(NowMs() - TimeStamp), P(this));
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Recovery 2nd-part %s\n", req->IdentityText().c_str());
  }
  TimeStamp = 0;
  const bool othersParked = !PendingReadIndexList.empty();

  // Taken now: the request may die at its release, the segment at the
  // instance's last internal I/O.
  FInstance* finst = req->finst;
  CompressFile* owner = file;
  if (finst != nullptr) finst->StartInternalIO(true);
  req->Operation = req->OriginalOperation;
  if (gCfgParams.SplitFileEnabled != 0 && bStopOptimizeOnError != 0) {
    if (Verbose(254))
      gSysLog.LogMsg(LOGFS, LOG_LOG, 0,
                     "############### Disable Split On FileInstance ######################\n");
    if (finst != nullptr)
      static_cast<CompressFileInstance*>(finst)->SplitFileInstanceDisableSplit();
  }
  TRQ_ACTION_END(kLoad, LOGFS, req->ActionId, req, "finished ReadIndex");
  owner->ProceedOperation(req);
  if (othersParked) ResumePendingReadIndex(req);
  req->Release();
  if (finst != nullptr) finst->StopInternalIO(true);
}

// ---------------------------------------------------------------------------
// Parked requests

int FileSegment::IsReadIndexPending(FileRequest* req) {
  if (IndexLoadInProgress != 1) return 0;
  // No reference: the request's owner keeps it until it is proceeded.
  PendingReadIndexList.push_back(req);
  TRQ_MSG(LOGFS, 100, SegmentPoint<" pend-size=%lu\n">(req, this),
          static_cast<unsigned long>(PendingReadIndexList.size()));
  return 1;
}

void FileSegment::ResumePendingReadIndex(FileRequest* req) {
  const bool closed = req->IsServerConnectionClosed() != 0;
  FInstance* finst = req->finst;
  CompressFile* owner = file;
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" orig-pend-size=%lu LocalServerConnectionClosed=%d "
                       "bStopOptimizeOnError=%d\n">(req, this),
          static_cast<unsigned long>(PendingReadIndexList.size()), static_cast<int>(closed),
          static_cast<int>(bStopOptimizeOnError));
  if (finst != nullptr) finst->StartInternalIO(true);

  // Taken whole first: a request proceeded here may park itself again behind
  // a load it starts.
  std::list<FileRequest*> parked;
  parked.swap(PendingReadIndexList);
  TRQ_MSG(LOGFS, 200, SegmentPoint<" tmp-pend-size=%lu\n">(req, finst, owner, this),
          static_cast<unsigned long>(parked.size()));
  std::list<FileRequest*> later;
  const bool failed = closed || bStopOptimizeOnError != 0;
  for (FileRequest* r : parked) {
    if (r->Server == req->Server && failed)
      owner->ProceedOperation(r);
    else
      later.push_back(r);
  }
  if (failed) {
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                   "Stop Read Index - Connection Closed (req=%p finst=%p file=%p segment=%p)\n",
                   P(req), P(finst), P(owner), P(this));
    owner->ResetCompressFile();
  }
  TRQ_MSG(LOGFS, 200, SegmentPoint<" tmp-pend-size=%lu\n">(req, finst, owner, this),
          static_cast<unsigned long>(later.size()));
  for (FileRequest* r : later) owner->ProceedOperation(r);
  if (finst != nullptr) finst->StopInternalIO(true);
}

// ---------------------------------------------------------------------------
// Task 3: one index block decoded and applied

namespace {

void LogRecordLine(const char* prefix, const IndexLog& r, const CompressFile* file,
                   u32 groupDataOffset, u32 groupLen, const FInstance* finst) {
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                 "%spIndexLog->(BlockID=%u Len=%u Pos=%lld Start=%lld Version=%lld) "
                 "m_BlockCount=%u FreeBlockList-size=%llu GroupDataOffset=%u GroupLen=%u "
                 "m_IndexDataSize=%u\n",
                 prefix, r.BlockID(), r.Len(), static_cast<long long>(r.Pos()),
                 -static_cast<long long>(r.Start()), -static_cast<long long>(r.Version()),
                 file->BlockCount, static_cast<unsigned long long>(file->FreeBlockList.Size()),
                 groupDataOffset, groupLen, file->IndexDataSize);
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "TaskUncompressIndexBlock [%s]\n",
                 FInstance::NameForLog(finst).c_str());
}

// True when every byte of [from, to) is zero: the first is, and each equals
// the next (one library comparison instead of a loop over a whole block).
bool AllZero(const u8* block, u64 from, u64 to) {
  if (from >= to) return true;
  return block[from] == 0 && std::memcmp(block + from, block + from + 1, to - from - 1) == 0;
}

}  // namespace

// What one index block's decode (task 3) reads from and inflates into, fixed
// for all its groups.
struct FileSegment::IndexBlockDecode {
  const IndexBlockLayout& layout;
  const CheckValueRule& rule;
  const u8* block;
  vb_z_stream* strm;
  u8* out;
  u32 fbs;
  u32 capacity;  // the largest group the output takes
  bool linked;   // the block names a next block of the chain
};

void FileSegment::TaskUncompressIndexBlock(FileRequest* req, CompressThrAllocHelper* helper) {
  LastIndexBlockID = ScanIndexBlockID;
  // A block whose first group already fails leaves no place for further groups
  // in it; the offset of the previous block must not be paired with this one.
  IndexWriteBlockPos = 0;

  const FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  const IndexBlockLayout layout(fbs, header.BlockLength());
  const u8* block = req->TaskInputBuffer;
  vb_z_stream* strm = helper != nullptr ? helper->m_pZlibStrmd : nullptr;
  u8* out = helper != nullptr ? helper->m_pWorkBuf1 : nullptr;
  if (!layout.Valid() || block == nullptr || strm == nullptr || out == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 0,
                   "TaskUncompressIndexBlock cannot decode BlockID=%u FileBlockSize=%u\n",
                   req->TaskInputBlockID, fbs);
    PrintRequest(req);
    req->SetStatus2(2);
    return;
  }
  TRQ_DETAIL(LOGFS, 100, SegmentPoint<" TaskInputBlockID=%u BL=%u\n">(req, this),
             req->TaskInputBlockID, header.BlockLength());
  u32 capacity = file->IndexDataSize;
  if (capacity > helper->m_WorkBufSize) capacity = helper->m_WorkBufSize;
  const CheckValueRule rule = CheckValueRule::FromConfig();
  // A link other than none names the next block of the chain; 0 is what the
  // still open block, whose tail was never written, holds.
  const u32 link = LittleEndian::Get32(block + layout.LinkOffset());
  const bool linked = link != IndexBlockLayout::kNoLink && link != 0;

  const IndexBlockDecode decode{layout, rule, block, strm, out, fbs, capacity, linked};
  u64 blockPos = IndexBlockLayout::kFirstGroupPos;
  while (DecodeIndexGroup(req, decode, &blockPos) == IndexGroupStep::kNextGroup) {
  }
}

// The group at *blockPos: inflated, checked and its records applied. kNextGroup
// with *blockPos at the group after it; kBlockDone when the task ends here,
// with TaskResult the block size when the chain goes on past this block (no
// room for a further group, a group cut by the block's end), 0 when it ends
// with this block (a group that fails its check), or status 2 from a record.
FileSegment::IndexGroupStep FileSegment::DecodeIndexGroup(FileRequest* req,
                                                          const IndexBlockDecode& d,
                                                          u64* blockPos) {
  const IndexBlockLayout& layout = d.layout;
  ZlibWrapper::vb_inflateReset(d.strm);
  if (!layout.GroupMayStartAt(*blockPos)) {
    TRQ_DETAIL_IN(kTask, LOGFS, 100, "End-Of-Index-Block req=%p BlockPos=%u\n", P(req),
                  static_cast<u32>(*blockPos));
    req->TaskResult = d.fbs;
    return IndexGroupStep::kBlockDone;
  }
  TRQ_DETAIL_IN(kTask, LOGFS, 200, "req=%p BlockPos=%u\n", P(req), static_cast<u32>(*blockPos));
  const u64 groupAt = *blockPos;
  u64 headAt = groupAt;
  if (layout.Padding()) {
    const u32 padLen = PaddingHeader::ReadLen(d.block + headAt);
    TRQ_DETAIL_IN(kTask, LOGFS, 200, "Padding PH magic=%d Padding PH len=%d Padding PH Ok=%d\n", 0,
                  static_cast<int>(padLen), PaddingHeader::IsValidLen(padLen));
    headAt += 4;
  }
  const u32 storedLen = LittleEndian::Get32(d.block + headAt);
  u32 len = storedLen;
  const u32 storedCrc = LittleEndian::Get32(d.block + headAt + 4);
  u32 crc = storedCrc;
  if (len > d.capacity) {
    TRQ_MSG_IN(kTask, LOGFS, 50,
               "IndexGroupHeader.Len=%u IndexGroupHeader.Crc=%u IndexDataSize=%u\n", storedLen,
               storedCrc, d.capacity);
    len = 0;
  }
  u8 lenBytes[4];
  LittleEndian::Put32(lenBytes, len);

  InflateIndexGroup(req, d, headAt + 8, len);
  const u32 roomLeft = d.strm->avail_out();
  const u32 groupLen = len - roomLeft;
  const bool cut = roomLeft != 0;
  if (cut) crc = LittleEndian::Get32(d.block + layout.EndCheckOffset());
  u64 next = layout.StreamLimit() - d.strm->avail_in();
  if (layout.Padding()) next = layout.NextGroupStart(next);
  TRQ_DETAIL_IN(kTask, LOGFS, 200, "blockPosDelta=%u prev-BlockPos=%u new-BlockPos=%u\n",
                static_cast<u32>(next - groupAt), static_cast<u32>(groupAt),
                static_cast<u32>(next));

  const auto pieces = CheckValueRule::GroupPieces(lenBytes, d.out, groupLen);
  if (!d.rule.Accepts(crc, pieces)) {
    // A group of zeros is the end of the index, not damage.
    if (storedLen != 0 || storedCrc != 0)
      TRQ_DETAIL_IN(kTask, LOGFS, 50, "Bad CRC req=%p BlockPos=%u b_CRC=%x z_CRC=%x\n", P(req),
                    static_cast<u32>(groupAt), crc, d.rule.Compute(pieces));
    // The chain ends with this block.
    IndexGroupFailed(req, groupAt, storedLen, storedCrc, crc, pieces, d.linked);
    req->TaskResult = 0;
    return IndexGroupStep::kBlockDone;
  }
  if (cut) {
    // A cut group is written again whole in the next block.
    TRQ_DETAIL_IN(kTask, LOGFS, 100, "Partial Index req=%p BlockPos=%u\n", P(req),
                  static_cast<u32>(groupAt));
    req->TaskResult = d.fbs;
    return IndexGroupStep::kBlockDone;
  }

  IndexWriteBlockPos = static_cast<u32>(next);
  AllocatedDataBlocksList.Clear();
  // A last piece shorter than a record is no record.
  for (u32 offset = 0; groupLen >= offset + IndexLog::kSize; offset += IndexLog::kSize) {
    const IndexLog record = IndexLog::FromBytes(d.out + offset);
    if (!ApplyIndexRecord(req, record, offset + IndexLog::kSize, groupLen))
      return IndexGroupStep::kBlockDone;
  }
  *blockPos = next;
  return IndexGroupStep::kNextGroup;
}

// The group's stream, from inStart up to the block's stream limit, inflated
// into up to len bytes of the output, between the codec's two points.
void FileSegment::InflateIndexGroup(const FileRequest* req, const IndexBlockDecode& d, u64 inStart,
                                    u32 len) {
  const u32 streamLimit = d.layout.StreamLimit();
  vb_z_stream* strm = d.strm;
  const u32 inLen = inStart < streamLimit ? static_cast<u32>(streamLimit - inStart) : 0;
  strm->next_in(d.block + (inStart < streamLimit ? inStart : streamLimit));
  strm->avail_in(inLen);
  strm->next_out(d.out);
  strm->avail_out(len);
  TRQ_DETAIL_IN(kTask, LOGFS, 200,
                "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
                "total_out=%u rc=%d\n",
                P(req), P(req->finst), P(file), "uncmpindx", kCodecStage, "strmd", P(strm),
                static_cast<int>(strm->avail_in()), static_cast<int>(strm->avail_out()),
                static_cast<u32>(strm->total_in()), static_cast<u32>(strm->total_out()), 0);
  const int rc = ZlibWrapper::vb_inflate(strm, Z_FINISH);
  TRQ_DETAIL_IN(kTask, LOGFS, 200,
                "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
                "total_out=%u rc=%d\n",
                P(req), P(req->finst), P(file), "uncmpindx2", kCodecStage, "strmd", P(strm),
                static_cast<int>(strm->avail_in()), static_cast<int>(strm->avail_out()),
                static_cast<u32>(strm->total_in()), static_cast<u32>(strm->total_out()), rc);
}

void FileSegment::IndexGroupFailed(FileRequest* req, u64 groupAt, u32 storedLen, u32 storedCrc,
                                   u32 crc, std::span<const CheckValueRule::Piece> pieces,
                                   bool linked) {
  const FileHeaderStruct& header = file->header;
  const bool closed = header.ClosedCleanly();
  const bool zeroGroup = storedLen == 0 && storedCrc == 0;
  if (crc != 0) {
    const CheckValueRule rule = CheckValueRule::FromConfig();
    const u32 found =
        rule.UsesCrc() ? CheckValueRule::Crc32c(pieces) : CheckValueRule::Adler32(pieces);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1127,
                   "IndexGroupCrc != 0 BlockID=%u expected-crc/adler=%u found-adler=%u\n",
                   req->TaskInputBlockID, crc, found);
    PrintRequest(req);
    // A closed container's index is complete: a damaged group would hide
    // every later record. Otherwise the chain ends and recovery goes on.
    if (closed) req->SetStatus2(2);
    return;
  }
  if (!closed) return;
  // A closed container's index ends only with zero bytes after the last group
  // of the chain's last block, up to its end-of-block check.
  const IndexBlockLayout layout(header.FileBlockSize(), header.BlockLength());
  if (!zeroGroup)
    FailClosedIndexGroup(req, "group without check value", groupAt, storedLen);
  else if (linked)
    FailClosedIndexGroup(req, "empty group in a linked block", groupAt, storedLen);
  else if (!AllZero(req->TaskInputBuffer, groupAt, layout.EndCheckOffset()))
    FailClosedIndexGroup(req, "empty group followed by data", groupAt, storedLen);
}

void FileSegment::FailClosedIndexGroup(FileRequest* req, const char* what, u64 groupAt,
                                       u32 storedLen) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1140,
                 "Damaged index group in a closed file (%s) BlockID=%u BlockPos=%u "
                 "IndexGroupLen=%u\n",
                 what, req->TaskInputBlockID, static_cast<u32>(groupAt), storedLen);
  PrintRequest(req);
  req->SetStatus2(2);
}

// ---------------------------------------------------------------------------
// One index record applied

bool FileSegment::ApplyIndexRecord(FileRequest* req, const IndexLog& record, u32 past,
                                   u32 groupLen) {
  const u32 id = record.BlockID();
  const i64 pos = record.Pos();
  TRQ_DETAIL_IN(kTask, LOGFS, 200,
                "req=%p BlockID=%u Start=%lld Version=%lld GroupDataOffset=%u GroupLen=%u\n",
                P(req), id, -static_cast<long long>(record.Start()),
                -static_cast<long long>(record.Version()), past, groupLen);
  switch (CheckRecordBlockID(req, record, past, groupLen)) {
    case RecordBlockCheck::kIgnored:
      return true;
    case RecordBlockCheck::kBad:
      return false;
    case RecordBlockCheck::kUsable:
      break;
  }

  if (pos == IndexLog::kBlockInfoPos) {
    ApplyBlockInfoRecord(req, record);
    return CheckIndexedBlockLength(req, id);
  }

  const bool freeBlock =
      pos == IndexLog::kFreeOrHolePos && record.Len() == IndexLog::kLenFreeOrUnknown;
  const bool special = pos == IndexLog::kFreeOrHolePos;
  if (!special && record.Len() != 0 && record.Start() == 0 && record.TransparentLog() == 0 &&
      !IndexPlacedBlocks.Contains(id)) {
    // The writer starts every block's run of records with a Start record:
    // a log that continues a block no record placed sits nowhere known.
    RefuseUnplacedRecord(req, record);
    return false;
  }
  if (!freeBlock) IndexPlacedBlocks.Insert(id);
  if (!PlaceRecordBlock(req, record)) return false;

  if (id + 1 > LastIndexRewriteMaxBlockID) LastIndexRewriteMaxBlockID = id + 1;

  // Position test. A negative position of a log or end-of-file mark has no
  // place in the log list either, so it is refused like one too far.
  if (!special && (pos > gCfgParams.MaxFileSizeBytes() || pos < 0)) {
    RefuseRecordPosition(req, record);
    return false;
  }
  if (AddLog(req, pos, record.Len(), id, 0, static_cast<int>(record.TransparentLog())) == 0) {
    // The log list cannot hold the record: the index is damaged.
    req->SetStatus2(2);
    return false;
  }
  return CheckIndexedBlockLength(req, id);
}

// The record's block id: one past the file's blocks is usable when it may lie
// in a file of the largest size; the ignored id is skipped, none or one past
// that size is bad (status 2).
FileSegment::RecordBlockCheck FileSegment::CheckRecordBlockID(FileRequest* req,
                                                              const IndexLog& record, u32 past,
                                                              u32 groupLen) {
  const u32 id = record.BlockID();
  if (id < file->BlockCount) return RecordBlockCheck::kUsable;
  if (id == IndexLog::kIgnoredBlockID) {
    if (gSysLog.GroupLevel(LOGFS) >= 50)
      LogRecordLine("TaskUncompressIndexBlock ", record, file, past, groupLen, req->finst);
    return RecordBlockCheck::kIgnored;
  }
  const u32 fbs = file->header.FileBlockSize();
  const i64 maxPos = gCfgParams.MaxFileSizeBytes();
  if (id == kNone || !(static_cast<u64>(id) * static_cast<u64>(fbs) < static_cast<u64>(maxPos))) {
    if (gSysLog.GroupLevel(LOGFS) >= 50)
      LogRecordLine("TaskUncompressIndexBlock - Bad BlockID detected ", record, file, past,
                    groupLen, req->finst);
    req->SetStatus2(2);
    return RecordBlockCheck::kBad;
  }
  return RecordBlockCheck::kUsable;
}

// The record's block in the log list: more records of the block being read,
// or a new block, which closes the previous one, leaves the free lists (the
// file grown to it when it lies past its end) and starts again on a Start
// record. False when that restart fails.
bool FileSegment::PlaceRecordBlock(FileRequest* req, const IndexLog& record) {
  const u32 id = record.BlockID();
  LogList.GetBlock(id);
  if (id == LastWriteBlockID && record.Start() == 0) {
    BlockInfoStruct& b = LogList.GetBlock(id);
    b.SetIndexed(0);
    b.SetComplete(0);
    TRQ_DETAIL_IN(kTask, LOGFS, 200,
                  "BlockID=%u BlockComplete=%d BlockIndexed=%d BlockLength=%u BlockTransparent=%d "
                  "UnusedLog=%u Version=%d\n",
                  id, static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()), b.BlockLength(),
                  static_cast<u8>(b.Transparent()), static_cast<u8>(b.UnusedLogs()),
                  static_cast<u8>(b.Version()));
    return true;
  }
  const u32 closing = LastWriteBlockID;
  CloseLastIndexedBlock();
  if (closing != kNone)
    TRQ_DETAIL_IN(kTask, LOGFS, 200,
                  SegmentPointAfter<"BlockComplete - ", " BlockID=%u Version=%d\n">(req, this),
                  closing, static_cast<u8>(LogList.GetBlock(closing).Version()));
  if (id >= file->BlockCount) {
    TRQ_DETAIL_IN(kTask, LOGFS, 200, "index free range m_BlockCount=%u BlockID=%u\n",
                  file->BlockCount, id);
    file->FreeBlockList.InsertRange(file->BlockCount, id);
    file->BlockCount = id + 1;
  }
  file->FreeBlockList.Erase(id);
  NotIndexedFreeBlockList.Erase(id);
  if (record.Start() == 1) {
    if (!RestartIndexedBlock(req, id)) return false;
  } else {
    BlockInfoStruct& b = LogList.GetBlock(id);
    b.SetIndexed(0);
    b.SetComplete(0);
  }
  LogList.GetBlock(id).SetVersion(record.Version());
  const BlockInfoStruct& placed = LogList.GetBlock(id);
  TRQ_DETAIL_IN(kTask, LOGFS, 200,
                "BlockID=%u BlockComplete=%d BlockIndexed=%d BlockLength=%u BlockTransparent=%d "
                "UnusedLog=%u Version=%d\n",
                id, static_cast<u8>(placed.Complete()), static_cast<u8>(placed.Indexed()),
                placed.BlockLength(), static_cast<u8>(placed.Transparent()),
                static_cast<u8>(placed.UnusedLogs()), static_cast<u8>(placed.Version()));
  return true;
}

// Message 1141 and status 2: a log record of a block no Start record placed.
void FileSegment::RefuseUnplacedRecord(FileRequest* req, const IndexLog& record) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1141,
                 "First index record of a block without Start - %s BlockID=%u Pos=%llu Len=%u\n",
                 req->IdentityText().c_str(), record.BlockID(),
                 static_cast<unsigned long long>(record.Pos()), record.Len());
  PrintRequest(req);
  req->SetStatus2(2);
}

// Message 1139 and status 2: a log record past the largest file or before its
// start.
void FileSegment::RefuseRecordPosition(FileRequest* req, const IndexLog& record) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1139, "Wrong Index position - %s BlockID=%u Pos=%llu Len=%u\n",
                 req->IdentityText().c_str(), record.BlockID(),
                 static_cast<unsigned long long>(record.Pos()), record.Len());
  PrintRequest(req);
  req->SetStatus2(2);
}

void FileSegment::ApplyBlockInfoRecord(FileRequest* req, const IndexLog& record) {
  const u32 id = record.BlockID();
  BlockInfoStruct& b = LogList.GetBlock(id);
  const u32 l = record.Len();
  TRQ_DETAIL_IN(kTask, LOGFS, 200, "req=%p Alloc-BlockID=%u Block-Len=%u Info-Len=%u\n", P(req), id,
                b.BlockLength(), l);
  if (l != b.BlockLength()) {
    if (l == 0) {
      b.SetBlockLength(0);
    } else if (l != IndexLog::kLenFreeOrUnknown) {
      const u32 complete = b.Complete(), indexed = b.Indexed(), length = b.BlockLength(),
                unused = b.UnusedLogs();
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1134,
                     "TaskUncompressIndexBlock BlockID (%u) info: IndexLen=%u "
                     "BlockComplete=%u BlockIndexed=%u BlockLength=%u UnusedLog=%u "
                     "BlockLogCount=%u\n",
                     id, l, complete, indexed, length, unused, LogList.GetBlockLogCount(id));
      PrintRequest(req);
      LogList.GetBlock(id).SetBlockLength(l);
    }
  }
  AddAllocatedBlock(id);
}

// The block whose records were read last is closed and classified.
void FileSegment::CloseLastIndexedBlock() {
  if (LastWriteBlockID == kNone) return;
  const u32 prev = LastWriteBlockID;
  BlockInfoStruct& e = LogList.GetBlock(prev);
  e.SetIndexed(1);
  e.SetComplete(1);
  TRQ_DETAIL_IN(
      kTask, LOGFS, 200,
      "BlockID=%u BlockComplete=%d BlockIndexed=%d BlockLength=%u UnusedLog=%u Version=%d\n", prev,
      static_cast<u8>(e.Complete()), static_cast<u8>(e.Indexed()), e.BlockLength(),
      static_cast<u8>(e.UnusedLogs()), static_cast<u8>(e.Version()));
  FreeAllocatedBlock(prev);
  if (LogList.IsBlockEmpty(prev)) {
    const u32 unused = LogList.GetBlock(prev).UnusedLogs();
    ErasePartialBlock(prev);
    if (IndexBlocks.count(prev) == 0) NotIndexedFreeBlockListInsert(prev);
    SaturatingSub(UnusedLog, unused);
  } else if (LogList.GetBlock(prev).UnusedLogs() != 0) {
    InsertPartialBlock(prev, LogList.GetBlock(prev));
  } else if (LogList.GetBlock(prev).Transparent() == 0) {
    pushOptimizeCompleteCandidate(prev);
  }
  LastWriteBlockID = kNone;
}

// A Start record: the block begins afresh (message 1137 when it still holds
// logs).
bool FileSegment::RestartIndexedBlock(FileRequest* req, u32 id) {
  file->ResetBlockCaller = 2;
  if (file->ResetBlock(id) != 0) return true;
  const BlockInfoStruct& b = LogList.GetBlock(id);
  TRQ_MSG_IN(kTask, LOGFS, 1,
             "ResetBlock failed - BlockID=%u BlockComplete=%d BlockIndexed=%d BlockLength=%u "
             "Version=%d\n",
             id, static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()), b.BlockLength(),
             static_cast<u8>(b.Version()));
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1137, "ResetBlock failed - %s\n", req->IdentityText().c_str());
  PrintRequest(req);
  req->SetStatus2(2);
  return false;
}

// A block's plain stream grows no longer than a block holds: beyond, the
// index is damaged (message 1440).
bool FileSegment::CheckIndexedBlockLength(FileRequest* req, u32 id) {
  const u32 length = LogList.GetBlock(id).BlockLength();
  const u64 max = ContainerGeometry::MaxBlockPlainLength(file->header.FileBlockSize());
  if (length == IndexLog::kLenFreeOrUnknown || length <= max) return true;
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1440,
                 "TaskUncompressIndexBlock: damaged index, block plain stream too long "
                 "BlockID=%u BlockLength=%u MaxBlockLength=%llu\n",
                 id, length, static_cast<unsigned long long>(max));
  PrintRequest(req);
  req->SetStatus2(2);
  return false;
}
