// The file segment's log map: entering index items into the log list, cutting
// away the older logs that a new range covers, and copying a log's bytes out of
// a cached block.
#include <algorithm>
#include <cstring>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"

namespace {

constexpr i64 kFreeOrHolePos = 0x1FFFFFFFFFFFFFFF;
constexpr u32 kFreeBlockLen = 0x3FFFFFF;
constexpr u32 kNegativeHoleFirst = 0x3FFFF01;
constexpr u32 kNegativeHoleLast = 0x3FFFFFE;
constexpr u32 kLogHeaderSize = 16;

// The names the steps of the log map's entering and freeing report under.
constexpr char kAdd[] = "AddLog";
constexpr char kFree[] = "FreeLog";

// AddLog's answers: 0 when the item's values do not fit (the caller fails),
// 1 when the item was handled.
constexpr int kItemRefused = 0;
constexpr int kItemHandled = 1;

// The signed length a hole's Len field stands for.
i64 HoleLength(u32 len) {
  if (len >= kNegativeHoleFirst && len <= kNegativeHoleLast)
    return static_cast<i64>(len) - 0x4000000;
  return static_cast<i64>(len);
}

// What a hole adds to its block's BlockLength: the negative lengths keep the
// header that the cut record still occupies.
i64 HoleGrowth(i64 n) { return n < 0 ? n + kLogHeaderSize : n; }

}  // namespace

i64& FileSegment::LogMapFileSize() {
  return IndexLoadInProgress != 0 ? file->m_IndexFileSize : file->m_FileSize;
}

// Marks one log of the block unused; the counters stop at 31 for the block.
static void MarkLogUnused(BlockInfoStruct& block, u32& unusedLog) {
  const u32 unused = block.UnusedLogs();
  if (unused < BlockInfoStruct::kUnusedLogsMax) {
    block.SetUnusedLogs(unused + 1);
    ++unusedLog;
  }
}

// ---------------------------------------------------------------------------
// AddLog: what the item is, once its values are checked, decides its step.

FileSegment::LogItemStage FileSegment::ClassifyLogItem(i64 pos, u32 len, u32 blockId, int Index,
                                                       int TransparentLog) const {
  // Everything the log list holds must fit its packed fields; a wider value
  // can only come from a damaged container, and storing it cut down would
  // point reads at the wrong bytes. Checked before anything changes.
  const bool freeOrHole = pos == kFreeOrHolePos;
  const u32 oldLength = StoredBlockLength(blockId);
  bool fits = LogList::FitsBlockID(blockId);
  if (fits && freeOrHole && len != kFreeBlockLen) {
    const i64 grown = static_cast<i64>(oldLength) + HoleGrowth(HoleLength(len));
    fits = grown >= 0 && LogList::FitsBlockLength(static_cast<u64>(grown));
  } else if (fits && !freeOrHole) {
    const u64 h = TransparentLog != 0 ? 0 : kLogHeaderSize;
    const u64 newBlockPos = h + oldLength;
    fits = LogList::FitsLog(pos, len, blockId, newBlockPos) &&
           LogList::FitsBlockLength(newBlockPos + len);
  }
  if (!fits) return LogItemStage::kBadItem;
  // 1. Room for the index record.
  if (Index != 0 && IndexDataPos + 16 > file->IndexDataSize) return LogItemStage::kIndexFull;
  if (freeOrHole) return len == kFreeBlockLen ? LogItemStage::kFreeBlock : LogItemStage::kHole;
  return LogItemStage::kLog;
}

int FileSegment::AddLog(FileRequest* request, i64 pos, u32 len, u32 blockId, int Index,
                        int TransparentLog) {
  TRQ_DETAIL(LOGFS, 100,
             "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u TransparentLog=%u\n",
             P(file), P(this), static_cast<long long>(pos), len,
             static_cast<long long>(pos + static_cast<i64>(len)), blockId,
             static_cast<u32>(TransparentLog));
  switch (ClassifyLogItem(pos, len, blockId, Index, TransparentLog)) {
    case LogItemStage::kBadItem:
      ReportBadLogItem(request, pos, len, blockId, TransparentLog);
      return kItemRefused;
    case LogItemStage::kIndexFull:
      ReportIndexOverrun(request);
      return kItemHandled;
    case LogItemStage::kFreeBlock:
      EnterFreeBlockItem(blockId, Index);
      return kItemHandled;
    case LogItemStage::kHole:
      EnterHole(len, blockId, TransparentLog);
      return kItemHandled;
    case LogItemStage::kLog:
      EnterLog(request, pos, len, blockId, Index, TransparentLog);
      return kItemHandled;
  }
  return kItemHandled;
}

u32 FileSegment::StoredBlockLength(u32 blockId) const {
  auto it = LogList.Blocks().find(blockId);
  return it != LogList.Blocks().end() ? it->second.BlockLength() : 0;
}

void FileSegment::ReportBadLogItem(FileRequest* request, i64 pos, u32 len, u32 blockId,
                                   int TransparentLog) const {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 0,
                 "AddLog Bad Index Item (Pos=%lld Len=%u BlockID=%u BlockLength=%u "
                 "TransparentLog=%d)\n",
                 static_cast<long long>(pos), len, blockId, StoredBlockLength(blockId),
                 TransparentLog);
  if (request != nullptr) request->PrintInfo(LOGFS, LOG_ERROR, "\t");
}

void FileSegment::ReportIndexOverrun(FileRequest* request) const {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1118,
                 "AddLog IndexData Buffer Overrun2 (IndexDataPos=%u IndexDataSize=%u "
                 "IndexLoaded=%d FlushIndexActive=%d)\n",
                 IndexDataPos, file->IndexDataSize, static_cast<int>(IndexLoaded),
                 static_cast<int>(FlushIndexActive));
  if (request != nullptr) {
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
    if (request->finst != nullptr) request->finst->SetWriteError(1);
  }
}

// Each kind's step begins with step 2: the block's entry, created empty for a
// new block.

void FileSegment::EnterFreeBlockItem(u32 blockId, int Index) {
  LogList.GetBlock(blockId);
  // 3. Free-block item: the block holds nothing current.
  if (file->FreeBlockList.Contains(blockId) || IndexBlocks.count(blockId) != 0) return;
  BlockInfoStruct& b = LogList.GetBlock(blockId);
  b.SetBlockLength(kFreeBlockLen);
  b.SetComplete(1);
  TRQ_MSG_IN(kAdd, LOGFS, 200, "Insert into FreeBlockList file=%p segment=%p BlockID=%u\n", P(file),
             P(this), blockId);
  file->FreeBlockListInsert(blockId, false);
  if (Index == 0) LastWriteBlockID = kNone;
}

void FileSegment::EnterHole(u32 len, u32 blockId, int TransparentLog) {
  LogList.GetBlock(blockId);
  // 4. Hole: bytes of the block's plain stream that are no longer current.
  if (TransparentLog == 0) LastWriteBlockID = blockId;
  const i64 n = HoleLength(len);
  if (n < 0 && gSysLog.GroupLevel(LOGFS) > 99)
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "AddLog (hole) Len=%x LogLen=%d\n", len,
                   static_cast<int>(n));
  BlockInfoStruct& b = LogList.GetBlock(blockId);
  const u32 before = b.BlockLength();
  b.SetBlockLength(static_cast<u32>(static_cast<i64>(b.BlockLength()) + HoleGrowth(n)));
  TRQ_DETAIL_IN(kAdd, LOGFS, 200, "file=%p segment=%p BlockID=%u BlockLength=%u BlockLength2=%u\n",
                P(file), P(this), blockId, before, b.BlockLength());
  MarkLogUnused(b, UnusedLog);
  TRQ_DETAIL_IN(
      kAdd, LOGFS, 200,
      "file=%p segment=%p BlockID=%u BlockLen=%u ver=%d Complete=%d Indexed=%d UnusedLog=%u\n",
      P(file), P(this), blockId, b.BlockLength(), static_cast<u8>(b.Version()),
      static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()), static_cast<u8>(b.UnusedLogs()));
  eraseOptimizeCompleteCandidate(blockId);
  TRQ_DETAIL_IN(kAdd, LOGFS, 200, "file=%p segment=%p FreeLogBlockList-insert-BlockID=%u\n",
                P(file), P(this), blockId);
  InsertPartialBlock(blockId, LogList.GetBlock(blockId));
}

void FileSegment::EnterLog(FileRequest* request, i64 pos, u32 len, u32 blockId, int Index,
                           int TransparentLog) {
  LogList.GetBlock(blockId);
  // 5. Log or end-of-file mark.
  u32 h = kLogHeaderSize;
  if (TransparentLog != 0) {
    BlockInfoStruct& b = LogList.GetBlock(blockId);
    b.SetComplete(1);
    b.SetTransparent(static_cast<u32>(TransparentLog) & 1u);
    if (FirstTransparentBlockID == kNone) FirstTransparentBlockID = blockId;
    h = 0;
  } else {
    LastWriteBlockID = blockId;
  }

  FreeLog(pos, len, blockId, Index);

  i64& fileSize = LogMapFileSize();
  const i64 end = pos + static_cast<i64>(len);
  if (end > fileSize)
    fileSize = end;
  else if (len == 0 && pos < fileSize)
    fileSize = pos;

  // FreeLog may have freed this very block (its BlockLength is then 0), so
  // the position is taken now.
  const u32 blockPos = h + LogList.GetBlock(blockId).BlockLength();
  StoreLogEntry(pos, len, blockId, blockPos);

  BlockInfoStruct& b = LogList.GetBlock(blockId);
  b.SetBlockLength(b.BlockLength() + len + h);
  TRQ_DETAIL_IN(kAdd, LOGFS, 200, "file=%p segment=%p pos=%lld len=%u BlockID=%u BlockPos=%u\n",
                P(file), P(this), static_cast<long long>(pos), len, blockId, blockPos);
  TRQ_DETAIL_IN(
      kAdd, LOGFS, 200,
      "file=%p segment=%p BlockID=%u BlockLen=%u ver=%d Complete=%d Indexed=%d UnusedLog=%u\n",
      P(file), P(this), blockId, b.BlockLength(), static_cast<u8>(b.Version()),
      static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()), static_cast<u8>(b.UnusedLogs()));

  if (len > 0)
    CheckOptimizeRewriteBucket(pos, len);
  else
    ClearOptimizeRewriteBucketUperbound(pos);

  if (Index == 1) AddIndexLog(request, pos, len, blockId, TransparentLog);
}

void FileSegment::StoreLogEntry(i64 pos, u32 len, u32 blockId, u32 blockPos) {
  if (LogList.AddLog(pos, len, blockId, blockPos) == 1) {
    ++LogCount;
    if (len == 0) {
      EndOfFilePos = pos;
      EndOfFileBlockID = blockId;
      TRQ_DETAIL_IN(kAdd, LOGFS, 200, "file=%p segment=%p EndOfFilePos=%lld EndOfFileBlockID=%u\n",
                    P(file), P(this), static_cast<long long>(EndOfFilePos), EndOfFileBlockID);
    }
  } else if (len == 0) {
    // A log already ends at pos: the mark cannot be stored under its end
    // position, so the log list remembers it instead.
    ++LogCount;
    LogList.GetBlock(blockId).RaiseLogCount();
    LogList.OverlapEndOfFilePos = pos;
    LogList.OverlapEndOfFileBlockID = blockId;
    LogList.OverlapEndOfFileBlockPos = blockPos;
    TRQ_DETAIL_IN(kAdd, LOGFS, 200, "file=%p segment=%p pos=%lld len=%u BlockID=%u BlockPos=%u\n",
                  P(file), P(this), static_cast<long long>(pos), len, blockId, blockPos);
  }
}

// ---------------------------------------------------------------------------
// FreeLog: the marks the range retires, the reads it makes stale, then each
// log it touches, cut as its overlap with the range decides.

void FileSegment::FreeLog(i64 pos, u32 len, u32 blockId, int Index) {
  TRQ_DETAIL(LOGFS, 100, "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u Index=%u\n",
             P(file), P(this), static_cast<long long>(pos), len,
             static_cast<long long>(pos + static_cast<i64>(len)), blockId, static_cast<u32>(Index));

  // 1. End of the freed range; an end-of-file mark frees everything from pos
  // on, a mark at the current end included.
  const i64 E = len > 0 ? pos + static_cast<i64>(len) : LogMapFileSize() + 1;
  // 2. Position of an end-of-file mark whose block was freed.
  i64 W = 0;
  // 3. The stored end-of-file mark.
  if (EndOfFileBlockID != kNone && (len == 0 || E >= EndOfFilePos)) RetireEndOfFileMark(Index, W);
  // 4. The mark the log list remembers (one that could not be stored).
  if (LogList.OverlapEndOfFileBlockID != kNone && (len == 0 || E >= LogList.OverlapEndOfFilePos))
    RetireOverlapEndOfFileMark(Index, W);
  // 5. Reads whose remaining range this change touches must look again.
  RestartTouchedReads(pos, E, W);
  // 6. The logs that end after pos and start before E.
  for (i64 x = pos;;) {
    FoundLog log;
    if (LogList.FindLog(x, E, log.notFound, log.pos, log.len, log.blockId, log.blockPos) == 0 ||
        log.notFound != 0 || log.pos >= E)
      break;
    x = CutLog(log, pos, E, Index);
  }
}

void FileSegment::RetireEndOfFileMark(int Index, i64& freedMarkPos) {
  TRQ_DETAIL_IN(kFree, LOGFS, 100, "eof file=%p segment=%p pos=%lld\n", P(file), P(this),
                static_cast<long long>(EndOfFilePos));
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "file=%p segment=%p overlapEndOfFilePos=%llu EndOfFileBlockID=%u\n", P(file),
                P(this), static_cast<unsigned long long>(EndOfFilePos), EndOfFileBlockID);
  const u32 id = EndOfFileBlockID;
  LogList.RemoveLog(id, static_cast<u64>(EndOfFilePos));
  --LogCount;
  if (RetireMarkBlock(id, Index) == MarkBlock::kFreed) freedMarkPos = EndOfFilePos;
  EndOfFilePos = 0;
  EndOfFileBlockID = kNone;
}

void FileSegment::RetireOverlapEndOfFileMark(int Index, i64& freedMarkPos) {
  TRQ_DETAIL_IN(kFree, LOGFS, 100, "eof (2) file=%p segment=%p pos=%lld\n", P(file), P(this),
                static_cast<long long>(LogList.OverlapEndOfFilePos));
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "file=%p segment=%p overlapEndOfFilePos=%llu EndOfFileBlockID=%u\n", P(file),
                P(this), static_cast<unsigned long long>(LogList.OverlapEndOfFilePos),
                LogList.OverlapEndOfFileBlockID);
  const u32 id = LogList.OverlapEndOfFileBlockID;
  --LogCount;
  LogList.GetBlock(id).LowerLogCount();
  if (RetireMarkBlock(id, Index) == MarkBlock::kFreed) freedMarkPos = LogList.OverlapEndOfFilePos;
  LogList.OverlapEndOfFilePos = 0;
  LogList.OverlapEndOfFileBlockID = kNone;
  LogList.OverlapEndOfFileBlockPos = 0;
}

// Takes a retired end-of-file mark's block off its log: frees the block when
// that left a closed block empty, else ranks it as partial.
FileSegment::MarkBlock FileSegment::RetireMarkBlock(u32 id, int Index) {
  BlockInfoStruct& block = LogList.GetBlock(id);
  MarkLogUnused(block, UnusedLog);
  eraseOptimizeCompleteCandidate(id);
  if (LogList.IsBlockEmpty(id) && LogList.GetBlock(id).Complete() != 0) {
    ErasePartialBlock(id);
    file->FreeBlock(id, Index);
    return MarkBlock::kFreed;
  }
  if (!PartialFreeLogBlocks.Contains(id)) {
    TRQ_DETAIL_IN(kFree, LOGFS, 200,
                  "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u\n", P(file),
                  P(this), id);
    InsertPartialBlock(id, LogList.GetBlock(id));
  }
  return MarkBlock::kKept;
}

void FileSegment::RestartTouchedReads(i64 pos, i64 E, i64 W) {
  for (FileRequest* read : ActiveReadList) {
    const i64 c = read->IOPos + static_cast<i64>(read->IODoneLen);
    const i64 e = read->IOPos + static_cast<i64>(read->IOLen);
    if ((W > 0 && c <= W && W < e) || (c < pos && pos < e) || (c < E && E < e) ||
        (pos <= c && E >= e)) {
      TRQ_DETAIL_IN(kFree, LOGFS, 100,
                    SegmentPointAfter<"Invalidate FindRange ",
                                      " IOPos=%lld IODone=%d IOLen=%u "
                                      "Log-Pos=%lld Log-EndPos=%lld\n">(read, this),
                    static_cast<long long>(read->IOPos), read->IODone, read->IOLen,
                    static_cast<long long>(pos), static_cast<long long>(E));
      read->RestartRead = 1;
    }
  }
}

FileSegment::LogCut FileSegment::ClassifyLogCut(const FoundLog& log, i64 pos, i64 E) {
  const i64 end = log.pos + static_cast<i64>(log.len);
  if (log.pos < pos) return end > E ? LogCut::kSpansRange : LogCut::kOverlapsStart;
  return end > E ? LogCut::kOverlapsEnd : LogCut::kInside;
}

i64 FileSegment::CutLog(const FoundLog& log, i64 pos, i64 E, int Index) {
  const u32 id = log.blockId;
  const i64 end = log.pos + static_cast<i64>(log.len);
  MarkLogUnused(LogList.GetBlock(id), UnusedLog);
  LogList.RemoveLog(id, static_cast<u64>(end));
  MarkBlock block = MarkBlock::kKept;
  switch (ClassifyLogCut(log, pos, E)) {
    case LogCut::kSpansRange:
      KeepHeadAndTail(log, pos, E);
      break;
    case LogCut::kOverlapsStart:
      KeepHead(log, pos);
      break;
    case LogCut::kOverlapsEnd:
      KeepTail(log, E);
      break;
    case LogCut::kInside:
      block = DropLog(log, Index);
      break;
  }
  eraseOptimizeCompleteCandidate(id);
  if (block == MarkBlock::kKept) RankCutBlock(id);
  return end;
}

// Spans the range: a head and a tail remain.
void FileSegment::KeepHeadAndTail(const FoundLog& log, i64 pos, i64 E) {
  const i64 P0 = log.pos;
  const u32 N = log.len, id = log.blockId, Q = log.blockPos;
  const i64 end = P0 + static_cast<i64>(N);
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "include log 1: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                P(file), P(this), static_cast<long long>(P0), N, static_cast<long long>(end), id);
  ++LogCount;
  LogList.AddLog(P0, static_cast<u32>(pos - P0), id, Q);
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "include log 2: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                P(file), P(this), static_cast<long long>(P0), static_cast<u32>(pos - P0),
                static_cast<long long>(pos), id);
  LogList.AddLog(E, static_cast<u32>(end - E), id, Q + static_cast<u32>(E - P0));
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "include log 3: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                P(file), P(this), static_cast<long long>(E), static_cast<u32>(end - E),
                static_cast<long long>(end), id);
}

// Overlaps the start: the head remains.
void FileSegment::KeepHead(const FoundLog& log, i64 pos) {
  const i64 P0 = log.pos;
  const u32 N = log.len, id = log.blockId;
  const i64 end = P0 + static_cast<i64>(N);
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "cut end log before: file=%p segment=%p currpos=%lld pos=%lld len=%u pos+len=%lld "
                "BlockID=%u\n",
                P(file), P(this), static_cast<long long>(pos), static_cast<long long>(P0), N,
                static_cast<long long>(end), id);
  LogList.AddLog(P0, static_cast<u32>(pos - P0), id, log.blockPos);
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "cut end log after: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                P(file), P(this), static_cast<long long>(P0), static_cast<u32>(pos - P0),
                static_cast<long long>(pos), id);
}

// Overlaps the end: the tail remains, further into the block.
void FileSegment::KeepTail(const FoundLog& log, i64 E) {
  const i64 P0 = log.pos;
  const u32 N = log.len, id = log.blockId;
  const i64 end = P0 + static_cast<i64>(N);
  TRQ_DETAIL_IN(
      kFree, LOGFS, 200,
      "cut begin log before: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n", P(file),
      P(this), static_cast<long long>(P0), N, static_cast<long long>(end), id);
  LogList.AddLog(E, static_cast<u32>(end - E), id, log.blockPos + static_cast<u32>(E - P0));
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "cut begin log after: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                P(file), P(this), static_cast<long long>(E), static_cast<u32>(end - E),
                static_cast<long long>(end), id);
}

// Inside: nothing remains; a closed block left empty is given back.
FileSegment::MarkBlock FileSegment::DropLog(const FoundLog& log, int Index) {
  const u32 id = log.blockId;
  --LogCount;
  TRQ_DETAIL_IN(kFree, LOGFS, 200,
                "delete log: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n", P(file),
                P(this), static_cast<long long>(log.pos), log.len,
                static_cast<long long>(log.pos + static_cast<i64>(log.len)), id);
  if (!LogList.IsBlockEmpty(id) || LogList.GetBlock(id).Complete() == 0) return MarkBlock::kKept;
  ErasePartialBlock(id);
  file->FreeBlock(id, Index);
  return MarkBlock::kFreed;
}

// A block that keeps its entry after a cut is ranked again as partial.
void FileSegment::RankCutBlock(u32 id) {
  if (::trq::DetailOn() && ::trq::PointOn(LOGFS, 200)) {
    if (LogList.IsBlockEmpty(id))
      TRQ_DETAIL_IN(kFree, LOGFS, 200,
                    "file=%p segment=%p Insert empty block to PartialFreeLogBlockList BlockID=%u\n",
                    P(file), P(this), id);
    else
      TRQ_DETAIL_IN(kFree, LOGFS, 200,
                    "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u\n", P(file),
                    P(this), id);
  }
  InsertPartialBlock(id, LogList.GetBlock(id));
}

u32 FileSegment::CacheLogCopy(u8* destination, i64 pos, u32 len, const PagePool::Page* chain,
                              i64 logPos, u32 logLen, u32 logBlockPos) const {
  // A position outside the log has nothing of it to copy; the 32-bit count
  // below would wrap and copy bytes that belong to other logs.
  if (pos < logPos || pos >= logPos + static_cast<i64>(logLen)) return 0;
  // Both on the low 32 bits: a log is at most 26 bits long and lies in one
  // block's plain stream.
  u32 count = static_cast<u32>(logPos) + logLen - static_cast<u32>(pos);
  if (count > len) count = len;
  const u32 offset = logBlockPos + (static_cast<u32>(pos) - static_cast<u32>(logPos));
  if (count == 0 || chain == nullptr) return 0;

  constexpr u32 kPage = PagePool::kPageDataBytes;
  u32 copied = 0;
  u64 pageStart = 0;
  for (const PagePool::Page* page = chain; page != nullptr && copied < count;
       page = page->next(), pageStart += kPage) {
    const u64 want = static_cast<u64>(offset) + copied;  // next stream offset to copy
    if (want >= pageStart + kPage) continue;
    const u32 inPage = static_cast<u32>(want - pageStart);
    const u32 n = std::min(kPage - inPage, count - copied);
    std::memcpy(destination + copied, page->data() + inPage, n);
    copied += n;
  }
  return copied;
}
