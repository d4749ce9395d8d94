// The file segment's index records: the primary index buffer and its record
// writer, the capacity tests, the block-info records of the allocated blocks,
// the queue of secondary buffers and the start of their flush, and the set of
// freed blocks that no index on storage covers yet.
#include "Compress/File/CompressFile.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/SysLog.h"
#include "Compress/Request/WriteContext.h"
#include "Utils/trq_sequence/NamedTracePoint.h"

namespace {

constexpr u32 kRecordSize = IndexLog::kSize;
// Room kept free beyond the block-info records and parked requests.
constexpr u32 kFullReserve = 56;

u32 MaxNotIndexBlockFlush = 100;

// The low 62 bits of pos, read back as the record's signed field.
i64 Low62(i64 pos) {
  const u64 raw = static_cast<u64>(pos) & ((u64{1} << 62) - 1);
  return (raw & (u64{1} << 61)) != 0 ? static_cast<i64>(raw) - (i64{1} << 62)
                                     : static_cast<i64>(raw);
}

}  // namespace

void SetMaxNotIndexBlockFlush(u32 value) { MaxNotIndexBlockFlush = value; }
u32 GetMaxNotIndexBlockFlush() { return MaxNotIndexBlockFlush; }

void FileSegment::AddIndexLog(FileRequest* request, i64 pos, u32 len, u32 BlockID,
                              int TransparentLog) {
  const u32 size = file->IndexDataSize;
  if (IndexData == nullptr) {
    IndexData = new u8[size]();
    IndexDataPos = 0;
    indexJustTruncated = 0;
  }
  if (IndexDataPos + kRecordSize > size) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1118,
                   "AddIndexLog IndexData Buffer Overrun (IndexDataPos=%u IndexDataSize=%u "
                   "IndexLoaded=%d FlushIndexActive=%d)\n",
                   IndexDataPos, size, static_cast<int>(IndexLoaded),
                   static_cast<int>(FlushIndexActive));
    if (request != nullptr) {
      request->PrintInfo(LOGFS, LOG_ERROR, "\t");
      if (request->finst != nullptr) request->finst->SetWriteError(1);
    }
    return;
  }

  IndexLog record;
  record.SetBlockID(BlockID);
  record.SetPos(Low62(pos));
  record.SetLen(len & IndexLog::kLenMax);

  if (pos == IndexLog::kBlockInfoPos) {
    // Block-info records neither carry nor break a run of Start records.
    TRQ_DETAIL(
        LOGFS, 100,
        "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u IndexDataPos=%u "
        "TransparentLog=%d data-blockid=%u data-blockpos=%u indx-blockid=%u indx-blockpos=%u\n",
        P(file), P(this), static_cast<long long>(pos), len,
        static_cast<long long>(pos + static_cast<i64>(len)), BlockID, IndexDataPos, TransparentLog,
        LogWriteContext != nullptr ? LogWriteContext->WriteBlockID : kNone,
        LogWriteContext != nullptr ? LogWriteContext->WriteBlockPos : 0u, IndexWriteBlockID,
        IndexWriteBlockPos);
    for (unsigned i = 0; i < kRecordSize; ++i) IndexData[IndexDataPos + i] = record.Bytes()[i];
    IndexDataPos += kRecordSize;
    return;
  }

  const u32 version = LogList.GetBlock(BlockID).Version();
  record.SetTransparentLog(static_cast<u32>(TransparentLog) & 1u);
  record.SetVersion(version);

  u32 start = 0;
  if (BlockID == OptimizeBlockID) {
    if (OptimizeBlockID != LastOptimizeStartBlockID) {
      start = 1;
      LastOptimizeStartBlockID = OptimizeBlockID;
    }
  } else if (BlockID != LastStartBlockID) {
    start = 1;
    LastStartBlockID = BlockID;
    // Free-block and hole records describe no data to mark as indexed later.
    if (pos != IndexLog::kFreeOrHolePos && len != IndexLog::kLenFreeOrUnknown)
      FlushNotIndexedBlocks.insert(BlockID);
  }
  record.SetStart(start);
  if (BlockID == OptimizeBlockID)
    TRQ_DETAIL(
        LOGFS, 100,
        "file=%p segment=%p pos=%lld len=%u pos+len=%lld Optimize-BlockID=%u IndexDataPos=%u "
        "Version=%d Start=%lld\n",
        P(file), P(this), static_cast<long long>(pos), len,
        static_cast<long long>(pos + static_cast<i64>(len)), BlockID, IndexDataPos,
        static_cast<u8>(version), -static_cast<long long>(start));
  else
    TRQ_DETAIL(LOGFS, 100,
               "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u IndexDataPos=%u "
               "Version=%d Start=%lld\n",
               P(file), P(this), static_cast<long long>(pos), len,
               static_cast<long long>(pos + static_cast<i64>(len)), BlockID, IndexDataPos,
               static_cast<u8>(version), -static_cast<long long>(start));

  for (unsigned i = 0; i < kRecordSize; ++i) IndexData[IndexDataPos + i] = record.Bytes()[i];
  IndexDataPos += kRecordSize;
}

bool FileSegment::IsIndexDataFull() {
  u32 waiting = 0;
  for (u32 id : AllocatedDataBlocksList.Entries()) {
    (void)id;
    ++waiting;
  }
  for (FileRequest* parked : PendingFlushList) {
    (void)parked;
    ++waiting;
  }
  return IndexDataPos + kRecordSize * waiting + kFullReserve >= file->IndexDataSize;
}

bool FileSegment::indexDataAlmostFull() const {
  return IndexDataPos > (file->IndexDataSize * 8u) / 10u;
}

void FileSegment::IndexAllocatedBlocks(FileRequest* request) {
  if (AllocatedDataBlocksList.Empty()) return;
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p size=%lu\n", P(file), P(this),
          static_cast<unsigned long>(AllocatedDataBlocksList.Size()));
  for (u32 id : AllocatedDataBlocksList.Entries())
    AddIndexLog(request, IndexLog::kBlockInfoPos, LogList.GetBlock(id).BlockLength(), id, 0);
}

void FileSegment::AddCurrentBlockToFlushNotIndexed() {
  if (LastStartBlockID == kNone) return;
  if (LogList.GetBlock(LastStartBlockID).Complete() != 0) {
    // A closed block needs no Start record carried over; outside an index
    // rewrite the next record of it starts a new run.
    if (LastBlockID == kNone) LastStartBlockID = kNone;
    return;
  }
  // The block still being written: its further records in the next buffer
  // carry no Start bit, so the next buffer must still name it.
  FlushNotIndexedBlocks.insert(LastStartBlockID);
}

void FileSegment::FlushIndexToSecondaryBuffer() {
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p IndexDataPos=%u not-indexed-free=%lu\n", P(file), P(this),
          IndexDataPos, static_cast<unsigned long>(NotIndexedFreeBlockList.Size()));
  SecondaryIndexData* secondary = new SecondaryIndexData();
  secondary->IndexData = IndexData;
  secondary->IndexDataPos = IndexDataPos;
  secondary->FlushNotIndexedBlocks.swap(FlushNotIndexedBlocks);
  secondary->NotIndexedFreeBlockList.Swap(NotIndexedFreeBlockList);
  FlushNotIndexedBlocks.clear();
  NotIndexedFreeBlockList.Clear();
  secondaryIndexDataList.push_back(secondary);
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p secondary-idx-list-size=%lu secondaryIndexData=%p\n",
          P(file), P(this), static_cast<unsigned long>(secondaryIndexDataList.size()),
          P(secondary));
  AddCurrentBlockToFlushNotIndexed();
  IndexData = nullptr;
  IndexDataPos = 0;
}

SecondaryIndexData* FileSegment::getNextSecondaryIndex() {
  if (secondaryIndexDataList.empty()) return nullptr;
  SecondaryIndexData* front = secondaryIndexDataList.front();
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p secondary-idx-list-size=%lu secondaryIndexData=%p\n",
          P(file), P(this), static_cast<unsigned long>(secondaryIndexDataList.size()), P(front));
  if (front->IndexDataPos != 0) return front;
  // A buffer without records has nothing to flush; the ones behind it wait for
  // the next call.
  secondaryIndexDataList.pop_front();
  delete front;
  return nullptr;
}

void FileSegment::FlushSecondaryIndexBuffer(FileRequest* request) {
  TRQ_MSG(LOGFS, 100, "req=%p file=%p segment=%p secondary-idx-list-size=%lu\n", P(request),
          P(file), P(this), static_cast<unsigned long>(secondaryIndexDataList.size()));
  if (secondaryIndexDataList.empty()) return;
  SecondaryIndexData* secondary = getNextSecondaryIndex();
  if (secondary == nullptr) {
    TRQ_MSG(LOGFS, 200,
            "req=%p file=%p segment=%p Flush cancelled; no secondary-index data available\n",
            P(request), P(file), P(this));
    return;
  }
  FileRequest* flush = request->Duplicate();
  flush->Operation = OP_FlushIndex;
  flush->TaskDone = 0;
  flush->IODone = 0;
  flush->IODoneLen = 0;
  flush->TaskInputBuffer = nullptr;
  // Borrowed: the flush clears IOData before it releases the request; the
  // buffer stays the secondary buffer's.
  flush->IOData = secondary->IndexData;
  flush->IOLen = secondary->IndexDataPos;
  FlushIndexActive = 1;
  IncSegmentActiveRequestCount(flush, this, 0);
  if (request->finst != nullptr) request->finst->StartInternalIO(true);
  TRQ_ACTION_START("FlushSecondaryIndexBuffer", LOGFS, flush->ActionId, flush,
                   "FlushIndex-Secondary");
  ProceedFlushIndex(flush);
}

// ---------------------------------------------------------------------------
// Freed blocks not yet covered by an index on storage

void FileSegment::NotIndexedFreeBlockListInsert(u32 blockId) {
  TRQ_MSG(LOGFS, 100, "Insert into NotIndexedFreeBlockList file=%p segment=%p BlockID=%u\n",
          P(file), P(this), blockId);
  NotIndexedFreeBlockList.Insert(blockId);
}

FileSegment* FileSegment::NotIndexedFreeBlockListRelease(FileRequest* request) {
  TRQ_MSG(LOGFS, 200,
          SegmentPointAfter<"move NotIndexedFreeBlockList -> FreeBlockListInsert ", " size=%lu\n">(
              request, request != nullptr ? request->finst : nullptr, file, this),
          static_cast<unsigned long>(NotIndexedFreeBlockList.Size()));
  file->FreeBlockList.InsertAll(NotIndexedFreeBlockList);
  NotIndexedFreeBlockList.Clear();
  return this;
}
