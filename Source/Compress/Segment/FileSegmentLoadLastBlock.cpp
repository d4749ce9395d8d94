// The reload of the last write block: the request state machine that rebuilds
// a lost write context's deflate state (operation 10), and its two tasks,
// which re-deflate the block's logs from storage (7) or from the read cache
// (8) and check that this reproduces the stored bytes.
#include <cstring>
#include <list>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"
#include "ZLibWrapper/Detect.h"
#include "ZLibWrapper/ZlibWrapper.h"

namespace {

// A task reports failure by storing this in TaskInputUsedLen, and LoadLastBlockTaskDone tests for
// this one value. Success has no single value: a padded block reloaded by task 7 leaves 0 there,
// so the field must not be read as a length.
constexpr u32 kFailed = 0xFFFFFFFF;
// 131072 bytes: both the size of the buffer a block is read into and the cap on how many of its
// bytes task 7 will look at.
constexpr u32 kReadBufferSize = 0x20000;
// A file whose header gives this as its BlockLength uses the padded layout, where each compressed
// piece has a 4-byte header and the next header starts on a multiple of this unit.
constexpr u32 kPaddingUnit = 512;
constexpr u8 kThirdBlockType = 3;

// False for the two stream kinds that are left out of the inflate-back check. ResetStreams and
// both reloads ask this same question, so a stream that was not reset is not used for checking
// either.
bool CheckStreamKind(const vb_z_stream& s) {
  return s.kind() != ZLIB_IMPLEM_OCT_ALT && s.kind() != ZLIB_IMPLEM_ZLIB_ALT;
}

// Resets the write context's streams where they were initialised.
void ResetStreams(WriteContext* wc) {
  // Deflate output depends on the history in the stream, so a reload reproduces the stored bytes
  // only from a freshly reset stream. The checking inflater has to restart together with it, since
  // it decodes that same output from the beginning.
  if (wc->DeflateReady != 0) ZlibWrapper::vb_deflateReset(&wc->strm);
  if (wc->InflateReady != 0 && CheckStreamKind(wc->strmd)) ZlibWrapper::vb_inflateReset(&wc->strmd);
}

// A padding position: up to 512 becomes 512, above that the next multiple.
u32 AlignPadding(u64 pos) {
  // For example 1 and 512 both give 512, while 513 gives (513 + 511) / 512 = 2 units, that is
  // 1024. The sum is formed in 64 bits so that it cannot wrap before the division.
  if (pos <= kPaddingUnit) return kPaddingUnit;
  return static_cast<u32>((pos + kPaddingUnit - 1) / kPaddingUnit * kPaddingUnit);
}

// True when the detection decides the compression type of the next log anew.
bool DetectionDecides(const CompressThrAllocHelper* helper) {
  // Modes 1 and 3 depend on the type now set in the helper, which DecideType overwrites. In mode
  // 1, once a log has moved the type away from 3, the following logs keep the new type without
  // another decision.
  if (gCfgParams.DetectionEnabled == 0) return false;
  const int mode = gCfgParams.DetectionMode;
  const int current = helper->m_CompressType;
  return mode == 2 || (mode == 1 && current == 3) || (mode == 3 && current == 2);
}

// The detection's choice of compression type for one log (header and data).
void DecideType(CompressThrAllocHelper* helper, const u8* log, u32 len) {
  if (!DetectionDecides(helper)) return;
  helper->m_CompressType = helper->m_PreDecide.decide(log, len);
  // This second detection has the last word: when it matches, type 4 replaces whatever the
  // pre-decision chose.
  Detect detect;
  if (detect.cbc_detect_type(log, len)) helper->m_CompressType = 4;
}

// The previous result is passed back in as the start value, so calling this once for each log's
// output, in order, covers the outputs as one continuous run of bytes.
u32 ContinueCheck(u32 check, const u8* data, u32 len) {
  return gCfgParams.EndOfBlockCrcNotAdler > 0 ? ZlibWrapper::vb_oct_crc32(check, data, len)
                                              : ZlibWrapper::vb_adler32(check, data, len);
}

// Task 7: the stored block inflated log by log and each log deflated again.
class StoredBlockReload {
 public:
  // Dereferences the segment's write context and caps the length at the read buffer's size, so
  // TaskLoadLastBlock has to rule out a missing context before it constructs this.
  StoredBlockReload(FileSegment& seg, FileRequest* req, CompressThrAllocHelper* helper)
      : m_Seg(seg),
        m_Req(req),
        m_Helper(helper),
        m_Wc(*seg.LogWriteContext),
        m_In(helper->m_pZlibStrmd),
        m_Fbs(seg.file->header.FileBlockSize()),
        m_Padding(seg.file->header.BlockLength() == kPaddingUnit),
        m_ReadLen(req->TaskInputBufferLen < kReadBufferSize ? req->TaskInputBufferLen
                                                            : kReadBufferSize) {}

  void Run();

 private:
  bool TakePaddingHeader();
  bool InflateHeader(u8* head);
  bool InflateData(const LogHeader& head, u8* log);
  bool Deflate(u8* log, u32 len, u64* prevOut);
  bool CheckNewOutput(u64 prevOut, u32 len);
  bool ComparePiece(u64 prevOut);
  bool Fail() { return false; }
  void Verdict(bool failed);

  FileSegment& m_Seg;
  FileRequest* m_Req;
  CompressThrAllocHelper* m_Helper;
  WriteContext& m_Wc;
  vb_z_stream* m_In;
  u32 m_Fbs;
  bool m_Padding;
  u32 m_ReadLen;  // bytes of the block read from storage
  u32 m_InputBlockLen = 0;
  // Counts uncompressed bytes, headers included, because the block length it is compared with is
  // also a sum of whole logs before compression.
  u64 m_Processed = 0;
  // Place in the stored block. It starts at 1 because byte 0 holds the block type.
  u32 m_InOffset = 1;
  // Stored bytes of the current padding piece not yet matched by new output. It is signed: output
  // larger than the piece drives it below zero, where it no longer equals 0 and Verdict reports
  // the mismatch.
  i64 m_PieceLeft = 0;
};

// Each round inflates one log's header, then its data, and deflates the log again into the
// segment's own write context. That leaves the context's stream as it was after the last stored
// log, so writing can continue the block. The outcome goes into TaskInputUsedLen through Verdict.
void StoredBlockReload::Run() {
  ZlibWrapper::vb_inflateReset(m_In);
  m_Req->TaskInputUsedLen = 0;
  m_Wc.WriteBlockPos = 1;
  z_stream* out = m_Wc.strm.zstrm();
  // The output of all logs is gathered here without a break, which is why total_out before a log
  // can serve as the offset of that log's output. This relies on total_out starting at 0, hence
  // the reset in LoadLastWriteBlock.
  out->next_out = m_Helper->m_pWorkBuf1;
  out->avail_out = m_Fbs - 5;
  z_stream* in = m_In->zstrm();
  in->next_in = m_Req->TaskInputBuffer + 1;
  // A length of 0 would wrap in the subtraction; LoadLastBlockRead turns an empty transfer away
  // before it starts the task. In a padded block the first TakePaddingHeader replaces these input
  // settings with those of its piece.
  in->avail_in = m_Req->TaskInputBufferLen < m_Fbs ? m_Req->TaskInputBufferLen - 1 : m_Fbs - 5;
  if (in->avail_in > m_ReadLen - 1) in->avail_in = m_ReadLen - 1;
  m_InputBlockLen = m_Seg.LogList.GetBlock(m_Req->TaskInputBlockID).BlockLength();
  u8* log = m_Helper->m_pWorkBuf2;
  bool ok = true;
  while (ok && m_Processed < m_InputBlockLen) {
    // A new header is due only when the new output has used up exactly the length the current one
    // announced, which is also the case at the start.
    if (m_Padding && m_PieceLeft == 0) ok = TakePaddingHeader();
    if (ok) ok = InflateHeader(log);
    // Parsed even after a failed step, but then unused, since the steps behind it test ok first.
    // The data is inflated directly behind the header in the same buffer, so detection and deflate
    // see the log as one contiguous piece.
    const LogHeader head = LogHeader::FromBytes(log);
    if (ok && head.Len() > 0) ok = InflateData(head, log);
    const u32 len = LogHeader::kSize + head.Len();
    u64 prevOut = 0;
    if (ok) {
      DecideType(m_Helper, log, len);
      ok = Deflate(log, len, &prevOut);
    }
    if (ok) ok = CheckNewOutput(prevOut, len);
    if (!ok) break;
    const u32 added = static_cast<u32>(m_Wc.strm.total_out() - prevOut);
    m_PieceLeft -= added;
    m_Wc.WriteBlockPos += added;
    if (m_Padding && m_PieceLeft == 0) ok = ComparePiece(prevOut);
    m_Processed += len;
  }
  Verdict(!ok);
}

// The padding header in front of the next piece. Taken only where its 4 bytes
// lie within the bytes read, and the inflater is given at most the read bytes
// behind it: a length reaching past them fails the reload.
bool StoredBlockReload::TakePaddingHeader() {
  const u8* at = m_Req->TaskInputBuffer + m_InOffset;
  if (static_cast<u64>(m_InOffset) + 4 > m_ReadLen || m_InOffset > m_Fbs) {
    TRQ_DETAIL(LOGFS, 100, "LLB padding header beyond the block read inOffset=%u\n", m_InOffset);
    return Fail();
  }
  // A 20-bit length, low byte first, with its top 4 bits in the low half of the third byte: 0x34
  // 0x12 0x01 gives 0x11234 = 70196. The field can hold up to 1048575, far more than the read
  // buffer, so it is tested before use.
  const u32 len = at[0] | (at[1] << 8) | ((at[2] & 0x0F) << 16);
  TRQ_DETAIL(LOGFS, 150, "LLB padding header inOffset=%u len=%u%s\n", m_InOffset, len,
             len > kReadBufferSize ? " (implausible)" : "");
  m_InOffset += 4;
  // The header takes room in the block although it is not written to the output buffer, so both
  // the write position and the deflater's remaining room must account for it.
  m_Wc.WriteBlockPos += 4;
  m_Wc.strm.zstrm()->avail_out -= 4;
  if (static_cast<u64>(m_InOffset) + len > m_ReadLen) {
    TRQ_DETAIL(LOGFS, 100, "LLB padding piece beyond the block read inOffset=%u len=%u\n",
               m_InOffset, len);
    return Fail();
  }
  z_stream* in = m_In->zstrm();
  in->next_in = m_Req->TaskInputBuffer + m_InOffset;
  in->avail_in = len;
  m_PieceLeft = len;
  return true;
}

// Succeeds only when all header bytes came out. A return code other than Z_OK is tolerated if the
// header is whole and its own check value fits; a short header with Z_OK fails without a log line.
bool StoredBlockReload::InflateHeader(u8* head) {
  z_stream* in = m_In->zstrm();
  in->next_out = head;
  in->avail_out = LogHeader::kSize;
  const int rc = ZlibWrapper::vb_inflate(m_In, Z_SYNC_FLUSH);
  const bool whole = in->avail_out == 0;
  if (rc != Z_OK && !whole) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB i1(%d)\n", rc);
    return Fail();
  }
  if (rc != Z_OK) {
    // The stream ended right behind the header: its check covers it alone.
    const CheckValueRule rule = CheckValueRule::FromConfig();
    const CheckValueRule::Piece piece{head, LogHeader::kCheckedBytes};
    const LogHeader h = LogHeader::FromBytes(head);
    if (!rule.Accepts(h.Crc(), {&piece, 1})) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB Header bad crc: LogHeaderCrc=%u crcnum=%u\n", h.Crc(),
                     rule.Compute({&piece, 1}));
      return Fail();
    }
  }
  return whole;
}

bool StoredBlockReload::InflateData(const LogHeader& head, u8* log) {
  const u32 len = head.Len();
  // The length comes from storage and becomes the inflater's output room below, so it must first
  // be held to what the work buffer has left behind the header.
  if (len > m_Helper->m_WorkBufSize - LogHeader::kSize) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB LogDataLen = %u\n", len);
    return Fail();
  }
  z_stream* in = m_In->zstrm();
  in->next_out = log + LogHeader::kSize;
  in->avail_out = len;
  const int rc = ZlibWrapper::vb_inflate(m_In, Z_SYNC_FLUSH);
  // Same rule as for the header: bytes missing together with an error code fail at once, while a
  // complete log with an error code is accepted if its check value over header and data agrees.
  const bool whole = in->avail_out == 0;
  if (rc != Z_OK && !whole) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "LLB i2 - InputBlockLen=%u OutBlockLen=%lu DataLen=%u rc=%u\n", m_InputBlockLen,
                   static_cast<unsigned long>(m_Processed + LogHeader::kSize), len,
                   static_cast<u32>(rc));
    return Fail();
  }
  if (rc != Z_OK) {
    // The stream ended with this log: the log's own check value decides.
    const auto pieces = CheckValueRule::LogPieces(log, log + LogHeader::kSize, len);
    const CheckValueRule rule = CheckValueRule::FromConfig();
    if (!rule.Accepts(head.Crc(), pieces)) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                     "LLB Data bad crc: LogHeaderLen=%u LogHeaderCrc=%u crcnum=%u\n", len,
                     head.Crc(), rule.Compute(pieces));
      return Fail();
    }
  }
  return whole;
}

// Deflates one log and hands back in prevOut where its output begins. The sync flush pushes out
// everything belonging to this log, so its bytes can be counted, inflated and compared before the
// next log is added.
bool StoredBlockReload::Deflate(u8* log, u32 len, u64* prevOut) {
  z_stream* out = m_Wc.strm.zstrm();
  *prevOut = out->total_out;
  out->next_in = log;
  out->avail_in = len;
  const int rc =
      ZlibWrapper::vb_deflate(&m_Wc.strm, Z_SYNC_FLUSH, static_cast<u32>(m_Helper->m_CompressType));
  if (rc != Z_OK) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB d1(%d)\n", rc);
    return Fail();
  }
  // The callers subtract the two totals, and a smaller new total would wrap to a huge length.
  if (out->total_out < *prevOut) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB Data missmatch strm.total_out()=%u < PrevTotalOut=%u\n",
                   static_cast<u32>(out->total_out), static_cast<u32>(*prevOut));
    return Fail();
  }
  // Input left over means the output room ran out: the logs now need more space than the block
  // offers, so this cannot be the stored stream.
  if (out->avail_in != 0) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "LLB output smaller than expected \n");
    return Fail();
  }
  return true;
}

// The new output must inflate back to the whole log.
bool StoredBlockReload::CheckNewOutput(u64 prevOut, u32 len) {
  // Without a usable checking stream the step passes, and the comparison with the stored bytes is
  // left to decide.
  if (m_Wc.InflateReady == 0 || !CheckStreamKind(m_Wc.strmd)) return true;
  z_stream* check = m_Wc.strmd.zstrm();
  check->next_in = m_Helper->m_pWorkBuf1 + prevOut;
  check->avail_in = static_cast<uInt>(m_Wc.strm.total_out() - prevOut);
  check->next_out = m_Helper->m_pWorkBuf3;
  // Room for exactly one log. Anything still free after the inflate means that the output decoded
  // to fewer bytes than the log has, which fails the reload at the end of this method.
  check->avail_out = len;
  const int rc = ZlibWrapper::vb_inflate(&m_Wc.strmd, Z_SYNC_FLUSH);
  if (rc != Z_OK) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB i3(%d)\n", rc);
    return Fail();
  }
  return check->avail_out == 0;
}

// A complete piece: its stored bytes must be the new ones; the next header
// follows at the padding position behind them.
bool StoredBlockReload::ComparePiece(u64 prevOut) {
  // The piece's header sits in the 4 bytes before its data, since TakePaddingHeader moved the
  // offset past it.
  const u8* at = m_Req->TaskInputBuffer + m_InOffset - 4;
  const u32 len = at[0] | (at[1] << 8) | ((at[2] & 0x0F) << 16);
  if (std::memcmp(m_Req->TaskInputBuffer + m_InOffset, m_Helper->m_pWorkBuf1 + prevOut, len) != 0) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "Compress output for LastWriteBlock not equal to the source\n");
    return Fail();
  }
  // With the first header at 1 and its data at 5, a piece of 300 bytes ends at 305 and the next
  // header is at 512. Data at 516 with 600 bytes ends at 1116, so the header after it is at 1536.
  m_InOffset = AlignPadding(static_cast<u64>(m_InOffset) + len);
  // Up to here the position counted the exact bytes; now it skips the fill, so that a later write
  // starts at the next header's place.
  m_Wc.WriteBlockPos = m_InOffset;
  return true;
}

// For a padded block the pieces have been compared on the way, so only a piece left unfinished or
// overrun can still fail it. Otherwise the whole output is compared here in one go, and the write
// position becomes the result.
void StoredBlockReload::Verdict(bool failed) {
  if (failed) m_Req->TaskInputUsedLen = kFailed;
  if (m_Padding) {
    if (m_PieceLeft != 0) {
      m_Req->TaskInputUsedLen = kFailed;
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                     "Compressed size did not fit the one specified in the padding header\n");
    }
    return;
  }
  if (failed) return;
  const u64 total = m_Wc.strm.total_out();
  // The stored stream starts behind the type byte, so 1000 bytes of output need at least 1001
  // bytes read. The length test comes first to keep the comparison within those bytes.
  if (total + 1 <= m_ReadLen &&
      std::memcmp(m_Helper->m_pWorkBuf1, m_Req->TaskInputBuffer + 1, total) == 0) {
    m_Req->TaskInputUsedLen = m_Wc.WriteBlockPos;
    return;
  }
  m_Req->TaskInputUsedLen = kFailed;
  gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                 "Compress output for LastWriteBlock not equal to the source\n");
}

// Task 8: the logs taken from the cached pages, deflated again, the check
// value of the new bytes compared with the one the scan left.
class CachedBlockReload {
 public:
  // The pages come from the request's CacheHandle, filled in by StartLoadLastBlock. They stay
  // locked until LoadLastBlockTaskDone unlocks the block, which is what lets this class work with
  // plain pointers into them.
  CachedBlockReload(FileSegment& seg, FileRequest* req, CompressThrAllocHelper* helper)
      : m_Seg(seg),
        m_Req(req),
        m_Helper(helper),
        m_Wc(*seg.LogWriteContext),
        m_Padding(seg.file->header.BlockLength() == kPaddingUnit),
        m_Page(static_cast<PagePool::Page*>(req->CacheHandle.FirstPage)) {}

  void Run();

 private:
  bool NextLog();
  bool TakeHeader(LogHeader* head);
  bool TakeData(u32 len);
  bool AddPiece(const u8* data, u32 len);
  bool Deflate();
  bool PrintAndFail();

  static constexpr u32 kPageBytes = PagePool::Page::kDataBytes;

  FileSegment& m_Seg;
  FileRequest* m_Req;
  CompressThrAllocHelper* m_Helper;
  WriteContext& m_Wc;
  bool m_Padding;
  PagePool::Page* m_Page;
  // Next byte to take from m_Page. It may equal kPageBytes when a log ended exactly at the page's
  // end; the next header then counts as split, with 0 bytes on this page and all 16 on the next.
  u32 m_Offset = 0;
  u32 m_InputBlockLen = 0;
  // Uncompressed bytes of the block not yet taken. Both a header and its announced data are tested
  // against it before they are read.
  u32 m_Remaining = 0;
  u32 m_AlignedPos = 1;
  u32 m_Check = CheckValueRule::kStart;
  // The pieces of the current log, emptied for each log. The entries point into the locked pages
  // and own nothing.
  ZLibBufferStruct m_List{};
  // Used just to parse a header that crosses a page boundary; the deflater is given the two
  // original parts in the pages.
  u8 m_SplitHeader[LogHeader::kSize] = {};
};

// There are no stored bytes to compare with here, so the proof is indirect: the check value over
// the newly deflated bytes must equal m_LastWriteBlockCRC. A missing first page is acceptable only
// for a block of length 0.
void CachedBlockReload::Run() {
  m_Req->TaskInputUsedLen = 0;
  m_InputBlockLen = m_Seg.LogList.GetBlock(m_Req->TaskInputBlockID).BlockLength();
  m_Remaining = m_InputBlockLen;
  bool ok = m_Page != nullptr || m_Remaining == 0;
  while (ok && m_Remaining != 0) ok = NextLog();
  if (!ok) {
    m_Req->TaskInputUsedLen = kFailed;
    return;
  }
  if (m_Check == m_Seg.m_LastWriteBlockCRC) {
    m_Req->TaskInputUsedLen = m_Wc.WriteBlockPos;
    return;
  }
  m_Req->TaskInputUsedLen = kFailed;
  gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                 "Compress output for LastWriteBlock not equal to the source \n");
}

bool CachedBlockReload::PrintAndFail() {
  m_Req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  return false;
}

bool CachedBlockReload::AddPiece(const u8* data, u32 len) {
  if (m_List.count == ZLibBufferStruct::kMaxBuffers) {
    // A log spread over more pieces than the list holds is not reloaded.
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "TaskLoadLastBlockFromCache: log needs more than %u pieces / BlockID(%u)\n",
                   ZLibBufferStruct::kMaxBuffers, m_Req->TaskInputBlockID);
    return false;
  }
  m_List.data[m_List.count] = data;
  m_List.length[m_List.count] = len;
  ++m_List.count;
  return true;
}

// The 16 header bytes at the current place, copied together when a page
// boundary splits them. Only the pages the chain has are walked.
bool CachedBlockReload::TakeHeader(LogHeader* head) {
  if (m_Remaining < LogHeader::kSize) {
    gSysLog.LogMsg(
        LOGFS, LOG_ERROR, 1333,
        "TaskLoadLastBlockFromCache: Failed to retrieve Log header --> inputBlockLen(%d) / "
        "BlockID(%u)\n",
        static_cast<int>(m_InputBlockLen), m_Req->TaskInputBlockID);
    return PrintAndFail();
  }
  if (kPageBytes - m_Offset >= LogHeader::kSize) {
    *head = LogHeader::FromBytes(m_Page->data() + m_Offset);
    if (!AddPiece(m_Page->data() + m_Offset, LogHeader::kSize)) return false;
    m_Offset += LogHeader::kSize;
  } else {
    // With 10 bytes left on the page, l1 is 10 and l2 is 6, and the log's data then starts at
    // offset 6 of the next page.
    const u32 l1 = kPageBytes - m_Offset;
    const u32 l2 = LogHeader::kSize - l1;
    PagePool::Page* next = m_Page->next();
    if (next == nullptr) {
      TRQ_DETAIL(LOGFS, 100, "LLB cached chain ends inside a log header\n");
      return false;
    }
    std::memcpy(m_SplitHeader, m_Page->data() + m_Offset, l1);
    std::memcpy(m_SplitHeader + l1, next->data(), l2);
    *head = LogHeader::FromBytes(m_SplitHeader);
    if (!AddPiece(m_Page->data() + m_Offset, l1) || !AddPiece(next->data(), l2)) return false;
    m_Page = next;
    m_Offset = l2;
  }
  m_Remaining -= LogHeader::kSize;
  return true;
}

// Walks the page chain and lists one piece for each page touched. The announced length is held
// against the rest of the block first, so a bad header cannot lead the walk past the block's logs.
bool CachedBlockReload::TakeData(u32 len) {
  if (m_Remaining < len) {
    gSysLog.LogMsg(
        LOGFS, LOG_ERROR, 1334,
        "TaskLoadLastBlockFromCache: Failed to retrieve Log data --> inputBlockLen(%d) / "
        "LogHeader->Len(%d) / BlockID(%u)\n",
        static_cast<int>(m_InputBlockLen), static_cast<int>(len), m_Req->TaskInputBlockID);
    return PrintAndFail();
  }
  i64 left = len;
  // The comparison is strict on purpose: data ending exactly at the page's end is taken by the
  // last piece below, so the chain needs no further page for it.
  while (left > static_cast<i64>(kPageBytes - m_Offset)) {
    const u32 piece = kPageBytes - m_Offset;
    if (!AddPiece(m_Page->data() + m_Offset, piece)) return false;
    left -= piece;
    m_Remaining -= piece;
    m_Page = m_Page->next();
    m_Offset = 0;
    if (m_Page == nullptr) {
      TRQ_DETAIL(LOGFS, 100, "LLB cached chain ends inside a log's data\n");
      return false;
    }
  }
  if (left < 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1335, "tmpLogLen(%d) < 0 / Line %d\n", static_cast<int>(left),
                   1580);
    return PrintAndFail();
  }
  if (!AddPiece(m_Page->data() + m_Offset, static_cast<u32>(left))) return false;
  m_Offset += static_cast<u32>(left);
  m_Remaining -= static_cast<u32>(left);
  return true;
}

// The header has to be taken first because it alone tells how much data follows; a log of length 0
// consists of its header. One call consumes one whole log or fails.
bool CachedBlockReload::NextLog() {
  m_List.count = 0;
  LogHeader head;
  if (!TakeHeader(&head)) return false;
  if (head.Len() > 0 && !TakeData(head.Len())) return false;
  // The detection sees the log's bytes in one piece (gathered into the check
  // buffer); the deflate below uses type 0 whatever it decides.
  const u32 len = LogHeader::kSize + head.Len();
  // A log too large for the check buffer skips the detection and leaves the type as it was, but it
  // is still deflated.
  if (DetectionDecides(m_Helper) && len <= m_Helper->m_WorkBufSize) {
    u32 at = 0;
    for (u32 i = 0; i < m_List.count; ++i) {
      std::memcpy(m_Helper->m_pWorkBuf3 + at, m_List.data[i], m_List.length[i]);
      at += m_List.length[i];
    }
    DecideType(m_Helper, m_Helper->m_pWorkBuf3, len);
  }
  return Deflate();
}

// Deflates the listed pieces as one log. Unlike in task 7, each log's output starts again at the
// front of the work buffer, because the running check value and the position are all that is
// needed of the earlier output.
bool CachedBlockReload::Deflate() {
  z_stream* out = m_Wc.strm.zstrm();
  const u32 room = m_Helper->m_WorkBufSize;
  // next_in carries the address of the piece list, not of data. This works only together with
  // vb_deflate_in_as_buffers below; an ordinary deflate call would compress the list structure
  // itself.
  out->next_in = reinterpret_cast<Bytef*>(&m_List);
  out->next_out = m_Helper->m_pWorkBuf1;
  out->avail_out = room;
  const int rc = ZlibWrapper::vb_deflate_in_as_buffers(&m_Wc.strm, Z_SYNC_FLUSH, 1);
  if (rc != Z_OK) {
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB dd1(%d)\n", rc);
    return false;
  }
  if (out->avail_in != 0) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "LLB output smaller than expected \n");
    return false;
  }
  const u32 added = room - out->avail_out;
  // The checking stream must see the output of each log in turn, since later output refers back to
  // earlier data. Here an inflate error is what fails the reload.
  if (m_Wc.InflateReady != 0 && CheckStreamKind(m_Wc.strmd)) {
    z_stream* check = m_Wc.strmd.zstrm();
    check->next_in = m_Helper->m_pWorkBuf1;
    check->avail_in = added;
    check->next_out = m_Helper->m_pWorkBuf2;
    check->avail_out = m_Helper->m_WorkBufSize;
    const int irc = ZlibWrapper::vb_inflate(&m_Wc.strmd, Z_SYNC_FLUSH);
    if (irc != Z_OK) {
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "LLB ii3(%d)\n", irc);
      return false;
    }
  }
  if (m_Padding) {
    // Follows the same layout as task 7: from 1, an output of 300 bytes gives 1 + 4 + 300 = 305,
    // rounded to 512; a further 600 bytes give 512 + 4 + 600 = 1116, rounded to 1536.
    m_AlignedPos = AlignPadding(static_cast<u64>(m_AlignedPos) + 4 + added);
    m_Wc.WriteBlockPos = m_AlignedPos;
  } else {
    // The added 1 stands for the block type byte in front of the stream.
    m_Wc.WriteBlockPos = static_cast<u32>(out->total_out + 1);
  }
  // Covers deflated bytes alone; neither the padding headers nor the fill between pieces enter the
  // check value.
  m_Check = ContinueCheck(m_Check, m_Helper->m_pWorkBuf1, added);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting a reload and its state machine

int FileSegment::LoadLastWriteBlock(FileRequest* request) {
  TRQ_MSG(LOGFS, 100, "req=%p segment=%p LastWriteBlockID=%u active=%u\n", P(request), P(this),
          LastWriteBlockID, LoadLastWriteBlockActive);
  // One reload serves all who ask while it runs. A return of 1 means that the request is parked
  // and will be proceeded later; 0 means that there is nothing to reload.
  if (LoadLastWriteBlockActive == 1) {
    LoadLastWriteBlockPendingList.push_back(request);
    return 1;
  }
  if (LastWriteBlockID == kNone) {
    LastWriteBlockLoaded = 1;
    return 0;
  }
  if (NotIndexedFreeBlockList.Contains(LastWriteBlockID) ||
      file->FreeBlockList.Contains(LastWriteBlockID)) {
    // A free block holds nothing to continue.
    LastWriteBlockLoaded = 1;
    LastWriteBlockID = kNone;
    return 0;
  }
  // The state machine runs on a duplicate, so the caller's request can wait untouched in the
  // pending list. EndLoadLastWriteBlock releases the duplicate.
  FileRequest* reload = request->Duplicate();
  reload->Operation = OP_LoadLastWriteBlock;
  LoadBlockFileState = LBFS_None;
  LoadLastWriteBlockActive = 1;
  LoadLastWriteBlockFailed = 0;
  AllocWriteContext();
  // The context may carry streams used before, and the reload has to begin as the block itself
  // began, with empty history.
  ResetStreams(LogWriteContext);
  LogWriteContext->WriteBlockPos = 0;
  LogWriteContext->WriteBlockID = LastWriteBlockID;
  // Must come before the first step: a step that fails at once ends the reload within this same
  // call and moves the pending list on. A request added afterwards would be left waiting.
  LoadLastWriteBlockPendingList.push_back(request);
  if (::trq::GroupTraceLevel(LOGFS) > 254) {
    ActionTracker::Params params;
    params.line = __LINE__;
    params.function = "LoadLastWriteBlock";
    gActionTracker.spawn(params.multiArgStart(reload->ActionId, reload, "LoadLastBlock"));
  }
  ProceedLoadLastWriteBlock(reload);
  ++gCounters.LastWriteBlockReloads;
  return 1;
}

// Re-entries that arrive while a step runs (the block read's completion, the
// re-dispatch after a task) wait with a reference and run after it; the
// requests that waited for the reload are proceeded last, once no segment
// member is touched any more.
int FileSegment::ProceedLoadLastWriteBlock(FileRequest* request) {
  if (LoadLastStepRunning) {
    // Keeps the request alive while it is queued; the matching Release follows its step in the
    // loop below.
    request->AddRef();
    LoadLastReentries.push_back(request);
    return 1;
  }
  LoadLastStepRunning = true;
  int rc = StepLoadLastWriteBlock(request);
  while (!LoadLastReentries.empty()) {
    FileRequest* next = LoadLastReentries.front();
    LoadLastReentries.pop_front();
    rc = StepLoadLastWriteBlock(next);
    next->Release();
  }
  // Cleared before the waiting requests are proceeded, because one of them may start another
  // reload and must not find a step still marked as running.
  LoadLastStepRunning = false;
  std::list<FileRequest*> resume;
  // The list is moved into a local and the file pointer copied, so the loop needs nothing from
  // this segment while the requests run.
  resume.swap(LoadLastResumeList);
  CompressFile* owner = file;
  for (FileRequest* waiting : resume) rc = owner->ProceedOperation(waiting);
  return rc;
}

// Runs one step and returns early while a read or a task is under way. The route is LBFS_None,
// then LBFS_ReadBlock and LBFS_CompressTask, or directly LBFS_CompressTask on a cache hit. Any
// failure, and the finished task, fall through to EndLoadLastWriteBlock.
int FileSegment::StepLoadLastWriteBlock(FileRequest* request) {
  TRQ_MSG(LOGFS, 150, "req=%p state=%u LastWriteBlockID=%u\n", P(request),
          static_cast<u32>(LoadBlockFileState), LastWriteBlockID);
  int rc = 0;
  bool failed = false;
  switch (LoadBlockFileState) {
    case LBFS_None:
      if (StartLoadLastBlock(request, &rc)) return rc;
      failed = true;
      break;
    case LBFS_ReadBlock:
      if (LoadLastBlockRead(request, &rc)) return rc;
      failed = true;
      break;
    case LBFS_CompressTask:
      LoadLastBlockTaskDone(request);
      break;
  }
  if (failed) LoadLastWriteBlockFailed = 1;
  EndLoadLastWriteBlock(request);
  return rc;
}

// The first step: the block from the read cache (task 8) when its check value
// is known and the cache still holds it, else read from storage. False on a
// failure.
bool FileSegment::StartLoadLastBlock(FileRequest* request, int* rc) {
  // Set before the read is issued, so that its completion finds the right step however soon it
  // arrives. The cache path changes it again before it sends the task.
  LoadBlockFileState = LBFS_ReadBlock;
  if (request->TaskInputBuffer != nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1313, "Request->TaskInputBuffer != NULL.\n");
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return false;
  }
  // Block numbers run from 0 to BlockCount - 1: with 5 blocks, 4 is accepted and 5 is refused.
  if (LastWriteBlockID + 1 > file->BlockCount) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1314, "Out of file. LastWriteBlockID=%u m_BlockCount=%u\n",
                   LastWriteBlockID, file->BlockCount);
    request->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return false;
  }
  if (m_LastWriteBlockCRC != kNone) {
    PagePool::Page* page = FileReadCache.getAndLockBlock(this, LastWriteBlockID, 0);
    if (page != nullptr) {
      request->CacheHandle.FirstPage = page;
      request->TaskCommand = CCompressBufferThread::kTaskLoadLastBlockFromCache;
      // No read takes place on this path, so the request is marked as if one had succeeded.
      request->IODone = 1;
      request->IOSucceed = 1;
      request->TaskDone = 0;
      request->TaskInputBlockID = LastWriteBlockID;
      LoadBlockFileState = LBFS_CompressTask;
      *rc = SendRequestToTask(request);
      return true;
    }
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "There is no data in read cache for [Segment(%p), Block %u] / crc(0x%x) \n",
                   P(this), LastWriteBlockID, m_LastWriteBlockCRC);
    // Besides giving up the cache path, this records that no cached block is locked:
    // LoadLastBlockTaskDone unlocks only when the value is still set.
    m_LastWriteBlockCRC = kNone;
  }
  request->AllocTaskInputBuffer(kReadBufferSize);
  request->IODone = 0;
  request->TaskDone = 0;
  request->TaskInputBlockID = LastWriteBlockID;
  *rc = file->ReadBlock(request, LastWriteBlockID, request->TaskInputBuffer);
  return true;
}

// The block read has completed: task 7 for a data block. False on a failure.
bool FileSegment::LoadLastBlockRead(FileRequest* request, int* rc) {
  const long status =
      request->finst != nullptr ? static_cast<long>(request->finst->GetStatus()) : 0;
  // A read counts only if it is done, succeeded and delivered at least one byte. The last
  // condition also makes it valid to look at the type byte below.
  if (request->IODone == 0) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "Load Last Block Stop - Read Failed (error=%ld).\n",
                   status);
    return false;
  }
  if (request->IOSucceed == 0) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "Load Last Block Stop - Read Failed(2) (error=%ld).\n",
                   status);
    return false;
  }
  if (request->IOTransferLen == 0) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "Load Last Block Stop - Read Failed(3) (LLWBlockID=%u BlockCount=%u DFSize=%u "
                   "FSize=%u BlockPos=%llu BlockTotalLen=%u)\n",
                   LastWriteBlockID, file->BlockCount, static_cast<u32>(file->DiskFileSize),
                   static_cast<u32>(file->m_FileSize),
                   static_cast<unsigned long long>(request->BlockPos), request->BlockTotalLen);
    return false;
  }
  const u8 type = request->TaskInputBuffer[0];
  // This type ends the reload like any other that is not a data block, but without a warning.
  if (type == kThirdBlockType) return false;
  if (type != kDataBlockType) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "BlockType != BlockType_Data (BlockType=%d).\n",
                   static_cast<int>(type));
    return false;
  }
  LoadBlockFileState = LBFS_CompressTask;
  request->TaskDone = 0;
  request->TaskInputUsedLen = 0;
  request->TaskCommand = CCompressBufferThread::kTaskLoadLastBlock;
  // The task works with the bytes really transferred, which can be fewer than the buffer holds.
  request->TaskInputBufferLen = request->IOTransferLen;
  *rc = SendRequestToTask(request);
  return true;
}

// The task has run: a failed one costs the block its remaining room.
void FileSegment::LoadLastBlockTaskDone(FileRequest* request) {
  if (request->TaskInputUsedLen == kFailed) {
    TRQ_MSG(LOGFS, 50,
            "ProceedLoadLastWriteBlock: Last block compr Stop - Task Failed file=%p req=%p\n",
            P(file), P(request));
    LoadLastWriteBlockFailed = 1;
    // The context's stream could not be rebuilt, so nothing may be appended to this block any
    // more.
    LogList.GetBlock(LastWriteBlockID).SetComplete(1);
  }
  LoadBlockFileState = LBFS_None;
  // Has to happen before EndLoadLastWriteBlock, which clears the check value and may clear
  // LastWriteBlockID, the two things needed to find and release the lock.
  if (m_LastWriteBlockCRC != kNone) {
    FileReadCache.unlockBlock(this, LastWriteBlockID);
    request->CacheHandle.FirstPage = nullptr;
    request->CacheHandle.PageCount = 0;
    request->CacheHandle.Priority = 1;
  }
}

// Common end of success and failure. It either detaches the context from the block or reopens the
// block for writing, then resets the reload's state and hands the waiting requests to
// LoadLastResumeList.
void FileSegment::EndLoadLastWriteBlock(FileRequest* request) {
  DecWriteContextActiveRequestCount(this);
  WriteContext* wc = LogWriteContext;
  const u32 fbs = file->header.FileBlockSize();
  const bool padding = file->header.BlockLength() == kPaddingUnit;
  // With blocks of 65536 bytes, a block without padding counts as full from position 65532, a
  // padded one from 65536.
  const u32 full = padding ? fbs : fbs - 4;
  // A full block is treated like a failed one here: nothing can be appended, so the context
  // returns to its empty state and the next write needs another block.
  if (wc != nullptr && (LoadLastWriteBlockFailed != 0 || wc->WriteBlockPos >= full)) {
    ResetStreams(wc);
    wc->WriteBlockPos = 0;
    wc->WriteBlockID = kNone;
    LastWriteBlockID = kNone;
    m_LastWriteBlockCRC = kNone;
  } else if (wc != nullptr) {
    BlockInfoStruct& info = LogList.GetBlock(wc->WriteBlockID);
    info.SetIndexed(0);
    info.SetComplete(0);
    // AddIndexLog compares against this field, so further index records of the reopened block
    // carry on its run and get no Start bit.
    LastStartBlockID = wc->WriteBlockID;
    eraseOptimizeCompleteCandidate(wc->WriteBlockID);
    AddAllocatedBlock(wc->WriteBlockID);
  }
  // Set after a failure as well, since the attempt is over and the waiting requests are to go on
  // without the old block.
  LastWriteBlockLoaded = 1;
  LoadBlockFileState = LBFS_None;
  LoadLastWriteBlockActive = 0;
  LoadLastWriteBlockFailed = 0;
  // The value described the block as it was before the reload; once writing continues it would no
  // longer match.
  m_LastWriteBlockCRC = kNone;
  request->TaskInputBuffer = nullptr;
  request->TaskInputBufferLen = 0;
  const int level = ::trq::GroupTraceLevel(LOGFS);
  if (level > 254) {
    ActionTracker::Params params;
    params.line = __LINE__;
    params.function = "ProceedLoadLastWriteBlock";
    gActionTracker.endAction(
        params.multiArgEnd(request->ActionId, request, "finished LoadLastBlock"));
  } else if (level >= 100) {
    TRQ_MSG(LOGFS, 100, "finished LoadLastBlock");
  }
  request->Release();
  // The requests are only moved here. ProceedLoadLastWriteBlock runs them after the last queued
  // step, when this segment's reload state has settled.
  LoadLastResumeList.splice(LoadLastResumeList.end(), LoadLastWriteBlockPendingList);
}

// ---------------------------------------------------------------------------
// Tasks 7 and 8

void FileSegment::TaskLoadLastBlock(FileRequest* request, CompressThrAllocHelper* helper) {
  TRQ_DETAIL(LOGFS, 150, "req=%p BlockID=%u len=%u\n", P(request), request->TaskInputBlockID,
             request->TaskInputBufferLen);
  // Without a context or a buffer there is nothing to rebuild or read. The failure is reported
  // through the request, so the state machine still reaches its normal end.
  if (LogWriteContext == nullptr || request->TaskInputBuffer == nullptr) {
    request->TaskInputUsedLen = kFailed;
    return;
  }
  StoredBlockReload(*this, request, helper).Run();
}

// Tests the context alone, because this task takes its logs from cached pages and uses no input
// buffer.
void FileSegment::TaskLoadLastBlockFromCache(FileRequest* request, CompressThrAllocHelper* helper) {
  TRQ_DETAIL(LOGFS, 150, "req=%p BlockID=%u crc=0x%x\n", P(request), request->TaskInputBlockID,
             m_LastWriteBlockCRC);
  if (LogWriteContext == nullptr) {
    request->TaskInputUsedLen = kFailed;
    return;
  }
  CachedBlockReload(*this, request, helper).Run();
}
