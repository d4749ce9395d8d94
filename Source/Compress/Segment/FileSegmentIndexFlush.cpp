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
#include "Compress/Segment/CodecTracePoints.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/RequestBlockIOPort.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "ZLibWrapper/ZlibWrapper.h"

namespace {

// The block image of one pass: large enough for every block size.
constexpr u32 kTaskOutputSize = 0x20000;

// The flush's steps report under the flush's name.
constexpr char kFlush[] = "ProceedFlushIndex";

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

namespace {

// Task 1's steps report under the task's name.
constexpr char kCompressIndexTask[] = "TaskCompressIndex";
// The points of the group's deflate and of its inflate back.
using DeflatePoints = CodecCallPoints<kCompressIndexTask, 1>;
using InflateBackPoints = CodecCallPoints<kCompressIndexTask, 2>;

// One pass of task 1: the index buffer, the block image it goes into and what
// the codec made of it. Borrows everything for the task's call.
struct IndexGroupPass {
  FileRequest* req;
  const CompressFile* file;
  const FileSegment* segment;
  TaskOutputBufferSimple* out;
  const IndexBlockLayout& layout;
  u32 fileBlockSize;
  u32 blockLength;
  CheckValueRule rule;
  u8* records;
  u32 len;
  u32 blockPos;
  u8 lenBytes[4] = {};
  u32 paddingAt = 0;  // the padding header's offset in the image
  u32 groupAt = 0;    // the compressed bytes' offset in the image
  u32 produced = 0;   // the compressed bytes
  u32 yielded = 0;    // the bytes they inflate back to
};

// How a pass leaves its block.
enum class IndexGroupEnd {
  kCutAtBlockEnd,   // the group did not fit: the block closes, the buffer goes again
  kBlockStaysOpen,  // a further group may start behind this one
  kBlockCloses,     // no further group could start here
};

// The block type (in a new block), the room of the padding header, the
// group's length and the check of its records.
void WriteGroupHead(IndexGroupPass& pass) {
  u8* o = pass.out->buffer;
  pass.out->blockPos = pass.blockPos;
  u32 h = 0;
  if (pass.blockPos == 0) o[h++] = IndexBlockLayout::kBlockType;
  pass.paddingAt = h;
  if (pass.layout.Padding()) h += PaddingHeader::kSize;
  LittleEndian::Put32(pass.lenBytes, pass.len);
  LittleEndian::Put32(o + h, pass.len);
  LittleEndian::Put32(o + h + 4, pass.rule.Compute(CheckValueRule::GroupPieces(
                                     pass.lenBytes, pass.records, pass.len)));
  pass.groupAt = h + 8;
}

// The records compressed into the room the block has left before its tail.
void DeflateGroup(IndexGroupPass& pass, vb_z_stream* strm) {
  const i64 room = static_cast<i64>(pass.fileBlockSize) - pass.blockPos - pass.groupAt -
                   pass.layout.TailReserve() - 4;
  if (room < 0) std::printf("**************** IndexWriteBlockPos=%u\n", pass.blockPos);
  strm->next_in(pass.records);
  strm->avail_in(pass.len);
  strm->next_out(pass.out->buffer + pass.groupAt);
  strm->avail_out(room > 0 ? static_cast<u32>(room) : 0);
  DeflatePoints::Before(pass.req, pass.file, "cmpindx", "strm", strm);
  const int rc = ZlibWrapper::vb_deflate(strm, Z_FINISH, 0);
  DeflatePoints::After(pass.req, pass.file, "cmpindx2", "strm", strm, rc);
  pass.produced = static_cast<u32>(strm->total_out());
  pass.out->bufferLen = pass.groupAt + pass.produced;
  const FileRequest* req = pass.req;
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPoint<" strm: "
                             "ti=%u to=%u ai=%u ao=%u\n">(req, req->finst, pass.file, pass.segment),
                static_cast<u32>(strm->total_in()), pass.produced,
                static_cast<u32>(strm->avail_in()), static_cast<u32>(strm->avail_out()));
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPoint<" TaskInputBufferLen=%u "
                             "TaskOutputBufferLen=%u\n">(req, req->finst, pass.file, pass.segment),
                pass.len, pass.out->bufferLen);
}

// What the written bytes stand for, inflated back into the records
// themselves (they come out unchanged).
void InflateGroupBack(IndexGroupPass& pass, vb_z_stream* strmd, const vb_z_stream* strm) {
  strmd->next_in(pass.out->buffer + pass.groupAt);
  strmd->avail_in(pass.produced);
  strmd->next_out(pass.records);
  strmd->avail_out(pass.len);
  InflateBackPoints::Before(pass.req, pass.file, "uncmpindx", "strmd", strmd);
  const int rcd = ZlibWrapper::vb_inflate(strmd, Z_FINISH);
  InflateBackPoints::After(pass.req, pass.file, "uncmpindx2", "strmd", strmd, rcd);
  pass.yielded = static_cast<u32>(strmd->total_out());
  const FileRequest* req = pass.req;
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPoint<" strm: ti=%u to=%u ai=%u ao=%u strmd: "
                             "ti=%u to=%u ai=%u ao=%u\n">(req, req->finst, pass.file, pass.segment),
                static_cast<u32>(strm->total_in()), pass.produced,
                static_cast<u32>(strm->avail_in()), static_cast<u32>(strm->avail_out()),
                static_cast<u32>(strmd->total_in()), pass.yielded,
                static_cast<u32>(strmd->avail_in()), static_cast<u32>(strmd->avail_out()));
}

// The padding header's length field: the compressed bytes.
void WriteGroupPadding(const IndexGroupPass& pass) {
  if (!pass.layout.Padding()) return;
  PaddingHeader::Write(pass.out->buffer + pass.paddingAt,
                       pass.produced & PaddingHeader::kFieldMask);
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                "finst=%p file=%p segment=%p TaskOutputBufferLen=%u Padding PH len=%d\n",
                P(pass.req->finst), P(pass.file), P(pass.segment), pass.out->bufferLen,
                static_cast<int>(pass.produced & PaddingHeader::kFieldMask));
}

// The image's length once a whole group is in: in padding mode up to the end
// of its sector.
u32 WholeGroupLength(const IndexGroupPass& pass) {
  if (!pass.layout.Padding()) return pass.out->bufferLen;
  return static_cast<u32>(PaddingHeader::RoundToSector(pass.out->bufferLen, pass.blockLength));
}

IndexGroupEnd ClassifyGroupEnd(const IndexGroupPass& pass) {
  if (pass.yielded < pass.len) return IndexGroupEnd::kCutAtBlockEnd;
  return pass.layout.GroupMayStartAt(pass.blockPos + WholeGroupLength(pass))
             ? IndexGroupEnd::kBlockStaysOpen
             : IndexGroupEnd::kBlockCloses;
}

void RoundGroupToSector(const IndexGroupPass& pass) {
  if (!pass.layout.Padding()) return;
  const u32 prev = pass.out->bufferLen;
  pass.out->bufferLen = WholeGroupLength(pass);
  TRQ_DETAIL_IN(
      kCompressIndexTask, LOGFS, 200,
      "finst=%p file=%p segment=%p prev-TaskOutputBufferLen=%u new-TaskOutputBufferLen=%u "
      "Padding PH len=%d\n",
      P(pass.req->finst), P(pass.file), P(pass.segment), prev, pass.out->bufferLen,
      static_cast<int>(pass.produced & PaddingHeader::kFieldMask));
}

// Cut by the block end: the block closes with the check of what the cut
// stream yields, and the whole buffer goes again into the next block.
void CloseCutBlock(const IndexGroupPass& pass) {
  const u32 eob =
      pass.rule.Compute(CheckValueRule::GroupPieces(pass.lenBytes, pass.records, pass.yielded));
  WriteTail(pass.out->buffer, pass.layout, pass.blockPos, eob);
  pass.out->bufferLen = pass.fileBlockSize - pass.blockPos;
  const FileRequest* req = pass.req;
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPoint<" IndexWriteBlockPos=%u TaskInputBufferLen=%u TaskOutputBufferLen=%u "
                             "strmd_total_out=%u\n">(req, req->finst, pass.file, pass.segment),
                pass.blockPos, pass.len, pass.out->bufferLen, pass.yielded);
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPointAfter<"@@@@@@@#######******* (full block - indx) ",
                                  " IndexWriteBlockPos=%u "
                                  "TaskInputBufferLen=%u TaskOutputBufferLen=%u\n">(
                    req, req->finst, pass.file, pass.segment),
                pass.blockPos, pass.len, pass.out->bufferLen);
}

// No further group could start behind this one: the block is closed.
void CloseFullBlock(const IndexGroupPass& pass) {
  WriteTail(pass.out->buffer, pass.layout, pass.blockPos, 0);
  pass.out->bufferLen = pass.fileBlockSize - pass.blockPos;
  if (pass.layout.Padding())
    TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                  "finst=%p file=%p segment=%p TaskOutputBufferLen=%u Padding PH len=%d\n",
                  P(pass.req->finst), P(pass.file), P(pass.segment), pass.out->bufferLen,
                  static_cast<int>(pass.produced & PaddingHeader::kFieldMask));
  const FileRequest* req = pass.req;
  TRQ_DETAIL_IN(kCompressIndexTask, LOGFS, 200,
                SegmentPointAfter<"@@@@@@@#######******* (full block - indx) ",
                                  " IndexWriteBlockPos=%u "
                                  "TaskInputBufferLen=%u TaskOutputBufferLen=%u\n">(
                    req, req->finst, pass.file, pass.segment),
                pass.blockPos, pass.len, pass.out->bufferLen);
}

}  // namespace

void FileSegment::TaskCompressIndex(FileRequest* req, CompressThrAllocHelper* helper) {
  const FileHeaderStruct& header = file->header;
  const IndexBlockLayout layout(header.FileBlockSize(), header.BlockLength());
  auto* out = dynamic_cast<TaskOutputBufferSimple*>(req->TaskOutput);
  req->TaskResult = 0;
  // The flush checks the layout and gives an output before it sends the task.
  if (helper == nullptr || out == nullptr || out->buffer == nullptr || !layout.Valid()) return;
  const bool firstPair = ZlibWrapper::workingMode_ == 1 || ZlibWrapper::workingMode_ == 4;
  vb_z_stream* strm = firstPair ? helper->m_pZlibStrm : helper->m_pOctStrm;
  vb_z_stream* strmd = firstPair ? helper->m_pZlibStrmd : helper->m_pOctStrmd;
  ZlibWrapper::vb_deflateReset(strm);
  ZlibWrapper::vb_inflateReset(strmd);

  IndexGroupPass pass{.req = req,
                      .file = file,
                      .segment = this,
                      .out = out,
                      .layout = layout,
                      .fileBlockSize = header.FileBlockSize(),
                      .blockLength = header.BlockLength(),
                      .rule = CheckValueRule::FromConfig(),
                      .records = req->TaskInputBuffer,
                      .len = req->TaskInputBufferLen,
                      .blockPos = IndexWriteBlockPos};
  TRQ_DETAIL(LOGFS, 200, SegmentPoint<" TaskInputBufferLen=%u TaskOutputBufferLen=%u\n">(req, this),
             pass.len, out->bufferLen);
  WriteGroupHead(pass);
  DeflateGroup(pass, strm);
  InflateGroupBack(pass, strmd, strm);
  WriteGroupPadding(pass);
  switch (ClassifyGroupEnd(pass)) {
    case IndexGroupEnd::kCutAtBlockEnd:
      // The task's result stays 0: the flush sends the buffer again.
      CloseCutBlock(pass);
      IndexWriteBlockPos = 0;
      return;
    case IndexGroupEnd::kBlockStaysOpen:
      RoundGroupToSector(pass);
      IndexWriteBlockPos = pass.blockPos + out->bufferLen;
      break;
    case IndexGroupEnd::kBlockCloses:
      RoundGroupToSector(pass);
      CloseFullBlock(pass);
      IndexWriteBlockPos = 0;
      break;
  }
  req->TaskResult = pass.len;
  TRQ_DETAIL(LOGFS, 100,
             SegmentPoint<" IndexWriteBlockPos=%u TaskInputBufferLen=%u TaskOutputBufferLen=%u "
                          "BL=%u\n">(req, this),
             IndexWriteBlockPos, pass.len, out->bufferLen, header.BlockLength());
}

// ---------------------------------------------------------------------------
// Starting a flush

void FileSegment::FlushIndex(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 1);
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" data-blockid=%u data-blockpos=%u indx-blockid=%u indx-blockpos=%u "
                       "IndexDataPos=%u\n">(req, this),
          LogWriteContext != nullptr ? LogWriteContext->WriteBlockID : kNone,
          LogWriteContext != nullptr ? LogWriteContext->WriteBlockPos : 0u, IndexWriteBlockID,
          IndexWriteBlockPos, IndexDataPos);
  if (LastOptimizeStartBlockID != kNone &&
      LogList.GetBlock(LastOptimizeStartBlockID).Complete() != 0)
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
          SegmentPoint<" CloseRequest=%p OptimizeActive=%d FlushNotIndexedBlocks-size=%lu "
                       "IndexDataPos=%u ActiveAccessCount=%u indexJustTruncated=%d\n">(req, this),
          P(CloseRequest), static_cast<int>(OptimizeActive),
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
    TRQ_MSG(LOGFS, 100, SegmentPointAfter<"stop flush ", "\n">(req, this));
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
  static SegmentStepQueue steps(OP_FlushIndex, [](FileSegment* segment, FileRequest* r) {
    return segment->StepFlushIndex(r);
  });
  return steps.Run(this, req);
}

// ---------------------------------------------------------------------------
// The steps

FileSegment::FlushStage FileSegment::FlushStageOf(const FileRequest* req) const {
  // After a pass whose task has run (its block closed and linked), the
  // buffer check comes first: a new block is taken only for a pass still to
  // be compressed.
  if (req->TaskDone == 0)
    return IndexWriteBlockID == kNone ? FlushStage::kTakeBlock : FlushStage::kCompress;
  return req->IODone == 0 ? FlushStage::kWriteImage : FlushStage::kWriteEnded;
}

int FileSegment::StepFlushIndex(FileRequest* req) {
  TRQ_MSG_IN(kFlush, LOGFS, 100, SegmentPoint<" IndexWriteBlockID=%u\n">(req, this),
             IndexWriteBlockID);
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
    switch (FlushStageOf(req)) {
      case FlushStage::kTakeBlock:
        if (!TakeIndexBlock(req)) return 1;
        break;
      case FlushStage::kCompress:
        SendCompressIndexTask(req);
        return 1;
      case FlushStage::kWriteImage:
        return WriteIndexBlockImage(req);
      case FlushStage::kWriteEnded:
        switch (EndIndexWrite(req)) {
          case FlushWriteEnd::kFailed:
            return FailFlushIndex(req);
          case FlushWriteEnd::kLinkStarted:
            return 1;
          case FlushWriteEnd::kWritten:
            break;
        }
        if (!TakeNextFlushPass(req)) return FinishFlushIndex(req);
        break;
    }
  }
}

// A. A block for the next pass; false when none can be had now (the
// allocation has parked or ended the request).
bool FileSegment::TakeIndexBlock(FileRequest* req) {
  const u32 id = file->AllocateBlockForFlush(req);
  if (id == kNone) return false;
  TRQ_MSG_IN(kFlush, LOGFS, 200,
             SegmentPoint<" new-indx-blockid=%u last-indx-blockid=%u\n">(req, this), id,
             LastIndexBlockID);
  IndexWriteBlockID = id;
  IndexWriteBlockPos = 0;
  FlushIndexBlockID = id;
  IndexLinked = 0;
  if (FirstIndexBlockID == kNone) FirstIndexBlockID = id;
  IndexBlocks.insert(id);
  return true;
}

// B. Compress: task 1 over the request's buffer.
void FileSegment::SendCompressIndexTask(FileRequest* req) {
  auto* out = new TaskOutputBufferSimple(kTaskOutputSize, 0, 0, 0);
  std::memset(out->buffer, 0, kTaskOutputSize);
  req->SetTaskOutput(out);
  req->TaskInputBuffer = req->IOData;
  req->TaskInputBufferLen = req->IOLen;
  req->TaskInputPos = req->IOPos;
  req->TaskCommand = CCompressBufferThread::kTaskCompressIndex;
  SendRequestToTask(req);
}

// D. A write ended (the block image, or the link or header write after it).
FileSegment::FlushWriteEnd FileSegment::EndIndexWrite(FileRequest* req) {
  const u32 fbs = file->header.FileBlockSize();
  bool freshCut = false;
  if (req->TaskOutput != nullptr) {
    const u32 end = req->TaskOutput->blockPos + req->TaskOutput->bufferLen;
    freshCut = req->TaskOutput->blockPos == 0 && req->TaskResult != req->IOLen;
    req->SetTaskOutput(nullptr);
    if (req->IOSucceed != 0 && IsProceedOperationValid(req) && end == fbs) {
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
  if (req->IOSucceed == 0 || shortWrite || !IsProceedOperationValid(req))
    return FlushWriteEnd::kFailed;
  if (freshCut) {
    // Cut again in every new block: such a flush would never end.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1122,
                   "ProceedFlushIndex - index group does not fit into an empty index block "
                   "(BlockID=%u IndexLen=%u FileBlockSize=%u)\n",
                   FlushIndexBlockID, req->IOLen, fbs);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return FlushWriteEnd::kFailed;
  }
  if (IndexLinked == 0) {
    IndexLinked = 1;
    if (LinkNewIndexBlock(req) != 0) return FlushWriteEnd::kLinkStarted;
  }
  return FlushWriteEnd::kWritten;
}

// E. Buffer check: true when a pass is set up (the same buffer again, or the
// next one), false when the flush ends.
bool FileSegment::TakeNextFlushPass(FileRequest* req) {
  if (req->TaskResult != req->IOLen) {
    // The group was cut at the end of a block: the same buffer again, from
    // its start, into the next block.
    req->TaskDone = 0;
    req->IODone = 0;
    return true;
  }
  if (bStopOptimizeOnError != 0) return false;
  IndexBufferOnStorage(req);
  SecondaryIndexData* next = getNextSecondaryIndex();
  if (next == nullptr) return false;
  TRQ_MSG_IN(kFlush, LOGFS, 100, "req=%p file=%p segment=%p secondaryIndexData=%p\n", P(req),
             P(file), P(this), P(next));
  req->IOData = next->IndexData;
  req->IOLen = next->IndexDataPos;
  req->TaskDone = 0;
  req->IODone = 0;
  return true;
}

int FileSegment::WriteIndexBlockImage(FileRequest* req) {
  // The write's start and its completion go through the request's port, which
  // holds the file: the completion may end this segment.
  RequestBlockIOPort port(req, file);
  if (!IsProceedOperationValid(req)) {
    TRQ_MSG_IN(kFlush, LOGFS, 50, SegmentPointAfter<"ServerConnectionClosed ", "\n">(req, this));
    port.WriteDone(0, 0);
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
  TRQ_MSG_IN(kFlush, LOGFS, 200, SegmentPoint<" indx-blockid=%u indexThrInd=%d\n">(req, this),
             IndexWriteBlockID, indexThrInd);
  ++gCounters.IndexWrites;
  FlushWriteLen = length;
  if (port.StartWrite(at, length, out->buffer) == 0) port.WriteDone(0, 0);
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
               SegmentPointAfter<"link prev index: ",
                                 " LastIndexBlockID=%u "
                                 "FlushIndexBlockID=%u\n">(req, this),
               previous, FlushIndexBlockID);
    RequestBlockIOPort port(req, owner);
    if (port.IsServerConnectionClosed()) {
      TRQ_MSG_IN(kFlush, LOGFS, 50, SegmentPointAfter<"ServerConnectionClosed ", "\n">(req, this));
      port.WriteDone(0, 0);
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
    const i64 at =
        ContainerGeometry::BlockOffset(previous, header.FileBlockSize()) + layout.LinkOffset();
    ++gCounters.IndexWrites;
    FlushWriteLen = length;
    if (port.StartWrite(at, length, link) == 0) port.WriteDone(0, 0);
    return 1;
  }
  LastIndexBlockID = FlushIndexBlockID;
  TRQ_MSG_IN(kFlush, LOGFS, 200,
             SegmentPointAfter<"update header: ", " LastIndexBlockID=%u\n">(req, this),
             LastIndexBlockID);
  if (OptimizeRewriteIndexState != 0) return 0;
  header.SetFirstIndexBlockID(FlushIndexBlockID);
  TRQ_MSG_IN(kFlush, LOGFS, 100,
             SegmentPointAfter<"update header ",
                               " hdr-close=%d "
                               "hdr-size=%lld hdr-index=%u\n">(req, this),
             header.FileClosed(), static_cast<long long>(header.FileSize()),
             header.FirstIndexBlockID());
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
               SegmentPointAfter<"mark indexed blocks - ",
                                 " BlockID=%u BlockComplete=%d "
                                 "BlockIndexed=%d\n">(req, this),
               id, static_cast<u8>(info.Complete()), static_cast<u8>(info.Indexed()));
    const bool holdsLogs = info.LogCount() != 0 || info.EndPosArraySize() != 0;
    if (holdsLogs && info.UnusedLogs() == 0 && info.Transparent() == 0)
      pushOptimizeCompleteCandidate(id);
  }
  done->FlushNotIndexedBlocks.clear();
  // The index on storage no longer needs the blocks freed before it.
  if (::trq::PointOn(LOGFS, 200)) {
    for (u32 id : done->NotIndexedFreeBlockList)
      TRQ_MSG_IN(kFlush, LOGFS, 200,
                 SegmentPointAfter<"free not-indexed blocks - ", " BlockID=%u\n">(req, this), id);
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
             SegmentPointAfter<"ProceedFlushIndex - write failed ",
                               " IOSucceed=%d "
                               "SwapDetected=%d\n">(req, this),
             static_cast<int>(req->IOSucceed), static_cast<int>(file->SwapDetected));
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
               SegmentPointAfter<"pend-",
                                 " PendingFlushList-size=%lu "
                                 "bLastRequest=%d\n">(parked, parked->finst, owner, self),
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
