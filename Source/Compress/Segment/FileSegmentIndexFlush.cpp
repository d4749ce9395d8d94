// The segment's index flush: each queued index buffer compressed into one
// index group (task 1), written into the open index block or a new one, a new
// block linked into the chain (or named by the header as its first), and once
// a buffer is wholly on storage its complete blocks marked Indexed and its
// freed blocks made reusable.
#include <cstdio>
#include <cstring>

#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/IndexBlockLayout.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Format/PaddingHeader.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "Compress/Request/StoragePort.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "ZLibWrapper/ZlibWrapper.h"

namespace {

// The block image of one pass: large enough for every block size.
constexpr u32 kTaskOutputSize = 0x20000;

// The flush's steps report under the flush's name.
constexpr char kFlush[] = "ProceedFlushIndex";
// The stage number of the codec statistics points.
constexpr int kCodecStage = 7777;

u64 StorageHandle(const FileRequest* req) {
  return req->finst != nullptr ? req->finst->FileHandle().Second : 0;
}

unsigned long long InstanceStatus(const FileRequest* req) {
  return req->finst != nullptr ? static_cast<unsigned long long>(req->finst->GetStatus()) : 0ull;
}

// The block-closing tail of an index block image whose output starts at
// blockPos: the end-of-block check, then the link "none".
void WriteTail(u8* out, const IndexBlockLayout& layout, u32 blockPos, u32 endCheck) {
  LittleEndian::Put32(out + layout.EndCheckOffset() - blockPos, endCheck);
  LittleEndian::Put32(out + layout.LinkOffset() - blockPos, IndexBlockLayout::kNoLink);
}

}  // namespace

// ---------------------------------------------------------------------------
// Task 1: one index buffer into the bytes of an index block

void FileSegment::TaskCompressIndex(FileRequest* req, CompressThrAllocHelper* helper) {
  const FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  const IndexBlockLayout layout(fbs, header.BlockLength());
  auto* out = dynamic_cast<TaskOutputBufferSimple*>(req->TaskOutput);
  req->TaskResult = 0;
  // The flush checks the layout and gives an output before it sends the task.
  if (helper == nullptr || out == nullptr || out->buffer == nullptr || !layout.Valid()) return;
  const bool firstPair = ZlibWrapper::workingMode_ == 1 || ZlibWrapper::workingMode_ == 4;
  vb_z_stream* strm = firstPair ? helper->m_pZlibStrm : helper->m_pOctStrm;
  vb_z_stream* strmd = firstPair ? helper->m_pZlibStrmd : helper->m_pOctStrmd;
  ZlibWrapper::vb_deflateReset(strm);
  ZlibWrapper::vb_inflateReset(strmd);

  const u32 blockPos = IndexWriteBlockPos;
  const u32 len = req->TaskInputBufferLen;
  TRQ_DETAIL(LOGFS, 200, "req=%p finst=%p file=%p segment=%p TaskInputBufferLen=%u TaskOutputBufferLen=%u\n",
             P(req), P(req->finst), P(file), P(this), len, out->bufferLen);
  u8* records = req->TaskInputBuffer;
  u8* o = out->buffer;
  out->blockPos = blockPos;
  u32 h = 0;
  if (blockPos == 0) o[h++] = IndexBlockLayout::kBlockType;
  const u32 paddingAt = h;
  if (layout.Padding()) h += PaddingHeader::kSize;

  u8 lenBytes[4];
  LittleEndian::Put32(lenBytes, len);
  const CheckValueRule rule = CheckValueRule::FromConfig();
  LittleEndian::Put32(o + h, len);
  LittleEndian::Put32(o + h + 4, rule.Compute(CheckValueRule::GroupPieces(lenBytes, records, len)));
  const u32 g = h + 8;

  const i64 room = static_cast<i64>(fbs) - blockPos - g - layout.TailReserve() - 4;
  if (room < 0) std::printf("**************** IndexWriteBlockPos=%u\n", blockPos);
  strm->next_in(records);
  strm->avail_in(len);
  strm->next_out(o + g);
  strm->avail_out(room > 0 ? static_cast<u32>(room) : 0);
  TRQ_DETAIL(LOGFS, 200,
             "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
             "total_out=%u rc=%d\n",
             P(req), P(req->finst), P(file), "cmpindx", kCodecStage, "strm", P(strm),
             static_cast<int>(strm->avail_in()), static_cast<int>(strm->avail_out()),
             static_cast<u32>(strm->total_in()), static_cast<u32>(strm->total_out()), 0);
  const int rc = ZlibWrapper::vb_deflate(strm, Z_FINISH, 0);
  TRQ_DETAIL(LOGFS, 200,
             "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
             "total_out=%u rc=%d\n",
             P(req), P(req->finst), P(file), "cmpindx2", kCodecStage, "strm", P(strm),
             static_cast<int>(strm->avail_in()), static_cast<int>(strm->avail_out()),
             static_cast<u32>(strm->total_in()), static_cast<u32>(strm->total_out()), rc);
  const u32 produced = static_cast<u32>(strm->total_out());
  out->bufferLen = g + produced;
  TRQ_DETAIL(LOGFS, 200, "req=%p finst=%p file=%p segment=%p strm: ti=%u to=%u ai=%u ao=%u\n", P(req),
             P(req->finst), P(file), P(this), static_cast<u32>(strm->total_in()), produced,
             static_cast<u32>(strm->avail_in()), static_cast<u32>(strm->avail_out()));
  TRQ_DETAIL(LOGFS, 200, "req=%p finst=%p file=%p segment=%p TaskInputBufferLen=%u TaskOutputBufferLen=%u\n",
             P(req), P(req->finst), P(file), P(this), len, out->bufferLen);

  // What the written bytes stand for, inflated back into the records
  // themselves (they come out unchanged).
  strmd->next_in(o + g);
  strmd->avail_in(produced);
  strmd->next_out(records);
  strmd->avail_out(len);
  TRQ_DETAIL(LOGFS, 200,
             "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
             "total_out=%u rc=%d\n",
             P(req), P(req->finst), P(file), "uncmpindx", kCodecStage, "strmd", P(strmd),
             static_cast<int>(strmd->avail_in()), static_cast<int>(strmd->avail_out()),
             static_cast<u32>(strmd->total_in()), static_cast<u32>(strmd->total_out()), 0);
  const int rcd = ZlibWrapper::vb_inflate(strmd, Z_FINISH);
  TRQ_DETAIL(LOGFS, 200,
             "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
             "total_out=%u rc=%d\n",
             P(req), P(req->finst), P(file), "uncmpindx2", kCodecStage, "strmd", P(strmd),
             static_cast<int>(strmd->avail_in()), static_cast<int>(strmd->avail_out()),
             static_cast<u32>(strmd->total_in()), static_cast<u32>(strmd->total_out()), rcd);
  const u32 yielded = static_cast<u32>(strmd->total_out());
  TRQ_DETAIL(LOGFS, 200,
             "req=%p finst=%p file=%p segment=%p strm: ti=%u to=%u ai=%u ao=%u strmd: ti=%u to=%u "
             "ai=%u ao=%u\n",
             P(req), P(req->finst), P(file), P(this), static_cast<u32>(strm->total_in()), produced,
             static_cast<u32>(strm->avail_in()), static_cast<u32>(strm->avail_out()),
             static_cast<u32>(strmd->total_in()), yielded, static_cast<u32>(strmd->avail_in()),
             static_cast<u32>(strmd->avail_out()));
  if (layout.Padding()) {
    PaddingHeader::Write(o + paddingAt, produced & PaddingHeader::kFieldMask);
    TRQ_DETAIL(LOGFS, 200, "finst=%p file=%p segment=%p TaskOutputBufferLen=%u Padding PH len=%d\n",
               P(req->finst), P(file), P(this), out->bufferLen,
               static_cast<int>(produced & PaddingHeader::kFieldMask));
  }

  if (yielded < len) {
    // Cut by the block end: the block closes with the check of what the cut
    // stream yields, and the whole buffer goes again into the next block.
    const u32 eob = rule.Compute(CheckValueRule::GroupPieces(lenBytes, records, yielded));
    WriteTail(o, layout, blockPos, eob);
    out->bufferLen = fbs - blockPos;
    IndexWriteBlockPos = 0;
    TRQ_DETAIL(LOGFS, 200,
               "req=%p finst=%p file=%p segment=%p IndexWriteBlockPos=%u TaskInputBufferLen=%u "
               "TaskOutputBufferLen=%u strmd_total_out=%u\n",
               P(req), P(req->finst), P(file), P(this), blockPos, len, out->bufferLen, yielded);
    TRQ_DETAIL(LOGFS, 200,
               "@@@@@@@#######******* (full block - indx) req=%p finst=%p file=%p segment=%p "
               "IndexWriteBlockPos=%u TaskInputBufferLen=%u TaskOutputBufferLen=%u\n",
               P(req), P(req->finst), P(file), P(this), blockPos, len, out->bufferLen);
    return;
  }
  if (layout.Padding()) {
    const u32 prev = out->bufferLen;
    out->bufferLen = static_cast<u32>(PaddingHeader::RoundToSector(out->bufferLen, header.BlockLength()));
    TRQ_DETAIL(LOGFS, 200,
               "finst=%p file=%p segment=%p prev-TaskOutputBufferLen=%u new-TaskOutputBufferLen=%u "
               "Padding PH len=%d\n",
               P(req->finst), P(file), P(this), prev, out->bufferLen,
               static_cast<int>(produced & PaddingHeader::kFieldMask));
  }
  const u32 end = blockPos + out->bufferLen;
  if (layout.GroupMayStartAt(end)) {
    IndexWriteBlockPos = end;
  } else {
    // No further group could start here: the block is closed.
    WriteTail(o, layout, blockPos, 0);
    out->bufferLen = fbs - blockPos;
    IndexWriteBlockPos = 0;
    if (layout.Padding())
      TRQ_DETAIL(LOGFS, 200, "finst=%p file=%p segment=%p TaskOutputBufferLen=%u Padding PH len=%d\n",
                 P(req->finst), P(file), P(this), out->bufferLen,
                 static_cast<int>(produced & PaddingHeader::kFieldMask));
    TRQ_DETAIL(LOGFS, 200,
               "@@@@@@@#######******* (full block - indx) req=%p finst=%p file=%p segment=%p "
               "IndexWriteBlockPos=%u TaskInputBufferLen=%u TaskOutputBufferLen=%u\n",
               P(req), P(req->finst), P(file), P(this), blockPos, len, out->bufferLen);
  }
  req->TaskResult = len;
  TRQ_DETAIL(LOGFS, 100,
             "req=%p finst=%p file=%p segment=%p IndexWriteBlockPos=%u TaskInputBufferLen=%u "
             "TaskOutputBufferLen=%u BL=%u\n",
             P(req), P(req->finst), P(file), P(this), IndexWriteBlockPos, len, out->bufferLen,
             header.BlockLength());
}

// ---------------------------------------------------------------------------
// Starting a flush

void FileSegment::FlushIndex(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 1);
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p segment=%p data-blockid=%u data-blockpos=%u indx-blockid=%u "
          "indx-blockpos=%u IndexDataPos=%u\n",
          P(req), P(req->finst), P(file), P(this),
          LogWriteContext != nullptr ? LogWriteContext->WriteBlockID : kNone,
          LogWriteContext != nullptr ? LogWriteContext->WriteBlockPos : 0u, IndexWriteBlockID,
          IndexWriteBlockPos, IndexDataPos);
  if (LastOptimizeStartBlockID != kNone && LogList.GetBlock(LastOptimizeStartBlockID).Complete() != 0)
    LastOptimizeStartBlockID = kNone;
  if (IndexDataPos != 0) {
    if (OptimizeRewriteIndexState != 2) IndexAllocatedBlocks(req);
    FlushIndexToSecondaryBuffer();
    FlushSecondaryIndexBuffer(req);
    return;
  }
  if (!secondaryIndexDataList.empty()) {
    FlushSecondaryIndexBuffer(req);
    return;
  }
  FlushIndexActive = 0;
  if (req->Operation == OP_Optimize) ProceedOptimizeFile(req);
}

int FileSegment::StartFlushIndex(FileRequest* req) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p segment=%p CloseRequest=%p OptimizeActive=%d "
          "FlushNotIndexedBlocks-size=%lu IndexDataPos=%u ActiveAccessCount=%u "
          "indexJustTruncated=%d\n",
          P(req), P(req->finst), P(file), P(this), P(CloseRequest), static_cast<int>(OptimizeActive),
          static_cast<unsigned long>(FlushNotIndexedBlocks.size()), IndexDataPos,
          LogWriteContext != nullptr ? LogWriteContext->ActiveAccessCount : 0u,
          indexJustTruncated != 0);
  if (CloseRequest != nullptr) {
    // A block still being written by other users would be indexed half done.
    if (LogWriteContext != nullptr && LogWriteContext->WriteBlockID != kNone &&
        LogWriteContext->ActiveAccessCount > 1)
      return 0;
  } else if (OptimizeActive != 1) {
    return 0;
  }
  if ((IndexDataPos == 0 && secondaryIndexDataList.empty()) || FlushIndexActive != 0 ||
      indexJustTruncated != 0) {
    TRQ_MSG(LOGFS, 100, "stop flush req=%p finst=%p file=%p segment=%p\n", P(req), P(req->finst),
            P(file), P(this));
    return 0;
  }
  req->OriginalOperation = OP_Optimize;
  req->AddRef();
  PendingFlushList.push_back(req);
  FlushIndex(req);
  return 1;
}

// ---------------------------------------------------------------------------
// Re-entry: flat stack over any number of buffers and blocks

int FileSegment::ProceedFlushIndex(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 1);
  static SegmentStepQueue steps(
      OP_FlushIndex, [](FileSegment* segment, FileRequest* r) { return segment->StepFlushIndex(r); });
  return steps.Run(this, req);
}

// ---------------------------------------------------------------------------
// The steps

int FileSegment::StepFlushIndex(FileRequest* req) {
  TRQ_MSG_IN(kFlush, LOGFS, 100, "req=%p finst=%p file=%p segment=%p IndexWriteBlockID=%u\n", P(req),
          P(req->finst), P(file), P(this), IndexWriteBlockID);
  const FileHeaderStruct& header = file->header;
  const IndexBlockLayout layout(header.FileBlockSize(), header.BlockLength());
  if (!layout.Valid() || header.FileBlockSize() > kTaskOutputSize) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1123,
                   "ProceedFlushIndex - no index block fits FileBlockSize=%u BlockLength=%u\n",
                   header.FileBlockSize(), static_cast<u32>(header.BlockLength()));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return FailFlushIndex(req, true);
  }
  for (;;) {
    // A. A block for the next pass. After a pass whose task has run (its
    // block closed and linked), the buffer check comes first: a new block is
    // taken only for a pass still to be compressed.
    if (IndexWriteBlockID == kNone && req->TaskDone == 0) {
      const u32 id = file->AllocateBlockForFlush(req);
      if (id == kNone) return 1;
      TRQ_MSG_IN(kFlush, LOGFS, 200,
                 "req=%p finst=%p file=%p segment=%p new-indx-blockid=%u last-indx-blockid=%u\n",
                 P(req), P(req->finst), P(file), P(this), id, LastIndexBlockID);
      IndexWriteBlockID = id;
      IndexWriteBlockPos = 0;
      FlushIndexBlockID = id;
      IndexLinked = 0;
      if (FirstIndexBlockID == kNone) FirstIndexBlockID = id;
      IndexBlocks.insert(id);
    }
    // B. Compress.
    if (req->TaskDone == 0) {
      auto* out = new TaskOutputBufferSimple(kTaskOutputSize, 0, 0, 0);
      std::memset(out->buffer, 0, kTaskOutputSize);
      req->SetTaskOutput(out);
      req->TaskInputBuffer = req->IOData;
      req->TaskInputBufferLen = req->IOLen;
      req->TaskInputPos = req->IOPos;
      req->TaskCommand = CCompressBufferThread::kTaskCompressIndex;
      SendRequestToTask(req);
      return 1;
    }
    // C. Write the block image.
    if (req->IODone == 0) return WriteIndexBlockImage(req);
    // D. A write ended.
    bool freshCut = false;
    if (req->TaskOutput != nullptr) {
      const u32 end = req->TaskOutput->blockPos + req->TaskOutput->bufferLen;
      freshCut = req->TaskOutput->blockPos == 0 && req->TaskResult != req->IOLen;
      req->SetTaskOutput(nullptr);
      if (req->IOSucceed != 0 && IsProceedOperationValid(req) && end == header.FileBlockSize()) {
        IndexWriteBlockID = kNone;
        IndexWriteBlockPos = 0;
      }
    }
    // Storage may report a success for fewer bytes than asked: the block,
    // its link or the header would then be torn under an index taken as
    // written.
    const bool shortWrite = req->IOSucceed != 0 && req->IODoneLen != FlushWriteLen;
    if (shortWrite) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1124, "ProceedFlushIndex - write stored %u of %u bytes\n",
                     req->IODoneLen, FlushWriteLen);
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    }
    if (req->IOSucceed == 0 || shortWrite || !IsProceedOperationValid(req)) return FailFlushIndex(req);
    if (freshCut) {
      // Cut again in every new block: such a flush would never end.
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1122,
                     "ProceedFlushIndex - index group does not fit into an empty index block "
                     "(BlockID=%u IndexLen=%u FileBlockSize=%u)\n",
                     FlushIndexBlockID, req->IOLen, header.FileBlockSize());
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return FailFlushIndex(req);
    }
    if (IndexLinked == 0) {
      IndexLinked = 1;
      const int started = LinkNewIndexBlock(req);
      if (started != 0) return 1;
    }
    // E. Buffer check.
    if (req->TaskResult != req->IOLen) {
      // The group was cut at the end of a block: the same buffer again, from
      // its start, into the next block.
      req->TaskDone = 0;
      req->IODone = 0;
      continue;
    }
    if (bStopOptimizeOnError != 0) return FinishFlushIndex(req);
    IndexBufferOnStorage(req);
    SecondaryIndexData* next = getNextSecondaryIndex();
    if (next == nullptr) return FinishFlushIndex(req);
    TRQ_MSG_IN(kFlush, LOGFS, 100, "req=%p file=%p segment=%p secondaryIndexData=%p\n", P(req),
               P(file), P(this), P(next));
    req->IOData = next->IndexData;
    req->IOLen = next->IndexDataPos;
    req->TaskDone = 0;
    req->IODone = 0;
  }
}

int FileSegment::WriteIndexBlockImage(FileRequest* req) {
  if (!IsProceedOperationValid(req)) {
    TRQ_MSG_IN(kFlush, LOGFS, 50, "ServerConnectionClosed req=%p finst=%p file=%p segment=%p\n",
               P(req), P(req->finst), P(file), P(this));
    file->HandleWriteFileDone(req, 0, 0);
    return 1;
  }
  const u32 fbs = file->header.FileBlockSize();
  auto* out = static_cast<TaskOutputBufferSimple*>(req->TaskOutput);
  u32 length = out->bufferLen;
  if (out->blockPos == 0) {
    // A new block is written whole, zero bytes after its first group.
    std::memset(out->buffer + out->bufferLen, 0, fbs - out->bufferLen);
    length = fbs;
  }
  const i64 at = ContainerGeometry::BlockOffset(IndexWriteBlockID, fbs) + out->blockPos;
  TRQ_MSG_IN(kFlush, LOGFS, 200, "req=%p finst=%p file=%p segment=%p indx-blockid=%u indexThrInd=%d\n",
             P(req), P(req->finst), P(file), P(this), IndexWriteBlockID, indexThrInd);
  CompressFile* owner = file;
  ++gCounters.IndexWrites;
  FlushWriteLen = length;
  if (req->Client->WriteFile(req, StorageHandle(req), at, length, out->buffer) == 0)
    owner->HandleWriteFileDone(req, 0, 0);
  return 1;
}

int FileSegment::LinkNewIndexBlock(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  const IndexBlockLayout layout(header.FileBlockSize(), header.BlockLength());
  CompressFile* owner = file;
  if (LastIndexBlockID != kNone) {
    const u32 previous = LastIndexBlockID;
    LastIndexBlockID = FlushIndexBlockID;
    TRQ_MSG_IN(kFlush, LOGFS, 200,
               "link prev index: req=%p finst=%p file=%p segment=%p LastIndexBlockID=%u "
               "FlushIndexBlockID=%u\n",
               P(req), P(req->finst), P(file), P(this), previous, FlushIndexBlockID);
    if (req->IsServerConnectionClosed()) {
      TRQ_MSG_IN(kFlush, LOGFS, 50, "ServerConnectionClosed req=%p finst=%p file=%p segment=%p\n",
                 P(req), P(req->finst), P(file), P(this));
      owner->HandleWriteFileDone(req, 0, 0);
      return 1;
    }
    // The link field, or in padding mode the whole link sector; the bytes
    // live in the request's own task input allocation until the write has
    // ended (the next pass points the task input at the records again).
    const u32 length = layout.Padding() ? IndexBlockLayout::kLinkSectorSize : 4;
    req->TaskInputBuffer = nullptr;
    u8* link = req->AllocTaskInputBuffer(IndexBlockLayout::kLinkSectorSize);
    std::memset(link, 0, IndexBlockLayout::kLinkSectorSize);
    LittleEndian::Put32(link, FlushIndexBlockID);
    const i64 at = ContainerGeometry::BlockOffset(previous, header.FileBlockSize()) + layout.LinkOffset();
    ++gCounters.IndexWrites;
    FlushWriteLen = length;
    if (req->Client->WriteFile(req, StorageHandle(req), at, length, link) == 0)
      owner->HandleWriteFileDone(req, 0, 0);
    return 1;
  }
  LastIndexBlockID = FlushIndexBlockID;
  TRQ_MSG_IN(kFlush, LOGFS, 200, "update header: req=%p finst=%p file=%p segment=%p LastIndexBlockID=%u\n",
             P(req), P(req->finst), P(file), P(this), LastIndexBlockID);
  if (OptimizeRewriteIndexState != 0) return 0;
  header.SetFirstIndexBlockID(FlushIndexBlockID);
  TRQ_MSG_IN(kFlush, LOGFS, 100,
             "update header req=%p finst=%p file=%p segment=%p hdr-close=%d hdr-size=%lld "
             "hdr-index=%u\n",
             P(req), P(req->finst), P(file), P(this), header.FileClosed(),
             static_cast<long long>(header.FileSize()), header.FirstIndexBlockID());
  req->State = CFS_FlushIndexUpdateHeader;
  ++gCounters.IndexWrites;
  FlushWriteLen = FInstance::kHeaderSize;
  if (owner->IsPendingWriteHeader(req) == 0) req->finst->WriteHeader(req, &owner->header);
  return 1;
}

void FileSegment::IndexBufferOnStorage(FileRequest* req) {
  SecondaryIndexData* done = secondaryIndexDataList.front();
  for (u32 id : done->FlushNotIndexedBlocks) {
    BlockInfoStruct& info = LogList.GetBlock(id);
    if (info.Complete() == 0) continue;
    info.SetIndexed(1);
    TRQ_MSG_IN(kFlush, LOGFS, 200,
               "mark indexed blocks - req=%p finst=%p file=%p segment=%p BlockID=%u "
               "BlockComplete=%d BlockIndexed=%d\n",
               P(req), P(req->finst), P(file), P(this), id, static_cast<u8>(info.Complete()),
               static_cast<u8>(info.Indexed()));
    const bool holdsLogs = info.LogCount() != 0 || info.EndPosArraySize() != 0;
    if (holdsLogs && info.UnusedLogs() == 0 && info.Transparent() == 0)
      pushOptimizeCompleteCandidate(id);
  }
  done->FlushNotIndexedBlocks.clear();
  // The index on storage no longer needs the blocks freed before it.
  if (::trq::PointOn(LOGFS, 200)) {
    for (u32 id : done->NotIndexedFreeBlockList)
      TRQ_MSG_IN(kFlush, LOGFS, 200,
                 "free not-indexed blocks - req=%p finst=%p file=%p segment=%p BlockID=%u\n", P(req),
                 P(req->finst), P(file), P(this), id);
  }
  file->FreeBlockList.InsertAll(done->NotIndexedFreeBlockList);
  done->NotIndexedFreeBlockList.Clear();
  secondaryIndexDataList.pop_front();
  delete done;
}

int FileSegment::FailFlushIndex(FileRequest* req, bool noBlock) {
  if (gSysLog.GroupLevel(LOGFS) >= LOG_REPORT)
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                   "ProceedFlushIndex - write failed (error=%lld) IOSucceed=%d SwapDetected=%d\n",
                   static_cast<long long>(InstanceStatus(req)), static_cast<int>(req->IOSucceed),
                   static_cast<int>(file->SwapDetected));
  TRQ_MSG_IN(kFlush, LOGFS, 50,
             "ProceedFlushIndex - write failed req=%p finst=%p file=%p segment=%p IOSucceed=%d "
             "SwapDetected=%d\n",
             P(req), P(req->finst), P(file), P(this), static_cast<int>(req->IOSucceed),
             static_cast<int>(file->SwapDetected));
  bStopOptimizeOnError = 1;
  return FinishFlushIndex(req, noBlock);
}

int FileSegment::FinishFlushIndex(FileRequest* req, bool noBlock) {
  // The buffer stays with its SecondaryIndexData.
  req->IOData = nullptr;
  req->IOLen = 0;
  req->TaskInputBuffer = nullptr;
  req->SetTaskOutput(nullptr);
  if (bStopOptimizeOnError == 0) {
    file->DropLastFreeBlocks();
  } else {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1120,
                   "ProceedFlushIndex - write failed - restore FlushNotIndexedBlockList "
                   "(error=0x%llx)\n",
                   InstanceStatus(req));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  FlushIndexActive = 0;
  DecSegmentActiveRequestCount(req, this);
  const bool closed = req->IsServerConnectionClosed() != 0;
  FInstance* finst = req->finst;
  CompressFile* owner = file;
  if (noBlock)
    TRQ_ACTION_END(kFlush, LOGFS, req->ActionId, req, "no available blocks for write");
  else if (closed && bStopOptimizeOnError != 0)
    TRQ_ACTION_END(kFlush, LOGFS, req->ActionId, req, "connection closed");
  else if (closed)
    TRQ_ACTION_END(kFlush, LOGFS, req->ActionId, req, "connection closed");
  else
    TRQ_ACTION_END(kFlush, LOGFS, req->ActionId, req, "finished FlushIndex");
  req->Release();
  processOutOfOrderRequests(nullptr);
  // The parked requests go on; one of them may start the next flush, and the
  // rest then wait for its end. The instance's internal I/O keeps the file and
  // its segment while they run, unless one of them ends the segment.
  FileSegment* self = this;
  while (owner->segment == self && !self->PendingFlushList.empty() && self->FlushIndexActive == 0) {
    FileRequest* parked = self->PendingFlushList.front();
    self->PendingFlushList.pop_front();
    TRQ_MSG_IN(kFlush, LOGFS, 200,
               "pend-req=%p finst=%p file=%p segment=%p PendingFlushList-size=%lu bLastRequest=%d\n",
               P(parked), P(parked->finst), P(owner), P(self),
               static_cast<unsigned long>(self->PendingFlushList.size()),
               static_cast<int>(self->PendingFlushList.empty()));
    owner->ProceedOperation(parked);
    parked->Release();
  }
  if (closed) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1121, "ProceedFlushIndex - Server-Connection-Closed\n");
  }
  if (finst != nullptr) finst->StopInternalIO(true);
  return 1;
}
