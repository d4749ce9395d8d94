// The block log scan of recovery: one unindexed data block inflated log by log,
// each log's header version, length and check value validated, the valid new
// logs listed for the driver and a verdict left for the block. Task 5 inflates
// into the task work buffer; task 6 into the read-cache pages that the driver
// allocated, so that the block needs no second inflate when it is read.
//
// What ends the valid logs is told apart as well: the end of the block's
// stream (its input used up, or nothing but zero bytes after it), a valid log
// of the block's previous use (the other version), or damage, which the scan
// records in the segment's ScanDamage for the driver to judge.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Compress/Format/BlockMarks.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/BlockAllocation.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Format/PaddingHeader.h"
#include "Compress/Format/RedundancyCheck.h"
#include "Utils/SysLog.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kSyncFlush = 2;  // Z_SYNC_FLUSH
constexpr int kStreamEnd = 1;  // Z_STREAM_END
constexpr int kNeedDict = 2;   // Z_NEED_DICT
constexpr int kBufError = -5;  // Z_BUF_ERROR: no progress was possible
constexpr u32 kPageData = PagePool::Page::kDataBytes;

// What the scan found where it stopped.
const char* const kBadPaddingHeader = "padding header that cannot be one";
const char* const kBadHeaderInflate = "inflate error in a log header";
const char* const kBadDataInflate = "inflate error in log data";
const char* const kBadLength = "log length that cannot be one";
const char* const kBadCheck = "check value mismatch";
const char* const kDataAfterEnd = "data after the end of the block's stream";

// True when inflate stopped at bytes it cannot take as stream data, or at the
// stream's end; false when it only ran out of input or output room.
bool Broken(int rc) { return rc == kStreamEnd || rc == kNeedDict || (rc < 0 && rc != kBufError); }

// The compressed input of one block: the whole stream at once, or chunk by
// chunk in padding mode. Never hands out a byte beyond the block.
class ScanInput {
 public:
  enum Chunk { kChunk, kNoRoom, kBadHeader };

  ScanInput(const u8* block, u32 fileBlockSize, u32 bytesRead, bool padding)
      : m_Block(block), m_Fbs(fileBlockSize), m_Padding(padding) {
    // Bytes of the buffer that belong to the block: a short read leaves the
    // rest of the buffer (zero-filled by the block read) inside the block.
    m_Limit = fileBlockSize;
    m_AreaEnd = fileBlockSize - 4;
    if (bytesRead < m_AreaEnd) m_AreaEnd = bytesRead > 1 ? bytesRead : 1;
    if (!padding) {
      if (bytesRead >= fileBlockSize)
        m_StreamLen = fileBlockSize - 5;
      else
        m_StreamLen = bytesRead > 1 ? bytesRead - 1 : 0;
    }
  }

  bool Padding() const { return m_Padding; }
  const u8* Stream() const { return m_Block + 1; }
  u32 StreamLen() const { return m_StreamLen; }

  // Padding mode: the next chunk's stream bytes; kNoRoom when no header fits
  // in the block any more, kBadHeader for an invalid length or a chunk that
  // would run past the block. totalIn is the stream's input count so far.
  Chunk NextChunk(const u8** data, u32* len, u64 totalIn) {
    if (m_HeaderOffset + PaddingHeader::kSize > m_Limit) return kNoRoom;
    const u32 chunk = PaddingHeader::ReadLen(m_Block + m_HeaderOffset);
    if (!PaddingHeader::IsValidLen(chunk)) return kBadHeader;
    const u64 start = m_HeaderOffset + PaddingHeader::kSize;
    if (start + chunk > m_Limit) return kBadHeader;
    *data = m_Block + start;
    *len = chunk;
    m_ChunkStart = start;
    m_ChunkLen = chunk;
    m_ChunkTotalIn = totalIn;
    return kChunk;
  }
  // After a chunk's input ran out: where the next padding header lies.
  void AdvanceChunk() {
    m_HeaderOffset =
        PaddingHeader::RoundToSector(m_ChunkStart + m_ChunkLen, PaddingHeader::kPaddingBlockLength);
  }
  u64 HeaderOffset() const { return m_HeaderOffset; }
  u64 ChunkEnd() const { return m_ChunkStart + m_ChunkLen; }

  // The block offset of the stream's input byte number totalIn.
  u64 OffsetOf(u64 totalIn) const {
    if (!m_Padding) return 1 + totalIn;
    if (m_ChunkLen == 0 && m_ChunkStart == 0) return m_HeaderOffset;
    return m_ChunkStart + (totalIn - m_ChunkTotalIn);
  }
  // The first byte at or after `from`, up to the end-of-block check, that is
  // not zero; 0 when there is none.
  u64 NonZeroFrom(u64 from) const {
    for (u64 at = from; at < m_AreaEnd; ++at)
      if (m_Block[at] != 0) return at;
    return 0;
  }

  // The end-of-block check value of a log that the block's end cuts.
  u32 EndOfBlockCrc() const { return LittleEndian::Get32(m_Block + m_Fbs - 4); }

 private:
  const u8* m_Block;
  u32 m_Fbs;
  bool m_Padding;
  u32 m_Limit = 0;
  u32 m_AreaEnd = 0;
  u32 m_StreamLen = 0;
  u64 m_HeaderOffset = 1;
  u64 m_ChunkStart = 0;
  u32 m_ChunkLen = 0;
  u64 m_ChunkTotalIn = 0;
};

// Where output goes: the flat work buffer (one log at a time) or the page
// chain (the block's whole stream).
class PageCursor {
 public:
  explicit PageCursor(PagePool::Page* first) : m_First(first) {
    for (PagePool::Page* p = first; p != nullptr; p = p->next()) m_Capacity += kPageData;
  }
  u64 Capacity() const { return m_Capacity; }
  // The page and offset of stream position pos (pos < Capacity()).
  PagePool::Page* PageAt(u64 pos, u32* offset) {
    if (m_CurrentIndex * kPageData > pos || m_Current == nullptr) {
      m_Current = m_First;
      m_CurrentIndex = 0;
    }
    while (m_Current != nullptr && (m_CurrentIndex + 1) * kPageData <= pos) {
      m_Current = m_Current->next();
      ++m_CurrentIndex;
    }
    *offset = static_cast<u32>(pos - m_CurrentIndex * kPageData);
    return m_Current;
  }
  // Copies len bytes into the chain at pos; false when the chain is too short.
  bool Write(u64 pos, const u8* src, u32 len) {
    if (pos + len > m_Capacity) return false;
    while (len > 0) {
      u32 off = 0;
      PagePool::Page* page = PageAt(pos, &off);
      const u32 n = std::min<u32>(len, kPageData - off);
      std::memcpy(page->data() + off, src, n);
      src += n;
      pos += n;
      len -= n;
    }
    return true;
  }

 private:
  PagePool::Page* m_First;
  PagePool::Page* m_Current = nullptr;
  u64 m_CurrentIndex = 0;
  u64 m_Capacity = 0;
};

struct Piece {
  const u8* data;
  u32 len;
};

// One scan of one block: the state its steps share. Borrows the segment, the
// request and the task resources for the length of Run().
class BlockLogScan {
 public:
  BlockLogScan(FileSegment& segment, FileRequest* req, CompressThrAllocHelper* helper, bool pages)
      : m_Seg(segment),
        m_Req(req),
        m_Pages(pages),
        m_B(req->TaskInputBlockID),
        m_Prev(req->TaskInputUsedLen),
        m_Fbs(segment.file->header.FileBlockSize()),
        m_Padding(PaddingHeader::IsPaddingMode(segment.file->header.BlockLength())),
        m_Strm(helper != nullptr ? helper->m_pZlibStrmd : nullptr),
        m_Work(helper != nullptr ? helper->m_pWorkBuf1 : nullptr),
        m_WorkSize(helper != nullptr ? helper->m_WorkBufSize : 0),
        m_Input(req->TaskInputBuffer, m_Fbs, req->TaskInputBufferLen, m_Padding),
        m_Cursor(pages ? req->CacheHandle.FirstPage : nullptr) {}

  void Run();

 private:
  // How one log's step ended.
  enum Step { kNext, kEnd, kStop, kFailed };

  bool Start();
  Step FeedChunk();
  Step ReadHeader(LogHeader& head);
  Step ReadData(LogHeader& head, std::vector<Piece>& dataPieces);
  Step CheckLog(LogHeader& head, const std::vector<Piece>& dataPieces);
  Step TakeLog(const LogHeader& head);
  void Finish();
  void UsedInputCheckValue();
  u64 SyncedLength(u64 used) const;

  // The stream ends here: verdict by the valid logs. The bytes after it up to
  // the end-of-block check must be zero, else they are damage.
  Step EndClean() {
    CheckRestIsZero();
    return kEnd;
  }
  // Something that is not a valid log: verdict 1 (or 0 without valid logs),
  // damage from the end of the last valid log on.
  Step StopAt(const char* what) {
    Damage(what, m_Input.OffsetOf(m_UsedInAfterLast));
    return kStop;
  }
  // The same, but no damage when only zero bytes follow where the inflater
  // stopped: the block was never written further.
  Step StopUnlessZeroAfter(const char* what) {
    if (m_Input.NonZeroFrom(m_Input.OffsetOf(m_Strm->total_in())) == 0) return kStop;
    return StopAt(what);
  }
  void CheckRestIsZero() {
    const u64 at = m_Input.NonZeroFrom(m_Input.OffsetOf(m_Strm->total_in()));
    if (at != 0) Damage(kDataAfterEnd, at);
  }
  void Damage(const char* what, u64 offset) {
    if (m_Seg.ScanDamage.Found()) return;
    m_Seg.ScanDamage.Offset = static_cast<u32>(offset);
    m_Seg.ScanDamage.BlockLen = static_cast<u32>(m_L);
    m_Seg.ScanDamage.What = what;
    TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u damage at %u BlockLen=%u: %s\n", P(m_Req), m_B,
            static_cast<u32>(offset), static_cast<u32>(m_L), what);
  }

  FileSegment& m_Seg;
  FileRequest* m_Req;
  const bool m_Pages;
  const u32 m_B;
  const u32 m_Prev;
  const u32 m_Fbs;
  const bool m_Padding;
  vb_z_stream* m_Strm;
  u8* m_Work;
  const u32 m_WorkSize;
  ScanInput m_Input;
  PageCursor m_Cursor;
  int m_CheckMode = 0;
  u64 m_L = 0;  // plain bytes of the valid logs so far
  bool m_ChunkDue = false;
  u32 m_Verdict = 0;
  // For the check value of the used input (task 6) and damage offsets.
  u64 m_UsedInAfterLast = 0;
  u64 m_OutAfterLast = 0;
  bool m_ChunkOffsetInBlock = false;
  std::vector<Piece> m_ChunkList;  // whole chunks consumed, padding mode
};

bool BlockLogScan::Start() {
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u PrevBlockLen=%u TaskInputBufferLen=%u pages=%d\n",
          P(m_Req), m_B, m_Prev, m_Req->TaskInputBufferLen, m_Pages ? 1 : 0);
  m_Req->TaskInputUsedLen = 0;
  if (m_Pages) m_Req->ScanOutputLen = 0;
  m_Seg.ScanDamage = BlockScanDamage();
  m_Seg.ScanDamage.BlockID = m_B;
  if (m_Strm == nullptr || m_Work == nullptr || m_Req->TaskInputBuffer == nullptr || m_Fbs < 8 ||
      m_Fbs > 0x20000) {
    // Nothing can be read from this block: no valid log.
    return false;
  }
  ZlibWrapper::vb_inflateReset(m_Strm);
  if (!m_Padding) {
    m_Strm->next_in(m_Input.Stream());
    m_Strm->avail_in(m_Input.StreamLen());
  } else {
    m_Strm->next_in(nullptr);
    m_Strm->avail_in(0);
  }
  m_Seg.file->FreeBlockList.Erase(m_B);
  m_Seg.FreeAllocatedBlock(m_B);

  BlockInfoStruct& info = m_Seg.LogList.GetBlock(m_B);
  if (info.Complete() != 0 && m_Prev == 0) {
    m_Req->TaskInputVersion = static_cast<u8>(info.Version() ^ 1u);
    m_Seg.LastStartBlockID = kNone;
  } else {
    m_Req->TaskInputVersion = static_cast<u8>(info.Version());
    m_Seg.LastStartBlockID = m_Prev != 0 ? m_B : kNone;
  }
  m_CheckMode = RedundancyCheck::ReadMode(gCfgParams.EndOfBlockCrcNotAdler, m_Pages ? 3 : 2);
  m_ChunkDue = m_Padding;
  return true;
}

BlockLogScan::Step BlockLogScan::FeedChunk() {
  const u8* data = nullptr;
  u32 len = 0;
  switch (m_Input.NextChunk(&data, &len, m_Strm->total_in())) {
    case ScanInput::kNoRoom:
      m_ChunkOffsetInBlock = m_Input.HeaderOffset() < m_Fbs;
      return kEnd;
    case ScanInput::kBadHeader:
      m_ChunkOffsetInBlock = m_Input.HeaderOffset() < m_Fbs;
      Damage(kBadPaddingHeader, m_Input.HeaderOffset());
      return kEnd;
    case ScanInput::kChunk:
      break;
  }
  m_ChunkList.push_back(Piece{data, len});
  m_Strm->next_in(data);
  m_Strm->avail_in(len);
  m_ChunkDue = false;
  return kNext;
}

BlockLogScan::Step BlockLogScan::ReadHeader(LogHeader& head) {
  m_Strm->next_out(head.Bytes());
  m_Strm->avail_out(LogHeader::kSize);
  const int rc = ZlibWrapper::vb_inflate(m_Strm, kSyncFlush);
  if (m_Strm->avail_out() == 0) return kNext;
  if (m_Strm->avail_in() == 0 && !Broken(rc)) {
    // The block's end, inside a header or before one.
    if (m_Padding) m_ChunkOffsetInBlock = m_Input.ChunkEnd() < m_Fbs;
    return EndClean();
  }
  TRQ_MSG(LOGFS, 150, "req=%p strmd.avail_out=%u BlockLen=%u\n", P(m_Req), m_Strm->avail_out(),
          static_cast<u32>(m_L));
  // Part of a header is damage. Nothing at all: the stream ended, or stopped
  // at bytes that are no stream, which is its clean end when they are the
  // zeros of a block never written further.
  if (m_Strm->avail_out() != LogHeader::kSize) return StopAt(kBadHeaderInflate);
  return StopUnlessZeroAfter(rc == kStreamEnd ? kDataAfterEnd : kBadHeaderInflate);
}

BlockLogScan::Step BlockLogScan::ReadData(LogHeader& head, std::vector<Piece>& dataPieces) {
  u32 len = head.Len();
  if (len == 0) {
    if (m_Pages && m_L + LogHeader::kSize > m_Cursor.Capacity()) {
      TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(m_Req), static_cast<u32>(m_L));
      return StopAt(kBadLength);
    }
    return kNext;
  }
  // No block's plain stream grows beyond its largest size. A log that the
  // block's end cuts counts with the bytes its stream yields, not with its
  // full length: inflate at most up to that size, and only a stream that
  // yields more is damage.
  u64 limit = ContainerGeometry::MaxBlockPlainLength(m_Fbs);
  if (m_Pages) limit = std::min<u64>(limit, m_Cursor.Capacity());
  const u64 start = m_L + LogHeader::kSize;
  if (len > m_WorkSize || start > limit) {
    TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(m_Req), static_cast<u32>(m_L));
    return StopAt(kBadLength);
  }
  const u32 want = static_cast<u32>(std::min<u64>(len, limit - start));
  u32 got = 0;
  int rc = 0;
  if (!m_Pages) {
    m_Strm->next_out(m_Work);
    m_Strm->avail_out(want);
    if (want > 0) rc = ZlibWrapper::vb_inflate(m_Strm, kSyncFlush);
    got = want - m_Strm->avail_out();
  } else {
    u64 pos = start;
    while (got < want) {
      u32 off = 0;
      PagePool::Page* page = m_Cursor.PageAt(pos, &off);
      const u32 room = std::min<u32>(kPageData - off, want - got);
      m_Strm->next_out(page->data() + off);
      m_Strm->avail_out(room);
      rc = ZlibWrapper::vb_inflate(m_Strm, kSyncFlush);
      const u32 n = room - m_Strm->avail_out();
      if (n > 0) dataPieces.push_back(Piece{page->data() + off, n});
      got += n;
      pos += n;
      if (rc != 0 || n < room) break;
    }
  }
  bool stoppedAtLimit = false;
  if (got == want && want < len) {
    // At the largest size with more of the log due: only the block's end may
    // stop it here. That is also where a writer stops the block's stream
    // inside its last log; the block was then never written further, so
    // nothing but zeros lies behind where the inflater stopped.
    u8 probe = 0;
    m_Strm->next_out(&probe);
    m_Strm->avail_out(1);
    rc = ZlibWrapper::vb_inflate(m_Strm, kSyncFlush);
    if (m_Strm->avail_out() == 0) {
      TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(m_Req), static_cast<u32>(m_L));
      return StopAt(kBadLength);
    }
    stoppedAtLimit = m_Input.NonZeroFrom(m_Input.OffsetOf(m_Strm->total_in())) == 0;
  }
  // Short of the log's length with input left: the data does not inflate.
  // With the input used up, or only zeros left at the largest size, the
  // block's end cut the log (its end-of-block check decides).
  const bool inputLeft = (m_Strm->avail_in() != 0 || Broken(rc)) && !stoppedAtLimit;
  if (got == 0) {
    if (inputLeft) return StopAt(kBadDataInflate);
    if (m_Padding) m_ChunkOffsetInBlock = m_Input.ChunkEnd() < m_Fbs;
    return EndClean();
  }
  if (got < len) {
    if (inputLeft) return StopAt(kBadDataInflate);
    TRQ_MSG(LOGFS, 150,
            "eob crc1: req=%p BlockID=%u BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x\n", P(m_Req),
            m_B, static_cast<u32>(m_L), len, head.Crc());
    head.SetLen(got);
    head.SetCrc(m_Input.EndOfBlockCrc());
    len = got;
    if (!m_Pages)
      TRQ_MSG(LOGFS, 150,
              "eob crc2: req=%p BlockID=%u BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x\n",
              P(m_Req), m_B, static_cast<u32>(m_L), len, head.Crc());
    else
      TRQ_MSG(LOGFS, 150,
              "eob crc2: req=%p BlockID=%u BlockLen=%u Version=%llu Pos=%lld LogHeaderLen=%u "
              "LogHeaderCrc=0x%x\n",
              P(m_Req), m_B, static_cast<u32>(m_L), static_cast<unsigned long long>(head.Version()),
              static_cast<long long>(head.Pos()), len, head.Crc());
  }
  return kNext;
}

// The check over header bytes 0-11 and the data as they lie; then the
// version: a valid log of the other version is the block's previous use.
BlockLogScan::Step BlockLogScan::CheckLog(LogHeader& head, const std::vector<Piece>& dataPieces) {
  const u32 len = head.Len();
  RedundancyCheck check(m_CheckMode);
  if (m_Pages) {
    // The header's copy in the pages (with a shortened Len when cut).
    if (!m_Cursor.Write(m_L, head.Bytes(), LogHeader::kSize)) return StopAt(kBadLength);
    u64 pos = m_L;
    u32 left = LogHeader::kCheckedBytes;
    while (left > 0) {
      u32 off = 0;
      PagePool::Page* page = m_Cursor.PageAt(pos, &off);
      const u32 n = std::min<u32>(left, kPageData - off);
      check.addData(page->data() + off, n);
      pos += n;
      left -= n;
    }
    for (const Piece& p : dataPieces) check.addData(p.data, p.len);
  } else {
    check.addData(head.Bytes(), LogHeader::kCheckedBytes);
    if (len > 0) check.addData(m_Work, len);
  }
  if (!check.Matches(head.Crc())) {
    TRQ_MSG(LOGFS, 150,
            "bad crc: req=%p BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x crcnum=0x%x\n", P(m_Req),
            static_cast<u32>(m_L), len, head.Crc(), check.Value());
    return StopAt(kBadCheck);
  }
  if (head.Version() != m_Req->TaskInputVersion) {
    TRQ_MSG(
        LOGFS, 150,
        "wrong version: req=%p BlockLen=%u LogHeader.Version=%llu Request->TaskInputVersion=%d\n",
        P(m_Req), static_cast<u32>(m_L), static_cast<unsigned long long>(head.Version()),
        static_cast<int>(m_Req->TaskInputVersion));
    return kStop;
  }
  TRQ_MSG(LOGFS, 150, "OK crc: req=%p BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x crcnum=0x%x\n",
          P(m_Req), static_cast<u32>(m_L), len, head.Crc(), check.Value());
  return kNext;
}

BlockLogScan::Step BlockLogScan::TakeLog(const LogHeader& head) {
  const u32 len = head.Len();
  if (m_L == 0 && m_Prev == 0) {
    // First valid log of a block used afresh: its old content is given up.
    m_Seg.file->ResetBlockCaller = 3;
    const bool empty = m_Seg.LogList.IsBlockEmpty(m_B);
    const u32 logCount = m_Seg.LogList.GetBlockLogCount(m_B);
    BlockInfoStruct& info = m_Seg.LogList.GetBlock(m_B);
    if (BlockAllocation::ResetBlockRecord(m_B, info, empty, logCount,
                                          m_Seg.file->ResetBlockCaller) == 0) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, m_Pages ? 1341 : 1340, "ResetBlock failed.\n");
      m_Req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      m_Seg.bStopOptimizeOnError = 1;
      m_Req->TaskInputUsedLen = 0;
      if (m_Pages) m_Req->ScanOutputLen = 0;
      m_Seg.m_LastWriteBlockCRC = kNone;
      return kFailed;
    }
    info.SetVersion(m_Req->TaskInputVersion);
  }

  m_L += static_cast<u64>(len) + LogHeader::kSize;
  m_UsedInAfterLast = m_Strm->total_in();
  m_OutAfterLast = m_Strm->total_out();
  if (m_Prev >= m_L) {
    TRQ_MSG(LOGFS, 150, "old log: req=%p BlockLen=%u PrevBlockLen=%u Pos=%lld Len=%u BlockID=%u\n",
            P(m_Req), static_cast<u32>(m_L), m_Prev, static_cast<long long>(head.Pos()), len, m_B);
  } else {
    if (m_Seg.LastIndexRewriteMaxBlockID < m_B + 1) m_Seg.LastIndexRewriteMaxBlockID = m_B + 1;
    LogIndexStruct entry;
    entry.Pos = static_cast<i64>(head.Pos());
    entry.Len = len;
    m_Seg.RecoveryLogIndexList.push_back(entry);
  }

  if (m_Padding && m_Strm->avail_in() == 0) {
    m_Input.AdvanceChunk();
    TRQ_MSG(LOGFS, 150, "Padding inOffset=%u Padding aligned len=%u\n",
            static_cast<u32>(m_Input.ChunkEnd()), static_cast<u32>(m_Input.HeaderOffset()));
    m_ChunkDue = true;
  }
  return kNext;
}

void BlockLogScan::Run() {
  if (!Start()) return;
  Step step = kNext;
  while (step == kNext) {
    if (m_ChunkDue) {
      step = FeedChunk();
      if (step != kNext) break;
    }
    LogHeader head;
    std::vector<Piece> dataPieces;
    step = ReadHeader(head);
    if (step == kNext) step = ReadData(head, dataPieces);
    if (step == kNext) step = CheckLog(head, dataPieces);
    if (step == kNext) step = TakeLog(head);
  }
  if (step == kFailed) return;
  // Verdict: 0 none, 1 valid logs then something else, fbs up to the end.
  m_Verdict = step == kEnd ? (m_L != 0 ? m_Fbs : 0) : (m_L != 0 ? 1 : 0);
  Finish();
}

void BlockLogScan::Finish() {
  m_Req->TaskInputUsedLen = m_Verdict;
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u verdict=%u BlockLen=%u logs=%llu\n", P(m_Req), m_B,
          m_Verdict, static_cast<u32>(m_L),
          static_cast<unsigned long long>(m_Seg.RecoveryLogIndexList.size()));
  if (!m_Pages) return;
  m_Req->ScanOutputLen = static_cast<u32>(m_L);
  UsedInputCheckValue();
}

// The check value of the compressed input that the valid logs used, so that
// appending to this block can go on from it.
void BlockLogScan::UsedInputCheckValue() {
  bool haveUsed = false;
  if (m_Verdict == 1 && m_OutAfterLast == m_L && m_Strm->total_out() == m_L) haveUsed = true;
  if (m_Verdict == m_Fbs && m_Verdict != 0) {
    if (!m_Padding)
      haveUsed = m_UsedInAfterLast < static_cast<u64>(m_Fbs) - 5;
    else
      haveUsed = m_ChunkOffsetInBlock;
  }
  m_Seg.m_LastWriteBlockCRC = kNone;
  if (!haveUsed || m_L == 0 || m_Seg.bStopOptimizeOnError != 0) return;
  RedundancyCheck used(RedundancyCheck::WriteMode(gCfgParams.EndOfBlockCrcNotAdler));
  if (!m_Padding) {
    used.addData(m_Req->TaskInputBuffer + 1, static_cast<u32>(SyncedLength(m_UsedInAfterLast)));
  } else {
    u64 total = 0;
    for (const Piece& p : m_ChunkList) {
      if (total >= m_UsedInAfterLast) break;
      used.addData(p.data, p.len);
      total += p.len;
    }
  }
  m_Seg.m_LastWriteBlockCRC = used.Value();
}

// The inflater takes in a few bytes past the last log's sync marker when
// bytes follow it (it reads the next block header before it stops on it). The
// stream a writer continues ends at that marker (00 00 FF FF), so the check
// value covers the bytes up to it: the last marker ending within the last
// kSyncSlack bytes of what was taken in, else all of it.
u64 BlockLogScan::SyncedLength(u64 used) const {
  constexpr u64 kSyncSlack = 16;
  const u8* s = m_Req->TaskInputBuffer + 1;
  for (u64 end = used; end >= 4 && end + kSyncSlack >= used; --end) {
    if (s[end - 4] == 0 && s[end - 3] == 0 && s[end - 2] == 0xFF && s[end - 1] == 0xFF) return end;
  }
  return used;
}

}  // namespace

// Both scans share this body; `pages` is false for the flat scan.
void FileSegment::ScanLogBlock(FileRequest* req, CompressThrAllocHelper* helper, bool pages) {
  BlockLogScan scan(*this, req, helper, pages);
  scan.Run();
}

void FileSegment::TaskUncompressLogScan(FileRequest* request, CompressThrAllocHelper* helper) {
  ScanLogBlock(request, helper, false);
}

void FileSegment::TaskUncompressLogScanPages(FileRequest* request, CompressThrAllocHelper* helper) {
  if (request->CacheHandle.FirstPage == nullptr) {
    // Without pages there is nowhere to put the stream; the driver only sends
    // this task with a chain, so this is no valid log rather than a crash.
    request->TaskInputUsedLen = 0;
    request->ScanOutputLen = 0;
    m_LastWriteBlockCRC = 0xFFFFFFFF;
    ScanDamage = BlockScanDamage();
    return;
  }
  ScanLogBlock(request, helper, true);
}
