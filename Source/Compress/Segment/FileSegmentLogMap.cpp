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
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"

namespace {

constexpr i64 kFreeOrHolePos = 0x1FFFFFFFFFFFFFFF;
constexpr u32 kFreeBlockLen = 0x3FFFFFF;
constexpr u32 kNegativeHoleFirst = 0x3FFFF01;
constexpr u32 kNegativeHoleLast = 0x3FFFFFE;
constexpr u32 kLogHeaderSize = 16;

// The name the steps of the log map's freeing report under.
constexpr char kFree[] = "FreeLog";

// The signed length a hole's Len field stands for.
i64 HoleLength(u32 len) {
  if (len >= kNegativeHoleFirst && len <= kNegativeHoleLast) return static_cast<i64>(len) - 0x4000000;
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

int FileSegment::AddLog(FileRequest* request, i64 pos, u32 len, u32 blockId, int Index,
                        int TransparentLog) {
  TRQ_DETAIL(LOGFS, 100, "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u TransparentLog=%u\n",
             P(file), P(this), static_cast<long long>(pos), len,
             static_cast<long long>(pos + static_cast<i64>(len)), blockId,
             static_cast<u32>(TransparentLog));

  // Everything the log list holds must fit its packed fields; a wider value
  // can only come from a damaged container, and storing it cut down would
  // point reads at the wrong bytes. Checked before anything changes.
  const bool freeOrHole = pos == kFreeOrHolePos;
  u32 oldLength = 0;
  {
    auto it = LogList.Blocks().find(blockId);
    if (it != LogList.Blocks().end()) oldLength = it->second.BlockLength();
  }
  bool fits = LogList::FitsBlockID(blockId);
  u64 newBlockPos = 0;
  if (fits && freeOrHole && len != kFreeBlockLen) {
    const i64 grown = static_cast<i64>(oldLength) + HoleGrowth(HoleLength(len));
    fits = grown >= 0 && LogList::FitsBlockLength(static_cast<u64>(grown));
  } else if (fits && !freeOrHole) {
    const u64 h = TransparentLog != 0 ? 0 : kLogHeaderSize;
    newBlockPos = h + oldLength;
    fits = LogList::FitsLog(pos, len, blockId, newBlockPos) &&
           LogList::FitsBlockLength(newBlockPos + len);
  }
  if (!fits) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 0,
                   "AddLog Bad Index Item (Pos=%lld Len=%u BlockID=%u BlockLength=%u "
                   "TransparentLog=%d)\n",
                   static_cast<long long>(pos), len, blockId, oldLength, TransparentLog);
    if (request != nullptr) request->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return 0;
  }

  // 1. Room for the index record.
  if (Index != 0 && IndexDataPos + 16 > file->IndexDataSize) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1118,
                   "AddLog IndexData Buffer Overrun2 (IndexDataPos=%u IndexDataSize=%u "
                   "IndexLoaded=%d FlushIndexActive=%d)\n",
                   IndexDataPos, file->IndexDataSize, static_cast<int>(IndexLoaded),
                   static_cast<int>(FlushIndexActive));
    if (request != nullptr) {
      request->PrintInfo(LOGFS, LOG_ERROR, "\t");
      if (request->finst != nullptr) request->finst->SetWriteError(1);
    }
    return 1;
  }

  // 2. The block's entry, created empty for a new block.
  LogList.GetBlock(blockId);

  if (freeOrHole && len == kFreeBlockLen) {
    // 3. Free-block item: the block holds nothing current.
    if (!file->FreeBlockList.Contains(blockId) && IndexBlocks.count(blockId) == 0) {
      BlockInfoStruct& b = LogList.GetBlock(blockId);
      b.SetBlockLength(kFreeBlockLen);
      b.SetComplete(1);
      TRQ_MSG(LOGFS, 200, "Insert into FreeBlockList file=%p segment=%p BlockID=%u\n", P(file),
              P(this), blockId);
      file->FreeBlockListInsert(blockId, false);
      if (Index == 0) LastWriteBlockID = kNone;
    }
    return 1;
  }

  if (freeOrHole) {
    // 4. Hole: bytes of the block's plain stream that are no longer current.
    if (TransparentLog == 0) LastWriteBlockID = blockId;
    const i64 n = HoleLength(len);
    if (n < 0 && gSysLog.GroupLevel(LOGFS) > 99)
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "AddLog (hole) Len=%x LogLen=%d\n", len,
                     static_cast<int>(n));
    BlockInfoStruct& b = LogList.GetBlock(blockId);
    const u32 before = b.BlockLength();
    b.SetBlockLength(static_cast<u32>(static_cast<i64>(b.BlockLength()) + HoleGrowth(n)));
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p BlockID=%u BlockLength=%u BlockLength2=%u\n", P(file),
               P(this), blockId, before, b.BlockLength());
    MarkLogUnused(b, UnusedLog);
    TRQ_DETAIL(LOGFS, 200,
               "file=%p segment=%p BlockID=%u BlockLen=%u ver=%d Complete=%d Indexed=%d UnusedLog=%u\n",
               P(file), P(this), blockId, b.BlockLength(), static_cast<u8>(b.Version()),
               static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()),
               static_cast<u8>(b.UnusedLogs()));
    eraseOptimizeCompleteCandidate(blockId);
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p FreeLogBlockList-insert-BlockID=%u\n", P(file),
               P(this), blockId);
    InsertPartialBlock(blockId, LogList.GetBlock(blockId));
    return 1;
  }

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
  const int r = LogList.AddLog(pos, len, blockId, blockPos);
  if (r == 1) {
    ++LogCount;
    if (len == 0) {
      EndOfFilePos = pos;
      EndOfFileBlockID = blockId;
      TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p EndOfFilePos=%lld EndOfFileBlockID=%u\n", P(file),
                 P(this), static_cast<long long>(EndOfFilePos), EndOfFileBlockID);
    }
  } else if (len == 0) {
    // A log already ends at pos: the mark cannot be stored under its end
    // position, so the log list remembers it instead.
    ++LogCount;
    LogList.GetBlock(blockId).RaiseLogCount();
    LogList.OverlapEndOfFilePos = pos;
    LogList.OverlapEndOfFileBlockID = blockId;
    LogList.OverlapEndOfFileBlockPos = blockPos;
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p pos=%lld len=%u BlockID=%u BlockPos=%u\n", P(file),
               P(this), static_cast<long long>(pos), len, blockId, blockPos);
  }

  BlockInfoStruct& b = LogList.GetBlock(blockId);
  b.SetBlockLength(b.BlockLength() + len + h);
  TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p pos=%lld len=%u BlockID=%u BlockPos=%u\n", P(file),
             P(this), static_cast<long long>(pos), len, blockId, blockPos);
  TRQ_DETAIL(LOGFS, 200,
             "file=%p segment=%p BlockID=%u BlockLen=%u ver=%d Complete=%d Indexed=%d UnusedLog=%u\n",
             P(file), P(this), blockId, b.BlockLength(), static_cast<u8>(b.Version()),
             static_cast<u8>(b.Complete()), static_cast<u8>(b.Indexed()),
             static_cast<u8>(b.UnusedLogs()));

  if (len > 0)
    CheckOptimizeRewriteBucket(pos, len);
  else
    ClearOptimizeRewriteBucketUperbound(pos);

  if (Index == 1) AddIndexLog(request, pos, len, blockId, TransparentLog);
  return 1;
}

// Takes a retired end-of-file mark's block off its log: frees the block when
// that left a closed block empty (returns true), else ranks it as partial.
static bool RetireMarkBlock(FileSegment& segment, u32 id, int Index) {
  BlockInfoStruct& block = segment.LogList.GetBlock(id);
  MarkLogUnused(block, segment.UnusedLog);
  segment.eraseOptimizeCompleteCandidate(id);
  if (segment.LogList.IsBlockEmpty(id) && segment.LogList.GetBlock(id).Complete() != 0) {
    segment.ErasePartialBlock(id);
    segment.file->FreeBlock(id, Index);
    return true;
  }
  if (!segment.PartialFreeLogBlocks.Contains(id)) {
    TRQ_DETAIL_IN(kFree, LOGFS, 200, "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u\n",
               P(segment.file), P(&segment), id);
    segment.InsertPartialBlock(id, segment.LogList.GetBlock(id));
  }
  return false;
}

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
  if (EndOfFileBlockID != kNone && (len == 0 || E >= EndOfFilePos)) {
    TRQ_DETAIL(LOGFS, 100, "eof file=%p segment=%p pos=%lld\n", P(file), P(this),
               static_cast<long long>(EndOfFilePos));
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p overlapEndOfFilePos=%llu EndOfFileBlockID=%u\n",
               P(file), P(this), static_cast<unsigned long long>(EndOfFilePos), EndOfFileBlockID);
    const u32 id = EndOfFileBlockID;
    LogList.RemoveLog(id, static_cast<u64>(EndOfFilePos));
    --LogCount;
    if (RetireMarkBlock(*this, id, Index)) W = EndOfFilePos;
    EndOfFilePos = 0;
    EndOfFileBlockID = kNone;
  }

  // 4. The mark the log list remembers (one that could not be stored).
  if (LogList.OverlapEndOfFileBlockID != kNone &&
      (len == 0 || E >= LogList.OverlapEndOfFilePos)) {
    TRQ_DETAIL(LOGFS, 100, "eof (2) file=%p segment=%p pos=%lld\n", P(file), P(this),
               static_cast<long long>(LogList.OverlapEndOfFilePos));
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p overlapEndOfFilePos=%llu EndOfFileBlockID=%u\n",
               P(file), P(this), static_cast<unsigned long long>(LogList.OverlapEndOfFilePos),
               LogList.OverlapEndOfFileBlockID);
    const u32 id = LogList.OverlapEndOfFileBlockID;
    --LogCount;
    LogList.GetBlock(id).LowerLogCount();
    if (RetireMarkBlock(*this, id, Index)) W = LogList.OverlapEndOfFilePos;
    LogList.OverlapEndOfFilePos = 0;
    LogList.OverlapEndOfFileBlockID = kNone;
    LogList.OverlapEndOfFileBlockPos = 0;
  }

  // 5. Reads whose remaining range this change touches must look again.
  for (FileRequest* read : ActiveReadList) {
    const i64 c = read->IOPos + static_cast<i64>(read->IODoneLen);
    const i64 e = read->IOPos + static_cast<i64>(read->IOLen);
    if ((W > 0 && c <= W && W < e) || (c < pos && pos < e) || (c < E && E < e) ||
        (pos <= c && E >= e)) {
      TRQ_DETAIL(LOGFS, 100,
                 "Invalidate FindRange req=%p finst=%p file=%p segment=%p IOPos=%lld IODone=%d "
                 "IOLen=%u Log-Pos=%lld Log-EndPos=%lld\n",
                 P(read), P(read->finst), P(file), P(this), static_cast<long long>(read->IOPos),
                 read->IODone, read->IOLen, static_cast<long long>(pos), static_cast<long long>(E));
      read->RestartRead = 1;
    }
  }

  // 6. The logs that end after pos and start before E.
  i64 x = pos;
  for (;;) {
    int notFound = 0;
    i64 P0 = 0;
    u32 N = 0, id = 0, Q = 0;
    if (LogList.FindLog(x, E, notFound, P0, N, id, Q) == 0 || notFound != 0) break;
    if (P0 >= E) break;
    const i64 end = P0 + static_cast<i64>(N);
    bool freed = false;
    MarkLogUnused(LogList.GetBlock(id), UnusedLog);
    LogList.RemoveLog(id, static_cast<u64>(end));
    if (P0 < pos && end > E) {
      // Spans the range: a head and a tail remain.
      TRQ_DETAIL(LOGFS, 200, "include log 1: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(P0), N, static_cast<long long>(end), id);
      ++LogCount;
      LogList.AddLog(P0, static_cast<u32>(pos - P0), id, Q);
      TRQ_DETAIL(LOGFS, 200, "include log 2: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(P0), static_cast<u32>(pos - P0),
                 static_cast<long long>(pos), id);
      LogList.AddLog(E, static_cast<u32>(end - E), id, Q + static_cast<u32>(E - P0));
      TRQ_DETAIL(LOGFS, 200, "include log 3: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(E), static_cast<u32>(end - E),
                 static_cast<long long>(end), id);
    } else if (P0 < pos) {
      // Overlaps the start: the head remains.
      TRQ_DETAIL(LOGFS, 200,
                 "cut end log before: file=%p segment=%p currpos=%lld pos=%lld len=%u pos+len=%lld "
                 "BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(pos), static_cast<long long>(P0), N,
                 static_cast<long long>(end), id);
      LogList.AddLog(P0, static_cast<u32>(pos - P0), id, Q);
      TRQ_DETAIL(LOGFS, 200, "cut end log after: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(P0), static_cast<u32>(pos - P0),
                 static_cast<long long>(pos), id);
    } else if (end > E) {
      // Overlaps the end: the tail remains, further into the block.
      TRQ_DETAIL(LOGFS, 200,
                 "cut begin log before: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(P0), N, static_cast<long long>(end), id);
      LogList.AddLog(E, static_cast<u32>(end - E), id, Q + static_cast<u32>(E - P0));
      TRQ_DETAIL(LOGFS, 200,
                 "cut begin log after: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(E), static_cast<u32>(end - E),
                 static_cast<long long>(end), id);
    } else {
      // Inside: nothing remains; a closed block left empty is given back.
      --LogCount;
      TRQ_DETAIL(LOGFS, 200, "delete log: file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u\n",
                 P(file), P(this), static_cast<long long>(P0), N, static_cast<long long>(end), id);
      if (LogList.IsBlockEmpty(id) && LogList.GetBlock(id).Complete() != 0) {
        ErasePartialBlock(id);
        file->FreeBlock(id, Index);
        freed = true;
      }
    }
    eraseOptimizeCompleteCandidate(id);
    if (!freed) {
      if (::trq::DetailOn() && ::trq::PointOn(LOGFS, 200)) {
        if (LogList.IsBlockEmpty(id))
          TRQ_DETAIL(LOGFS, 200,
                     "file=%p segment=%p Insert empty block to PartialFreeLogBlockList BlockID=%u\n",
                     P(file), P(this), id);
        else
          TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u\n",
                     P(file), P(this), id);
      }
      InsertPartialBlock(id, LogList.GetBlock(id));
    }
    x = end;
  }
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
