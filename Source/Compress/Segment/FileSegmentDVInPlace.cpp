// The in-place conversion of a plain file into a container where it lies
// (operation 15), the writing of the index of a partly converted container
// (operation 16) and the log compression task that makes block 0.
//
// Container block i lies at 512 + i x FileBlockSize, so the plain bytes there
// stay where they are as transparent blocks: only the start of the file is
// read, compressed into block 0 and written back together with the header
// sector. That write replaces bytes of the user's file, so every road that
// fails before the new start is known to be on storage puts the original
// bytes back (and cuts a file that grew) before the instance serves the file
// as plain again; when even that fails, the instance is left on the invalid
// container with a write error instead, so that reads fail loudly.
#include <cstring>
#include <string>
#include <vector>

#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Format/BlockMarks.h"
#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Format/PaddingHeader.h"
#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/TransparentHoleTracker.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TaskOutputBufferMulti.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/RequestBlockIOPort.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Compress/Segment/SegmentStepQueue.h"
#include "Compress/Request/ServerPort.h"
#include "SysUtils/SysClock.h"
#include "Utils/ActionTracker.h"
#include "Utils/Counters.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"
#include "ZLibWrapper/ZlibWrapper.h"

namespace {

constexpr u32 kSector = ContainerGeometry::kHeaderSectorSize;
// The I/O buffer of phase 0 (behind its 16-byte header) and the output of
// the first block (the header sector, then the block).
constexpr u32 kReadBufferSize = 131056;
constexpr u32 kReadBufferHeader = 16;
constexpr u32 kFirstBlockOutput = 131072;
// The largest block size for which phase 0's two blocks' worth,
// 2 x FileBlockSize + 512 bytes, fits the read buffer.
constexpr u32 kMaxConvertibleBlockSize = (kReadBufferSize - kSector) / 2;
// ResetBlock's caller code for the conversion.
constexpr u32 kResetByConversion = 6;
// The request's SetEndOfFileActive while a wholly compressed file is cut,
// and while its header is written after the cut.
constexpr u32 kCutUnderWay = 1;
constexpr u32 kHeaderAfterCut = 2;

enum DVInPlaceState_E : u32 {
  DVIP_None = 0,
  DVIP_Phase0 = 1,
  DVIP_PhaseI = 2,
  DVIP_PhaseII = 3,
  DVIP_UpdateHeader = 4,
  DVIP_FirstBlockFailed = 5,
  // The original first bytes are being put back after a failed first-block
  // write; Finish continues as a failure in phase I once they are.
  DVIP_Restore = 6,
};

u64 NowMs() { return static_cast<u64>(gSystemClock.m_CurrentMsec); }

long InstanceStatus(const FileRequest* req) {
  return req->finst != nullptr ? static_cast<long>(req->finst->GetStatus()) : 0;
}

CompressFileInstance* InstanceOf(const FileRequest* req) {
  return static_cast<CompressFileInstance*>(req->finst);
}

// 1 block for a size up to 512 bytes, else one per FileBlockSize beyond the
// header sector, rounded up.
u32 PlainBlockCount(i64 size, u32 fbs) {
  if (size <= static_cast<i64>(kSector) || fbs == 0) return 1;
  const i64 beyond = size - kSector;
  return static_cast<u32>((beyond + fbs - 1) / static_cast<i64>(fbs));
}

void AppendLog(std::vector<u8>* stream, u32 version, u64 pos, const u8* data, u32 len) {
  LogHeader log;
  log.SetVersionAndPos(version, pos);
  log.SetLen(len);
  const CheckValueRule rule = CheckValueRule::FromConfig();
  log.SetCrc(rule.Compute(CheckValueRule::LogPieces(log.Bytes(), data, len)));
  stream->insert(stream->end(), log.Bytes(), log.Bytes() + LogHeader::kSize);
  stream->insert(stream->end(), data, data + len);
}

// The first buffer of the request's first-block output (null without one).
u8* FirstBlockBuffer(const FileRequest* req) {
  const auto* out = dynamic_cast<const TaskOutputBufferMulti*>(req->TaskOutput);
  return out != nullptr && !out->buffers.empty() ? out->buffers[0] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The block setup of a partly converted file

void FileSegment::SetUpConvertedBlocks() {
  const u32 fbs = file->header.FileBlockSize();
  file->m_FileSize = file->header.FileSize();
  file->BlockCount = PlainBlockCount(file->m_FileSize, fbs);
  const i64 beyond = file->m_FileSize - kSector;
  const u32 rest = beyond > 0 && fbs != 0 ? static_cast<u32>(beyond % static_cast<i64>(fbs)) : 0;
  LastBlockLen = rest == 0 ? fbs : rest;
  IndexMaxBlockID = file->BlockCount;
  IndexCurrBlockID = 1;
}

void FileSegment::ClearConversionFields() {
  DVInPlaceState = 0;
  DVInPlaceStopped = 0;
  IndexMaxBlockID = 0;
  IndexCurrBlockID = 0;
  LastBlockLen = 0;
  DVInPlaceOneBlock = 0;
  DVInPlaceTwoBlocks = 0;
}

// ---------------------------------------------------------------------------
// Operation 15: the conversion

int FileSegment::DVInPlace(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" FileSize=%lld DiskFileSize=%lld HeaderFileSize=%lld\n">(req, this),
          static_cast<long long>(file->m_FileSize), static_cast<long long>(file->DiskFileSize),
          static_cast<long long>(header.FileSize()));
  const u32 fbs = header.FileBlockSize();
  if (gSysLog.GroupLevel(LOGFS) >= LOG_INFO) {
    const u8 session = req->Server != nullptr ? req->Server->DVSession : 0;
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "DVInPlace [FileName:%s FileHandle=%s] DVSession=%d\n",
                   FInstance::NameForLog(req->finst).c_str(), req->GetFileHandleHex().c_str(),
                   static_cast<int>(session));
  }
  TimeStamp = NowMs();
  file->m_FileSize = header.FileSize();
  if (header.DVInProgress() == 1) file->DiskFileSize = header.FileSize();
  file->BlockCount = file->DiskFileSize == 0 ? 0 : PlainBlockCount(file->DiskFileSize, fbs);
  if (DVInPlaceState == DVIP_None) DVInPlaceState = DVIP_Phase0;
  DVInPlaceStopped = 0;
  DVInPlaceOverwriteLen = 0;
  DVInPlaceRestoreStep = 0;
  if (header.DVInProgress() == 2) {
    header.SetDVInProgress(1);
  } else if (header.DVInProgress() == 1) {
    // Phase I ended on storage before: block 0 is there, the index is not.
    FirstIndexBlockID = kNone;
    DVInPlaceState = DVIP_PhaseII;
    file->ResetBlockCaller = kResetByConversion;
    file->ResetBlock(0);
    AddLog(req, 0, fbs + kSector, 0, 1, 0);
    FileModified = 1;
    file->FileModified = 1;
  }
  req->IODone = 0;
  req->TaskDone = 0;
  req->OriginalOperation = req->Operation;
  req->Operation = OP_DVInPlace;
  req->IOSucceed = 1;
  req->IOTransferLen = 0;
  IndexLoadInProgress = 1;
  IndexLoaded = 0;
  LastWriteBlockID = kNone;
  if (req->TaskInputBuffer == nullptr) {
    req->ReleaseIOData();
    req->AllocIOData(kReadBufferSize, kReadBufferHeader);
    req->IODoneLen = 0;
  }
  req->AddRef();
  req->finst->StartInternalIO(true);
  TRQ_ACTION_START("DVInPlace", LOGFS, req->ActionId, req, "DVInPlace");
  if (DVInPlaceState == DVIP_Phase0 && (fbs == 0 || fbs > kMaxConvertibleBlockSize)) {
    // Phase 0 would read past its buffer: the file stays as it is.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1013,
                   "DVInPlace Stop - FileBlockSize=%u does not fit the first read (at most "
                   "%u).\n",
                   fbs, kMaxConvertibleBlockSize);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    DVInPlaceStopped = 1;
    DVInPlaceState = DVIP_FirstBlockFailed;
  }
  return ProceedDVInPlace(req);
}

int FileSegment::ProceedDVInPlace(FileRequest* req) {
  static SegmentStepQueue steps(
      OP_DVInPlace, [](FileSegment* segment, FileRequest* r) { return segment->StepDVInPlace(r); });
  return steps.Run(this, req);
}

bool FileSegment::DVInPlaceClosedOrStopped(const FileRequest* req) const {
  return req->IsServerConnectionClosed() != 0 || DVInPlaceStopped != 0;
}

int FileSegment::StepDVInPlace(FileRequest* req) {
  TRQ_SCOPE_IN("ProceedDVInPlace", LOGFS, 1);
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPoint<" DiskFileSize=%lld state=%d\n">(req, this),
             static_cast<long long>(file->DiskFileSize), static_cast<int>(DVInPlaceState));
  bool again = true;
  int rc = 1;
  while (again) {
    again = false;
    TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 200, SegmentPoint<" DVInPlaceState=%d\n">(req, this),
               static_cast<int>(DVInPlaceState));
    switch (DVInPlaceState) {
      case DVIP_Phase0:
        rc = DVInPlaceReadStart(req, &again);
        break;
      case DVIP_PhaseI:
        rc = DVInPlaceFirstBlock(req, &again);
        break;
      case DVIP_PhaseII:
        rc = DVInPlaceEnterBlocks(req, &again);
        break;
      case DVIP_UpdateHeader:
        rc = DVInPlaceUpdateHeader(req, &again);
        break;
      case DVIP_Restore:
        rc = DVInPlaceRestoreStart(req);
        break;
      default:
        rc = DVInPlaceFinish(req);
        break;
    }
  }
  return rc;
}

int FileSegment::DVInPlaceStopWith(FileRequest* req, int number, const char* format) {
  const long status = InstanceStatus(req);
  gSysLog.LogMsg(LOGFS, LOG_ERROR, number, format, status, status);
  req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 50, SegmentPoint<" DVInPlaceState=%d\n">(req, this),
             static_cast<int>(DVInPlaceState));
  DVInPlaceStopped = 1;
  return DVInPlaceFinish(req);
}

// State 1: read the start of the plain file.
int FileSegment::DVInPlaceReadStart(FileRequest* req, bool* again) {
  if (req->IOSucceed == 0)
    return DVInPlaceStopWith(req, 1007,
                             "DVInPlace Stop - Read Failed (error=%ld) (hex-error=%lx).\n");
  const bool nothingCame = req->IODone != 0 && req->IOTransferLen == 0;
  if (req->IOSucceed == 1) {
    req->IODoneLen += req->IOTransferLen;
    req->IOTransferLen = 0;
  }
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-0 ", " IODoneLen=%u\n">(req, this), req->IODoneLen);
  const u32 fbs = file->header.FileBlockSize();
  const i64 disk = file->DiskFileSize;
  const i64 twoBlocks = 2 * static_cast<i64>(fbs) + kSector;
  const i64 oneBlock = static_cast<i64>(fbs) + kSector;
  i64 target = 0;
  if (disk <= twoBlocks && DVInPlaceOneBlock == 0) {
    target = disk;
    TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
               "small file, trying to compress two blocks, size=%u\n", static_cast<u32>(disk));
  } else {
    target = disk < oneBlock ? disk : oneBlock;
  }
  if (target > static_cast<i64>(req->IODoneLen)) {
    // A read that delivered nothing found the end of a file shorter than its
    // size said: reading on would never end.
    if (nothingCame)
      return DVInPlaceStopWith(req, 1007,
                               "DVInPlace Stop - Read Failed (error=%ld) (hex-error=%lx).\n");
    req->IODone = 0;
    const u32 at = req->IODoneLen;
    const u32 len = static_cast<u32>(target - at);
    TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100, "DVIP Phase-0 iodonlen=%u iolen=%u\n", at, len);
    RequestBlockIOPort port(req, file);
    if (port.StartRead(at, len, req->IOData + at) != 0) return 1;
    return port.ReadDone(0, 0);
  }
  DVInPlaceState = DVIP_PhaseI;
  req->IODone = 1;
  if (req->IODoneLen > fbs + kSector) DVInPlaceTwoBlocks = 1;
  *again = true;
  return 1;
}

// State 2: compress the start into block 0 and write it with the header
// sector over the file's first bytes, by FirstBlockStageOf.
int FileSegment::DVInPlaceFirstBlock(FileRequest* req, bool* again) {
  switch (FirstBlockStageOf(req)) {
    case FirstBlockStage::Failed:
      return DVInPlaceStopWith(req, 1008,
                               "DVInPlace Stop - Read/Write Failed (error=%ld) (hex-error=%lx).\n");
    case FirstBlockStage::Ended:
      return DVInPlaceFinish(req);
    case FirstBlockStage::Compress:
      if (CompressFirstBlock(req) == FirstBlockTask::Sent) return 1;
      return WriteFirstBlock(req, again);
    case FirstBlockStage::Write:
      return WriteFirstBlock(req, again);
    case FirstBlockStage::Written:
      return FirstBlockWritten(req, again);
  }
  return 1;
}

FileSegment::FirstBlockStage FileSegment::FirstBlockStageOf(const FileRequest* req) const {
  if (req->IOSucceed == 0) return FirstBlockStage::Failed;
  if (DVInPlaceClosedOrStopped(req)) return FirstBlockStage::Ended;
  if (req->TaskDone == 0) return FirstBlockStage::Compress;
  if (req->IODone == 0) return FirstBlockStage::Write;
  return FirstBlockStage::Written;
}

// The header sector (and, for a file with bytes, the task that compresses its
// start behind it); an empty file's sector is written at once.
FileSegment::FirstBlockTask FileSegment::CompressFirstBlock(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  const i64 disk = file->DiskFileSize;
  if (disk != 0) {
    req->IODoneLen += req->IOTransferLen;
    req->IOTransferLen = 0;
    if (LogWriteContext == nullptr) AllocWriteContext();
    file->ResetBlockCaller = kResetByConversion;
    file->ResetBlock(0);
    LogWriteContext->WriteBlockID = 0;
    AllocatedDataBlocksList.AddAllocatedBlock(0);
    req->SetTaskOutput(new TaskOutputBufferMulti(kFirstBlockOutput, 0, kSector, 0));
    req->TaskInputBlockID = LogWriteContext->WriteBlockID;
    req->TaskInputVersion = static_cast<u8>(LogList.GetBlock(0).Version());
    req->TaskInputBuffer = req->IOData;
    req->TaskInputBufferLen = req->IODoneLen;
  } else {
    req->SetTaskOutput(new TaskOutputBufferMulti(kSector, 0, 0, 0));
  }
  u8* sector = FirstBlockBuffer(req);
  header.ToSector(sector);
  sector[39] = 1;
  sector[40] = header.TruncateInProgress();
  req->IODone = 0;
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-I ", " ver=%d BlockID=%u TaskInBufLen=%u\n">(req, this),
             static_cast<int>(req->TaskInputVersion), req->TaskInputBlockID,
             req->TaskInputBufferLen);
  if (disk != 0) {
    req->TaskCommand = CCompressBufferThread::kTaskCompressLog;
    SendRequestToTask(req);
    return FirstBlockTask::Sent;
  }
  req->TaskDone = 1;
  return FirstBlockTask::Done;
}

FileSegment::FirstBlockFit FileSegment::FirstBlockFitOf(const FileRequest* req) const {
  const u32 outLen = req->TaskOutput->bufferLen;
  if (file->DiskFileSize != 0 && outLen == 0) return FirstBlockFit::NoBlock;
  if (static_cast<u64>(outLen) + kSector > file->header.FileBlockSize())
    return DVInPlaceTwoBlocks != 0 ? FirstBlockFit::RetryOneBlock : FirstBlockFit::TooLarge;
  return FirstBlockFit::Fits;
}

int FileSegment::WriteFirstBlock(FileRequest* req, bool* again) {
  switch (FirstBlockFitOf(req)) {
    case FirstBlockFit::NoBlock:
      // No block came out: the header sector must never go over the file's
      // first bytes without block 0 behind it.
      gSysLog.LogMsg(
          LOGFS, LOG_ERROR, 1012,
          "DVInPlace Stop - the first block could not be compressed (TaskInputBufferLen=%u).\n",
          req->TaskInputBufferLen);
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return RefuseFirstBlock(req);
    case FirstBlockFit::RetryOneBlock:
      TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100, "Two blocks did not fit, now trying with one\n");
      DVInPlaceOneBlock = 1;
      DVInPlaceTwoBlocks = 0;
      DVInPlaceState = DVIP_Phase0;
      req->IODone = 0;
      req->TaskDone = 0;
      req->IOSucceed = 1;
      req->IODoneLen = 0;
      req->IOTransferLen = 0;
      FreeWriteContext();
      *again = true;
      return 1;
    case FirstBlockFit::TooLarge:
      if (gSysLog.GroupLevel(LOGFS) >= LOG_REPORT)
        gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "DVInPlace Stop - Failed compress 1st block - %s\n",
                       req->IdentityText().c_str());
      return RefuseFirstBlock(req);
    case FirstBlockFit::Fits:
      break;
  }
  return StartFirstBlockWrite(req);
}

int FileSegment::RefuseFirstBlock(FileRequest* req) {
  DVInPlaceStopped = 1;
  DVInPlaceState = DVIP_FirstBlockFailed;
  return DVInPlaceFinish(req);
}

// The header sector and block 0 over the file's first bytes.
int FileSegment::StartFirstBlockWrite(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  u8* sector = FirstBlockBuffer(req);
  if (file->DiskFileSize <= static_cast<i64>(fbs) + kSector || DVInPlaceTwoBlocks != 0) {
    // Wholly in block 0. A file of two blocks' worth keeps block 1's plain
    // bytes behind block 0 until the cut: storage says 1 until then, so a
    // reader takes them for the transparent block they still are, never
    // for a damaged data block. The header with 0 follows the cut.
    if (DVInPlaceTwoBlocks == 0) sector[39] = 0;
    header.SetDVInProgress(0);
  }
  const u32 writeLen = req->TaskOutput->bufferLen + kSector;
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-I ", " WritePos=%lld WriteLen=%u\n">(req, this), 0LL,
             writeLen);
  RequestBlockIOPort port(req, file);
  if (port.StartWrite(0, writeLen, sector) != 0) {
    DVInPlaceOverwriteLen = writeLen;
    file->SetMTValidity(0);
    return 1;
  }
  return port.WriteDone(0, 0);
}

// The write has ended: the file's start is the header sector and block 0, or
// a write that stored fewer bytes than asked tore it (the road of a failed
// write).
int FileSegment::FirstBlockWritten(FileRequest* req, bool* again) {
  if (req->IODoneLen != req->TaskOutput->bufferLen + kSector) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1020,
                   "DVInPlace - the first block's write stored %u of %u bytes\n", req->IODoneLen,
                   req->TaskOutput->bufferLen + kSector);
    return DVInPlaceStopWith(req, 1008,
                             "DVInPlace Stop - Read/Write Failed (error=%ld) (hex-error=%lx).\n");
  }
  DVInPlaceOverwriteLen = 0;
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-I done ", "\n">(req, this));
  if (file->DiskFileSize > static_cast<i64>(kSector)) {
    const u32 head = file->header.FileBlockSize() + kSector;
    const u32 len = req->TaskInputBufferLen;
    AddLog(req, 0, len < head ? len : head, req->TaskInputBlockID, 1, 0);
    if (len > head) AddLog(req, head, len - head, req->TaskInputBlockID, 1, 0);
    CloseCurrentBlock(false);
    FileModified = 1;
    file->FileModified = 1;
  }
  InstanceOf(req)->DVInPlaceStop(req, true);
  DVInPlaceState = DVIP_PhaseII;
  *again = true;
  return 1;
}

// State 3: cut a wholly compressed file, or enter the transparent blocks and
// flush the index as it fills.
int FileSegment::DVInPlaceEnterBlocks(FileRequest* req, bool* again) {
  const bool invalid =
      bStopOptimizeOnError != 0 || file->SwapDetected != 0 || file->ClosedOnError != 0;
  // A header write that stored fewer bytes arrives as a failed one.
  if ((req->IOSucceed == 0 || invalid) && req->SetEndOfFileActive == kHeaderAfterCut)
    return DVInPlaceStopWith(req, 1011,
                             "DVInPlace Stop - Write Header Failed (error=%ld) (hex-error=%lx).\n");
  if (req->IOSucceed == 0 || invalid)
    return DVInPlaceStopWith(req, 1010,
                             "DVInPlace Stop - Write Index Failed (error=%ld) (hex-error=%lx).\n");
  if (DVInPlaceClosedOrStopped(req)) return DVInPlaceFinish(req);
  FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  if (header.DVInProgress() == 0) return DVInPlaceCut(req);
  if (IndexMaxBlockID == 0) {
    const i64 beyond = file->m_FileSize - kSector;
    const u32 rest = beyond > 0 ? static_cast<u32>(beyond % static_cast<i64>(fbs)) : 0;
    LastBlockLen = rest == 0 ? fbs : rest;
    IndexMaxBlockID = file->BlockCount;
    IndexCurrBlockID = 1;
    FirstTransparentBlockID = 1;
  }
  if (file->holeTracker == nullptr && IndexMaxBlockID <= 19)
    file->holeTracker =
        new TransparentHoleTracker(static_cast<u32>(file->m_FileSize), fbs, ActiveWrites);
  if (static_cast<i64>(IndexCurrBlockID) >= IndexMaxBlockID) {
    TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
               SegmentPointAfter<"DV-Phase-II done ",
                                 " IndexDataPos=%u IndexCurrentBlockID=%u "
                                 "IndexMaxBlockID=%lld\n">(req, this),
               IndexDataPos, IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID));
    if (DVInPlaceClosedOrStopped(req)) return DVInPlaceFinish(req);
    DVInPlaceState = DVIP_UpdateHeader;
    req->IODone = 0;
    *again = true;
    return 1;
  }
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-II ",
                               " IndexDataPos=%u IndexCurrBlockID=%u "
                               "IndexMaxBlockID=%lld\n">(req, this),
             IndexDataPos, IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID));
  do {
    const u32 id = IndexCurrBlockID;
    const bool last = static_cast<i64>(id) + 1 == IndexMaxBlockID;
    if (AddLog(req, ContainerGeometry::BlockOffset(id, fbs), last ? LastBlockLen : fbs, id, 1, 1) ==
        0)
      return DVInPlaceStopWith(
          req, 1010, "DVInPlace Stop - Write Index Failed (error=%ld) (hex-error=%lx).\n");
    ++IndexCurrBlockID;
  } while (!IsIndexDataFull() && static_cast<i64>(IndexCurrBlockID) < IndexMaxBlockID);
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"DV-Phase-II ",
                               " IndexDataPos=%u IndexCurrentBlockID=%u "
                               "IndexMaxBlockID=%lld\n">(req, this),
             IndexDataPos, IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID));
  PendingFlushList.push_front_addref(req);
  ++gCounters.DVInPlaceIndexFlushes;
  // A flush already under way takes the records with it and proceeds the
  // parked request at its end.
  if (FlushIndexActive == 0) FlushIndex(req);
  return 1;
}

// State 3 for a file wholly in block 0: the cut behind block 0, then, for a
// file whose storage header still says 1, the header with 0.
int FileSegment::DVInPlaceCut(FileRequest* req) {
  const i64 size =
      static_cast<i64>(req->TaskOutput != nullptr ? req->TaskOutput->bufferLen : 0) + kSector;
  if (req->SetEndOfFileActive == 0) {
    req->SetEndOfFileActive = kCutUnderWay;
    RequestBlockIOPort port(req, file);
    if (port.StartSetEndOfFile(size) != 0) {
      file->SetMTValidity(0);
      return 1;
    }
    req->SetEndOfFileActive = 0;
    return port.SetEndOfFileDone(0);
  }
  if (req->SetEndOfFileActive == kCutUnderWay) {
    file->DiskFileSize = size;
    file->BlockCount = PlainBlockCount(size, file->header.FileBlockSize());
    if (DVInPlaceTwoBlocks != 0) {
      req->SetEndOfFileActive = kHeaderAfterCut;
      req->State = CFS_DVInPlaceUpdateHeader;
      if (file->IsPendingWriteHeader(req) == 0) req->finst->WriteHeader(req, &file->header);
      ++gCounters.DVInPlaceHeaderWrites;
      return 1;
    }
  }
  req->SetEndOfFileActive = 0;
  file->InDVInPlaceCompleted(req);
  return DVInPlaceFinish(req);
}

// State 4: the header with DVInProgress 3.
int FileSegment::DVInPlaceUpdateHeader(FileRequest* req, bool* again) {
  (void)again;
  const bool invalid =
      bStopOptimizeOnError != 0 || file->SwapDetected != 0 || file->ClosedOnError != 0;
  if (req->IOSucceed == 0 || invalid)
    return DVInPlaceStopWith(req, 1011,
                             "DVInPlace Stop - Write Header Failed (error=%ld) (hex-error=%lx).\n");
  if (DVInPlaceClosedOrStopped(req) || req->IODone != 0) {
    TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
               "Starting OptimizeFile immediately after DVInPlace, file=%p segment=%p\n", P(file),
               P(this));
    OptimizeFile(req);
    return DVInPlaceFinish(req);
  }
  file->header.SetDVInProgress(3);
  TRQ_MSG_IN("ProceedDVInPlace", LOGFS, 100,
             SegmentPointAfter<"update header ",
                               " hdr-close=%d "
                               "hdr-size=%lld hdr-index=%u\n">(req, this),
             static_cast<int>(file->header.FileClosed()),
             static_cast<long long>(file->header.FileSize()), file->header.FirstIndexBlockID());
  req->State = CFS_DVInPlaceUpdateHeader;
  if (file->IsPendingWriteHeader(req) == 0) req->finst->WriteHeader(req, &file->header);
  file->SetMTValidity(0);
  ++gCounters.DVInPlaceHeaderWrites;
  return 1;
}

// After a failed first-block write: the original bytes, still in the I/O
// buffer, go back over the file's start, and a file that grew is cut back.
int FileSegment::DVInPlaceRestoreStart(FileRequest* req) {
  const u32 original = req->TaskInputBufferLen;
  const u32 written = DVInPlaceOverwriteLen;
  const u32 back = original < written ? original : written;
  // A write-back that stored fewer bytes than asked left the start torn.
  const bool torn = DVInPlaceRestoreStep == 1 && req->IODoneLen != back;
  if (DVInPlaceRestoreStep != 0 && (req->IOSucceed == 0 || torn)) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1009,
                   "DVInPlace Stop - the file's first %u bytes could not be put back, the file "
                   "is not served as plain (error=%ld).\n",
                   back, InstanceStatus(req));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    // Its start is neither plain nor a container on storage: the instance
    // stays on the invalid segment, whose reads fail.
    req->finst->SetWriteError(1);
    bStopOptimizeOnError = 1;
    DVInPlaceOverwriteLen = 0;
    DVInPlaceRestoreStep = 0;
    // Not a conversion: not counted, not marked as converted.
    InstanceOf(req)->DVInPlaceStop(req, true, false);
    DVInPlaceState = DVIP_PhaseII;
    return DVInPlaceFinish(req);
  }
  if (DVInPlaceRestoreStep == 0) {
    DVInPlaceRestoreStep = 1;
    req->IODone = 0;
    RequestBlockIOPort port(req, file);
    if (port.StartWrite(0, back, req->IOData) != 0) return 1;
    return port.WriteDone(0, 0);
  }
  if (DVInPlaceRestoreStep == 1 && written > original) {
    DVInPlaceRestoreStep = 2;
    RequestBlockIOPort port(req, file);
    if (port.StartSetEndOfFile(original) != 0) return 1;
    return port.SetEndOfFileDone(0);
  }
  if (written > original) file->DiskFileSize = original;
  DVInPlaceOverwriteLen = 0;
  DVInPlaceRestoreStep = 0;
  DVInPlaceState = DVIP_PhaseI;
  return DVInPlaceFinish(req);
}

int FileSegment::DVInPlaceFinish(FileRequest* req) {
  const u32 state = DVInPlaceState;
  const bool phaseI =
      state == DVIP_Phase0 || state == DVIP_PhaseI || state == DVIP_FirstBlockFailed;
  if (phaseI && DVInPlaceOverwriteLen != 0) {
    DVInPlaceState = DVIP_Restore;
    return DVInPlaceRestoreStart(req);
  }
  req->ReleaseIOData();
  req->TaskInputBuffer = nullptr;
  req->TaskInputBufferLen = 0;
  req->SetTaskOutput(nullptr);
  req->IODone = 0;
  req->TaskDone = 0;
  req->IOSucceed = 0;
  // A stop during the cut or the header after it leaves no cut under way;
  // the request's own operation must not find one.
  req->SetEndOfFileActive = 0;
  const bool closed = req->IsServerConnectionClosed() != 0;
  const bool failed = closed || DVInPlaceStopped != 0;
  FirstRecoveryBlockID = kNone;
  IndexLoadInProgress = 0;
  if (!failed) IndexLoaded = 1;
  if (gSysLog.GroupLevel(LOGFS) >= LOG_LOG) {
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "DVInPlace Time=%llu seg=%p\n",
                   static_cast<unsigned long long>(NowMs() - TimeStamp), P(this));
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "DVInPlace %s\n", req->IdentityText().c_str());
  }
  TimeStamp = 0;
  CompressFileInstance* finst = InstanceOf(req);
  if (failed) {
    bStopOptimizeOnError = 1;
    if (phaseI) {
      if (req->SegmentActiveRef) {
        req->SegmentActiveRef = 0;
        DecSegmentActiveRequestCount(req, this);
      }
      // The reset may delete this segment: nothing of it is touched after.
      finst->ResetFI();
      if (state == DVIP_FirstBlockFailed) finst->m_DVInPlaceFirstBlockRefused = 1;
      finst->DVInPlaceStop(req, false);
      finst->StopInternalIO(true);
      TRQ_ACTION_END("ProceedDVInPlace", LOGFS, req->ActionId, req, "DVInPlace failed in phase I");
      req->Release();
      return 1;
    }
    DVInPlaceState = DVIP_None;
  } else if (state != DVIP_FirstBlockFailed) {
    DVInPlaceState = DVIP_None;
  }
  TRQ_ACTION_END("ProceedDVInPlace", LOGFS, req->ActionId, req, "finished DVInPlace");
  const bool readsWaiting = !PendingReadIndexList.empty();
  CompressFile* owner = file;
  req->Operation = req->OriginalOperation;
  owner->ProceedOperation(req);
  if (readsWaiting && owner->segment == this) ResumePendingReadIndex(req);
  req->Release();
  finst->StopInternalIO(true);
  return 1;
}

// ---------------------------------------------------------------------------
// Operation 16: the index of a partly converted container

int FileSegment::DVInPlaceWriteIndex(FileRequest* req) {
  static SegmentStepQueue steps(OP_DVInPlaceWriteIndex, [](FileSegment* segment, FileRequest* r) {
    return segment->StepDVInPlaceWriteIndex(r);
  });
  return steps.Run(this, req);
}

int FileSegment::StepDVInPlaceWriteIndex(FileRequest* req) {
  FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  TRQ_MSG_IN("DVInPlaceWriteIndex", LOGFS, 100,
             SegmentPoint<" FileSize=%lld DiskFileSize=%lld HeaderFileSize=%lld\n">(req, this),
             static_cast<long long>(file->m_FileSize), static_cast<long long>(file->DiskFileSize),
             static_cast<long long>(header.FileSize()));
  if (IndexMaxBlockID == 0) {
    SetUpConvertedBlocks();
    req->AddRef();
    req->OriginalOperation = req->Operation;
    req->Operation = OP_DVInPlaceWriteIndex;
    req->IOSucceed = 1;
    // The instance keeps its segment while the road runs: a failed flush would
    // otherwise let the instance release the segment under the parked request,
    // which then never continued its own operation.
    req->finst->StartInternalIO(true);
    bStopOptimizeOnError = 0;
    LastWriteBlockID = kNone;
    if (LogWriteContext == nullptr) AllocWriteContext();
    LogList.Clear();
    file->ResetBlockCaller = kResetByConversion;
    file->ResetBlock(0);
    LogWriteContext->WriteBlockID = 0;
    AllocatedDataBlocksList.AddAllocatedBlock(0);
    AddLog(req, 0, fbs + kSector, 0, 1, 0);
    CloseCurrentBlock(true);
    FileModified = 1;
    file->FileModified = 1;
  }
  if (req->IOSucceed == 0 || bStopOptimizeOnError != 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1014, "DVInPlace Stop - Write Index Failed (error=%ld).\n",
                   InstanceStatus(req));
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    TRQ_MSG_IN("DVInPlaceWriteIndex", LOGFS, 50, SegmentPoint<" DVInPlaceState=%d\n">(req, this),
               static_cast<int>(DVInPlaceState));
    DVInPlaceStopped = 1;
    bStopOptimizeOnError = 1;
  }
  if (!DVInPlaceClosedOrStopped(req)) {
    TRQ_MSG_IN("DVInPlaceWriteIndex", LOGFS, 200,
               SegmentPoint<" IndexDataPos=%u "
                            "IndexCurrBlockID=%u IndexMaxBlockID=%lld\n">(req, this),
               IndexDataPos, IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID));
    while (static_cast<i64>(IndexCurrBlockID) < IndexMaxBlockID) {
      const u32 id = IndexCurrBlockID;
      const bool last = static_cast<i64>(id) + 1 == IndexMaxBlockID;
      AddLog(req, ContainerGeometry::BlockOffset(id, fbs), last ? LastBlockLen : fbs, id, 1, 1);
      ++IndexCurrBlockID;
      if (IsIndexDataFull() || static_cast<i64>(IndexCurrBlockID) >= IndexMaxBlockID) {
        TRQ_MSG_IN("DVInPlaceWriteIndex", LOGFS, 100,
                   SegmentPoint<" IndexDataPos=%u "
                                "IndexCurrentBlockID=%u IndexMaxBlockID=%lld\n">(req, this),
                   IndexDataPos, IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID));
        PendingFlushList.push_front_addref(req);
        if (FlushIndexActive == 0) FlushIndex(req);
        return 1;
      }
    }
  }
  if (header.DVInProgress() != 0 && header.DVInProgress() != 3 && DVInPlaceStopped == 0) {
    header.SetDVInProgress(3);
    TRQ_MSG_IN("DVInPlaceWriteIndex", LOGFS, 200,
               SegmentPointAfter<"update header ",
                                 " hdr-close=%d "
                                 "hdr-size=%lld hdr-index=%u\n">(req, this),
               static_cast<int>(header.FileClosed()), static_cast<long long>(header.FileSize()),
               header.FirstIndexBlockID());
    req->State = CFS_DVInPlaceUpdateHeader;
    if (file->IsPendingWriteHeader(req) == 0) req->finst->WriteHeader(req, &header);
    ++gCounters.DVInPlaceHeaderWrites;
    return 1;
  }
  return DVInPlaceWriteIndexEnd(req);
}

int FileSegment::DVInPlaceWriteIndexEnd(FileRequest* req) {
  req->IODone = 0;
  req->TaskDone = 0;
  req->IOSucceed = 0;
  FirstRecoveryBlockID = kNone;
  if (DVInPlaceStopped != 0) bStopOptimizeOnError = 1;
  TRQ_ACTION_END("DVInPlaceWriteIndex", LOGFS, req->ActionId, req,
                 "DVInPlace finished WriteIndex State=%d", static_cast<int>(DVInPlaceState));
  // The conversion fields go before the request's own operation runs on.
  ClearConversionFields();
  FInstance* finst = req->finst;
  req->Operation = req->OriginalOperation;
  file->ProceedOperation(req);
  req->Release();
  finst->StopInternalIO(true);
  return 1;
}

// ---------------------------------------------------------------------------
// Task 2: the start of a plain file as one log in one data block

void FileSegment::TaskCompressLog(FileRequest* req, CompressThrAllocHelper* helper) {
  auto* out = dynamic_cast<TaskOutputBufferMulti*>(req->TaskOutput);
  if (out == nullptr) return;
  out->bufferLen = 0;
  const u32 len = req->TaskInputBufferLen;
  if (helper == nullptr || out->buffers.empty() || out->ownedSize <= kSector || len == 0 ||
      req->TaskInputBuffer == nullptr)
    return;
  const FileHeaderStruct& header = file->header;
  const u32 fbs = header.FileBlockSize();
  const bool padding = header.BlockLength() == PaddingHeader::kPaddingBlockLength;

  // The plain stream: one log at position 0 for the block's worth of a
  // partly converted file, [0, FileBlockSize + 512); a second one for the
  // rest of a file of two blocks' worth, so that until the file is cut block
  // 0 also reads as the block 0 of a partly converted file.
  const u32 head = fbs + kSector;
  const u32 firstLen = len < head ? len : head;
  std::vector<u8> plain;
  plain.reserve(2 * LogHeader::kSize + static_cast<size_t>(len));
  AppendLog(&plain, req->TaskInputVersion & 1u, 0, req->TaskInputBuffer, firstLen);
  if (len > head)
    AppendLog(&plain, req->TaskInputVersion & 1u, head, req->TaskInputBuffer + head, len - head);

  u8* block = out->buffers[0] + kSector;
  const u32 streamAt = 1 + (padding ? PaddingHeader::kSize : 0);
  // Room for the stream up to where the end-of-block check would lie.
  const u32 limit = fbs < out->ownedSize - kSector ? fbs : out->ownedSize - kSector;
  if (limit <= streamAt + 4) return;
  const u32 room = limit - 4 - streamAt;
  const bool firstPair = ZlibWrapper::workingMode_ == 1 || ZlibWrapper::workingMode_ == 4;
  vb_z_stream* strm = firstPair ? helper->m_pZlibStrm : helper->m_pOctStrm;
  vb_z_stream* strmd = firstPair ? helper->m_pZlibStrmd : helper->m_pOctStrmd;
  if (strm == nullptr || strmd == nullptr) return;
  ZlibWrapper::vb_deflateReset(strm);
  strm->next_in(plain.data());
  strm->avail_in(static_cast<u32>(plain.size()));
  strm->next_out(block + streamAt);
  strm->avail_out(room);
  const int rc = ZlibWrapper::vb_deflate(strm, Z_FINISH, 0);
  const u32 produced = static_cast<u32>(strm->total_out());
  TRQ_MSG(LOGFS, 100, "req=%p BlockID=%u in=%u out=%u rc=%d\n", P(req), req->TaskInputBlockID,
          static_cast<u32>(plain.size()), produced, rc);
  if (rc != Z_STREAM_END) {
    // Larger than a block: the length says so, and phase I does not write it.
    out->bufferLen = rc == Z_OK || rc == Z_BUF_ERROR ? fbs : 0;
    return;
  }
  // What the block stands for must come back out of it unchanged.
  std::vector<u8> back(plain.size());
  ZlibWrapper::vb_inflateReset(strmd);
  strmd->next_in(block + streamAt);
  strmd->avail_in(produced);
  strmd->next_out(back.data());
  strmd->avail_out(static_cast<u32>(back.size()));
  ZlibWrapper::vb_inflate(strmd, Z_FINISH);
  if (static_cast<u32>(strmd->total_out()) != back.size() || back != plain) return;
  block[0] = kDataBlockType;
  if (padding) PaddingHeader::Write(block + 1, produced & PaddingHeader::kFieldMask);
  out->bufferLen = streamAt + produced;
  ++gCounters.DVInPlaceCompressions;
}
