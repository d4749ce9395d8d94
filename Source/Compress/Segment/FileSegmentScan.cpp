// The block log scan of recovery: one unindexed data block inflated log by log,
// each log's header version, length and check value validated, the valid new
// logs listed for the driver and a verdict left for the block. Task 5 inflates
// into the task work buffer; task 6 into the read-cache pages that the driver
// allocated, so that the block needs no second inflate when it is read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Compress/Segment/BlockAllocation.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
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

constexpr u32 kNone = 0xFFFFFFFF;
constexpr int kSyncFlush = 2;  // Z_SYNC_FLUSH
constexpr u32 kPageData = PagePool::Page::kDataBytes;

void* P(const void* p) { return const_cast<void*>(p); }

// The compressed input of one block: the whole stream at once, or chunk by
// chunk in padding mode. Never hands out a byte beyond the block.
class ScanInput {
 public:
  ScanInput(const u8* block, u32 fileBlockSize, u32 bytesRead, bool padding)
      : m_Block(block), m_Fbs(fileBlockSize), m_Padding(padding) {
    // Bytes of the buffer that belong to the block: a short read leaves the
    // rest of the buffer (zero-filled by the block read) inside the block.
    m_Limit = fileBlockSize;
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

  // Padding mode: the next chunk's stream bytes, or false when the block's
  // chunks end (offset past the block, invalid length, or a chunk that would
  // run past the block).
  bool NextChunk(const u8** data, u32* len) {
    if (m_HeaderOffset + PaddingHeader::kSize > m_Limit) return false;
    const u32 chunk = PaddingHeader::ReadLen(m_Block + m_HeaderOffset);
    if (!PaddingHeader::IsValidLen(chunk)) return false;
    const u64 start = m_HeaderOffset + PaddingHeader::kSize;
    if (start + chunk > m_Limit) return false;
    *data = m_Block + start;
    *len = chunk;
    m_ChunkStart = start;
    m_ChunkLen = chunk;
    return true;
  }
  // After a chunk's input ran out: where the next padding header lies.
  void AdvanceChunk() {
    m_HeaderOffset = PaddingHeader::RoundToSector(m_ChunkStart + m_ChunkLen,
                                                  PaddingHeader::kPaddingBlockLength);
  }
  u64 HeaderOffset() const { return m_HeaderOffset; }
  u64 ChunkEnd() const { return m_ChunkStart + m_ChunkLen; }

  // The end-of-block check value of a log that the block's end cuts.
  u32 EndOfBlockCrc() const { return LittleEndian::Get32(m_Block + m_Fbs - 4); }

 private:
  const u8* m_Block;
  u32 m_Fbs;
  bool m_Padding;
  u32 m_Limit = 0;
  u32 m_StreamLen = 0;
  u64 m_HeaderOffset = 1;
  u64 m_ChunkStart = 0;
  u32 m_ChunkLen = 0;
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
  // Copies len bytes in or out of the chain at pos; false when the chain is
  // too short.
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

}  // namespace

// Both scans share this body; `pages` is null for the flat scan.
void FileSegment::ScanLogBlock(FileRequest* req, CompressThrAllocHelper* helper, bool pages) {
  const u32 B = req->TaskInputBlockID;
  const u32 prev = req->TaskInputUsedLen;
  const u32 fbs = file->header.FileBlockSize();
  const bool padding = PaddingHeader::IsPaddingMode(file->header.BlockLength());
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u PrevBlockLen=%u TaskInputBufferLen=%u pages=%d\n", P(req),
          B, prev, req->TaskInputBufferLen, pages ? 1 : 0);
  req->TaskInputUsedLen = 0;
  if (pages) req->ScanOutputLen = 0;
  vb_z_stream* strm = helper != nullptr ? helper->m_pZlibStrmd : nullptr;
  u8* work = helper != nullptr ? helper->m_pWorkBuf1 : nullptr;
  const u32 workSize = helper != nullptr ? helper->m_WorkBufSize : 0;
  if (strm == nullptr || work == nullptr || req->TaskInputBuffer == nullptr || fbs < 8 ||
      fbs > 0x20000) {
    // Nothing can be read from this block: no valid log.
    return;
  }
  ZlibWrapper::vb_inflateReset(strm);
  ScanInput input(req->TaskInputBuffer, fbs, req->TaskInputBufferLen, padding);
  if (!padding) {
    strm->next_in(input.Stream());
    strm->avail_in(input.StreamLen());
  } else {
    strm->next_in(nullptr);
    strm->avail_in(0);
  }

  file->FreeBlockList.Erase(B);
  AllocatedDataBlocksList.FreeAllocatedBlock(B);

  {
    BlockInfoStruct& info = LogList.GetBlock(B);
    if (info.Complete() != 0 && prev == 0) {
      req->TaskInputVersion = static_cast<u8>(info.Version() ^ 1u);
      LastStartBlockID = kNone;
    } else {
      req->TaskInputVersion = static_cast<u8>(info.Version());
      LastStartBlockID = prev != 0 ? B : kNone;
    }
  }
  const int checkMode = RedundancyCheck::ReadMode(gCfgParams.EndOfBlockCrcNotAdler, pages ? 3 : 2);

  PageCursor cursor(pages ? req->CacheHandle.FirstPage : nullptr);
  u64 L = 0;
  bool chunkDue = padding;
  // Verdict: 0 none, 1 valid logs then something else, fbs up to the end.
  u32 verdict = 0;
  bool ended = false;  // reached the end of the stream (verdict by L)
  // For the check value of the used input (task 6).
  u64 usedInAfterLast = 0;
  u64 outAfterLast = 0;
  bool chunkOffsetInBlock = false;
  std::vector<Piece> chunkList;  // whole chunks consumed, padding mode

  auto stopInvalid = [&]() { verdict = L != 0 ? 1 : 0; };

  for (;;) {
    if (chunkDue) {
      const u8* data = nullptr;
      u32 len = 0;
      if (!input.NextChunk(&data, &len)) {
        chunkOffsetInBlock = input.HeaderOffset() < fbs;
        ended = true;
        break;
      }
      chunkList.push_back(Piece{data, len});
      strm->next_in(data);
      strm->avail_in(len);
      chunkDue = false;
    }

    // The header, 16 bytes.
    LogHeader head;
    strm->next_out(head.Bytes());
    strm->avail_out(LogHeader::kSize);
    ZlibWrapper::vb_inflate(strm, kSyncFlush);
    if (strm->avail_out() != 0) {
      if (strm->avail_in() == 0) {
        ended = true;
        if (padding) chunkOffsetInBlock = input.ChunkEnd() < fbs;
        break;
      }
      TRQ_MSG(LOGFS, 150, "req=%p strmd.avail_out=%u BlockLen=%u\n", P(req), strm->avail_out(),
              static_cast<u32>(L));
      stopInvalid();
      break;
    }
    if (head.Version() != req->TaskInputVersion) {
      TRQ_MSG(LOGFS, 150,
              "wrong version: req=%p BlockLen=%u LogHeader.Version=%llu Request->TaskInputVersion=%d\n",
              P(req), static_cast<u32>(L), static_cast<unsigned long long>(head.Version()),
              static_cast<int>(req->TaskInputVersion));
      stopInvalid();
      break;
    }

    u32 len = head.Len();
    // Where this log's bytes land: header at L, data after it.
    std::vector<Piece> dataPieces;
    const u8* flatData = work;
    bool chainFull = false;
    if (len > 0) {
      if (len > workSize) {
        TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(req), static_cast<u32>(L));
        stopInvalid();
        break;
      }
      u32 got = 0;
      if (!pages) {
        strm->next_out(work);
        strm->avail_out(len);
        ZlibWrapper::vb_inflate(strm, kSyncFlush);
        got = len - strm->avail_out();
      } else {
        u64 pos = L + LogHeader::kSize;
        if (pos + len > cursor.Capacity()) {
          chainFull = true;
        } else {
          while (got < len) {
            u32 off = 0;
            PagePool::Page* page = cursor.PageAt(pos, &off);
            const u32 room = std::min<u32>(kPageData - off, len - got);
            strm->next_out(page->data() + off);
            strm->avail_out(room);
            const int rc = ZlibWrapper::vb_inflate(strm, kSyncFlush);
            const u32 n = room - strm->avail_out();
            if (n > 0) dataPieces.push_back(Piece{page->data() + off, n});
            got += n;
            pos += n;
            if (rc != 0 || n < room) break;
          }
        }
      }
      if (chainFull) {
        // More plain bytes than one block can hold: not a log of this block.
        TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(req), static_cast<u32>(L));
        stopInvalid();
        break;
      }
      if (got == 0) {
        ended = true;
        if (padding) chunkOffsetInBlock = input.ChunkEnd() < fbs;
        break;
      }
      if (got < len) {
        TRQ_MSG(LOGFS, 150, "eob crc1: req=%p BlockID=%u BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x\n",
                P(req), B, static_cast<u32>(L), len, head.Crc());
        head.SetLen(got);
        head.SetCrc(input.EndOfBlockCrc());
        len = got;
        if (!pages)
          TRQ_MSG(LOGFS, 150,
                  "eob crc2: req=%p BlockID=%u BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x\n",
                  P(req), B, static_cast<u32>(L), len, head.Crc());
        else
          TRQ_MSG(LOGFS, 150,
                  "eob crc2: req=%p BlockID=%u BlockLen=%u Version=%llu Pos=%lld LogHeaderLen=%u "
                  "LogHeaderCrc=0x%x\n",
                  P(req), B, static_cast<u32>(L), static_cast<unsigned long long>(head.Version()),
                  static_cast<long long>(head.Pos()), len, head.Crc());
      }
    } else if (pages && L + LogHeader::kSize > cursor.Capacity()) {
      TRQ_MSG(LOGFS, 150, "bad log: req=%p BlockLen=%u\n", P(req), static_cast<u32>(L));
      stopInvalid();
      break;
    }

    // The check, over header bytes 0-11 and the data as they lie.
    RedundancyCheck check(checkMode);
    std::vector<Piece> headerPieces;
    if (pages) {
      // The header's copy in the pages (with a shortened Len when cut).
      if (!cursor.Write(L, head.Bytes(), LogHeader::kSize)) {
        stopInvalid();
        break;
      }
      u64 pos = L;
      u32 left = LogHeader::kCheckedBytes;
      while (left > 0) {
        u32 off = 0;
        PagePool::Page* page = cursor.PageAt(pos, &off);
        const u32 n = std::min<u32>(left, kPageData - off);
        check.addData(page->data() + off, n);
        pos += n;
        left -= n;
      }
      for (const Piece& p : dataPieces) check.addData(p.data, p.len);
    } else {
      check.addData(head.Bytes(), LogHeader::kCheckedBytes);
      if (len > 0) check.addData(flatData, len);
    }
    if (!check.Matches(head.Crc())) {
      TRQ_MSG(LOGFS, 150, "bad crc: req=%p BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x crcnum=0x%x\n",
              P(req), static_cast<u32>(L), len, head.Crc(), check.Value());
      stopInvalid();
      break;
    }
    TRQ_MSG(LOGFS, 150, "OK crc: req=%p BlockLen=%u LogHeaderLen=%u LogHeaderCrc=0x%x crcnum=0x%x\n",
            P(req), static_cast<u32>(L), len, head.Crc(), check.Value());

    if (L == 0 && prev == 0) {
      // First valid log of a block used afresh: its old content is given up.
      file->ResetBlockCaller = 3;
      const bool empty = LogList.IsBlockEmpty(B);
      const u32 logCount = LogList.GetBlockLogCount(B);
      BlockInfoStruct& info = LogList.GetBlock(B);
      if (BlockAllocation::ResetBlockRecord(B, info, empty, logCount, file->ResetBlockCaller) == 0) {
        gSysLog.LogMsg(LOGFS, LOG_ERROR, pages ? 1341 : 1340, "ResetBlock failed.\n");
        req->PrintInfo(LOGFS, LOG_ERROR, "\t");
        bStopOptimizeOnError = 1;
        req->TaskInputUsedLen = 0;
        if (pages) req->ScanOutputLen = 0;
        m_LastWriteBlockCRC = kNone;
        return;
      }
      info.SetVersion(req->TaskInputVersion);
    }

    L += static_cast<u64>(len) + LogHeader::kSize;
    usedInAfterLast = strm->total_in();
    outAfterLast = strm->total_out();
    if (prev >= L) {
      TRQ_MSG(LOGFS, 150, "old log: req=%p BlockLen=%u PrevBlockLen=%u Pos=%lld Len=%u BlockID=%u\n",
              P(req), static_cast<u32>(L), prev, static_cast<long long>(head.Pos()), len, B);
    } else {
      if (LastIndexRewriteMaxBlockID < B + 1) LastIndexRewriteMaxBlockID = B + 1;
      LogIndexStruct entry;
      entry.Pos = static_cast<i64>(head.Pos());
      entry.Len = len;
      RecoveryLogIndexList.push_back(entry);
    }

    if (padding && strm->avail_in() == 0) {
      input.AdvanceChunk();
      TRQ_MSG(LOGFS, 150, "Padding inOffset=%u Padding aligned len=%u\n",
              static_cast<u32>(input.ChunkEnd()), static_cast<u32>(input.HeaderOffset()));
      chunkDue = true;
    }
  }
  if (ended) verdict = L != 0 ? fbs : 0;
  req->TaskInputUsedLen = verdict;
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u verdict=%u BlockLen=%u logs=%lu\n", P(req), B, verdict,
          static_cast<u32>(L), static_cast<unsigned long>(RecoveryLogIndexList.size()));
  if (!pages) return;

  req->ScanOutputLen = static_cast<u32>(L);
  // The check value of the compressed input that the valid logs used, so that
  // appending to this block can go on from it.
  bool haveUsed = false;
  if (verdict == 1 && outAfterLast == L && strm->total_out() == L) haveUsed = true;
  if (verdict == fbs && verdict != 0) {
    if (!padding)
      haveUsed = usedInAfterLast < static_cast<u64>(fbs) - 5;
    else
      haveUsed = chunkOffsetInBlock;
  }
  m_LastWriteBlockCRC = kNone;
  if (haveUsed && L != 0 && bStopOptimizeOnError == 0) {
    RedundancyCheck used(RedundancyCheck::WriteMode(gCfgParams.EndOfBlockCrcNotAdler));
    if (!padding) {
      used.addData(req->TaskInputBuffer + 1, static_cast<u32>(usedInAfterLast));
    } else {
      u64 total = 0;
      for (const Piece& p : chunkList) {
        if (total >= usedInAfterLast) break;
        used.addData(p.data, p.len);
        total += p.len;
      }
    }
    m_LastWriteBlockCRC = used.Value();
  }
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
    return;
  }
  ScanLogBlock(request, helper, true);
}
