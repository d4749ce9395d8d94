// The log map of a partly converted container, built in memory without an
// index: block 0 holds the compressed start of the file, every later block the
// plain bytes where they lie (transparent). Also the question whether any block
// is still transparent.
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr u32 kHeaderSector = 512;
constexpr u32 kMaxBlockSize = 0x20000;

}  // namespace

int FileSegment::DVInPlaceReadIndex(FileRequest* req) {
  TRQ_MSG(LOGFS, 100,
          SegmentPoint<" FileSize=%lld DiskFileSize=%lld HeaderFileSize=%lld "
                       "indexloaded=%u\n">(req, req != nullptr ? req->finst : nullptr, file, this),
          static_cast<long long>(file->m_FileSize), static_cast<long long>(file->DiskFileSize),
          static_cast<long long>(file->header.FileSize()), IndexLoaded);
  if (IndexLoaded != 0) return static_cast<int>(IndexLoaded);
  const u32 fbs = file->header.FileBlockSize();
  const i64 head = static_cast<i64>(fbs) + kHeaderSector;

  if (IndexMaxBlockID == 0) {
    // The header's size decides how many logs are entered: it must be one the
    // container can hold, or a damaged header would enter millions of logs.
    const i64 size = file->header.FileSize();
    const bool badBlock = fbs == 0 || fbs > kMaxBlockSize;
    const bool badSize = size < 0 || gCfgParams.IsBeyondMaxFileSize(size) ||
                         (size > head && size > file->DiskFileSize && !WhollyInBlockZero(size));
    if (badBlock || badSize) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1036,
                     "DVInPlaceReadIndex: bad header FileSize=%lld FileBlockSize=%u "
                     "DiskFileSize=%lld\n",
                     static_cast<long long>(size), fbs, static_cast<long long>(file->DiskFileSize));
      if (req != nullptr) req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      bStopOptimizeOnError = 1;
      return 0;
    }
  }

  if (AddLog(req, 0, static_cast<u32>(head), 0, 0, 0) == 0) {
    bStopOptimizeOnError = 1;
    return 0;
  }
  if (IndexMaxBlockID == 0 && WhollyInBlockZero(file->header.FileSize())) {
    // Cut behind block 0 before the header could say so: the rest of the
    // file is block 0's second log. Should block 0 not hold it, the read of
    // that range fails on the block's own records instead of inventing bytes.
    const i64 size = file->header.FileSize();
    if (AddLog(req, head, static_cast<u32>(size - head), 0, 0, 0) == 0) {
      bStopOptimizeOnError = 1;
      return 0;
    }
    file->m_FileSize = size;
    file->BlockCount = 1;
    TRQ_MSG(LOGFS, 200, "req=%p segment=%p FileSize=%lld wholly in block 0\n", P(req), P(this),
            static_cast<long long>(size));
    ClearConversionFields();
    IndexLoaded = 1;
    return 1;
  }
  if (IndexMaxBlockID == 0) SetUpConvertedBlocks();
  while (static_cast<i64>(IndexCurrBlockID) < IndexMaxBlockID) {
    const u32 id = IndexCurrBlockID;
    const i64 pos = static_cast<i64>(id) * fbs + kHeaderSector;
    const u32 len = static_cast<i64>(id) + 1 == IndexMaxBlockID ? LastBlockLen : fbs;
    if (AddLog(req, pos, len, id, 0, 1) == 0) {
      bStopOptimizeOnError = 1;
      return 0;
    }
    ++IndexCurrBlockID;
  }
  TRQ_MSG(LOGFS, 200,
          SegmentPoint<" IndexCurrBlockID=%u IndexMaxBlockID=%lld "
                       "LastBlockLen=%u\n">(req, req != nullptr ? req->finst : nullptr, file, this),
          IndexCurrBlockID, static_cast<long long>(IndexMaxBlockID), LastBlockLen);

  ClearConversionFields();
  IndexLoaded = 1;
  return 1;
}

bool FileSegment::WhollyInBlockZero(i64 size) const {
  // A file of two blocks' worth is compressed whole into block 0 and cut
  // before the header with 0 is written: such a header still says 1 and names
  // a size beyond a file that holds block 0 only.
  const i64 fbs = file->header.FileBlockSize();
  return fbs != 0 && size > fbs + kHeaderSector && size <= 2 * fbs + kHeaderSector &&
         file->DiskFileSize > kHeaderSector && file->DiskFileSize <= fbs + kHeaderSector;
}

bool FileSegment::noMoreTransparentBlocks() {
  const u32 count = file->BlockCount;
  for (u32 id = 0; id < count; ++id) {
    if (LogList.GetBlock(id).Transparent() != 0) {
      TRQ_MSG(LOGFS, 100, "at least one transparent block: BlockID=%u\n", id);
      return false;
    }
  }
  return true;
}
