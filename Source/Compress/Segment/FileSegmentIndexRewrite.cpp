// The index rewrite: the whole index rebuilt from the log list into a fresh
// index buffer (rewriteIndexToBuffer). Nothing in the engine starts it.
#include <set>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFF;
// The log header in front of every log's data, absent in a transparent block.
constexpr u32 kLogHeaderSize = 16;

void* P(const void* p) { return const_cast<void*>(p); }

// What the records of a rewrite change besides the buffer, kept to be put
// back when the rewrite gives up.
struct RecordFields {
  explicit RecordFields(const FileSegment& s)
      : indexData(s.IndexData),
        indexDataPos(s.IndexDataPos),
        lastStart(s.LastStartBlockID),
        lastOptimizeStart(s.LastOptimizeStartBlockID),
        notIndexed(s.FlushNotIndexedBlocks),
        justTruncated(s.indexJustTruncated) {}
  void Restore(FileSegment& s) const {
    s.IndexData = indexData;
    s.IndexDataPos = indexDataPos;
    s.LastStartBlockID = lastStart;
    s.LastOptimizeStartBlockID = lastOptimizeStart;
    s.FlushNotIndexedBlocks = notIndexed;
    s.indexJustTruncated = justTruncated;
  }

  u8* indexData;
  u32 indexDataPos;
  u32 lastStart;
  u32 lastOptimizeStart;
  std::set<u32> notIndexed;
  u8 justTruncated;
};

// The Len field of a hole of `gap` bytes: a negative gap (a log overlapping
// the bytes accounted for) less the header size, in 26-bit two's complement.
u32 HoleLen(i64 gap, u32 headerSize) {
  if (gap >= 0) return static_cast<u32>(gap);
  return static_cast<u32>(gap - static_cast<i64>(headerSize)) & IndexLog::kLenMax;
}

// The order of the rewrite: 0 up to count - 1 without the front allocated
// block, which comes last.
std::vector<u32> RewriteOrder(u32 count, u32 front) {
  std::vector<u32> order;
  order.reserve(count + 1u);
  for (u32 i = 0; i < count; ++i)
    if (i != front) order.push_back(i);
  if (front != kNone) order.push_back(front);
  return order;
}

// Writes the records of one block from BlockLogMap (emptied on the way);
// false as soon as the buffer is full.
bool RewriteBlock(FileSegment& s, FileRequest* request, u32 block) {
  const BlockInfoStruct& info = s.LogList.GetBlock(block);
  const int transparent = static_cast<int>(info.Transparent());
  const u32 length = info.BlockLength();
  const u32 header = transparent != 0 ? 0u : kLogHeaderSize;
  i64 cur = 0;
  while (!s.BlockLogMap.empty()) {
    const auto first = s.BlockLogMap.begin();
    const i64 q = first->first;
    if (cur + header == q) {
      s.AddIndexLog(request, first->second.Pos, first->second.Len, block, transparent);
      cur += header + first->second.Len;
      s.BlockLogMap.erase(first);
    } else {
      const i64 gap = q - header - cur;
      s.AddIndexLog(request, IndexLog::kFreeOrHolePos, HoleLen(gap, header), block, transparent);
      cur = q - header;
    }
    if (s.IsIndexDataFull()) return false;
  }
  if (cur < static_cast<i64>(length)) {
    s.AddIndexLog(request, IndexLog::kFreeOrHolePos, static_cast<u32>(length - cur), block,
                  transparent);
    if (s.IsIndexDataFull()) return false;
  }
  return true;
}

}  // namespace

bool FileSegment::rewriteIndexToBuffer(FileRequest* request) {
  const u32 count = ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  const RecordFields saved(*this);
  IndexData = nullptr;
  const u32 front = AllocatedDataBlocksList.Empty() ? kNone : AllocatedDataBlocksList.Entries().front();
  TRQ_MSG(LOGFS, 100, "file=%p segment=%p BlockCount=%u AllocatedFront=%u\n", P(file), P(this),
          count, front);

  std::vector<u32> empty;
  std::vector<u32> created;  // blocks the rewrite entered into the log list
  bool full = false;
  for (u32 block : RewriteOrder(count, front)) {
    if (!LogList.isBlockInMap(block)) created.push_back(block);
    LogList.GetBlockLog(block, BlockLogMap);
    if (BlockLogMap.empty()) empty.push_back(block);
    if (!RewriteBlock(*this, request, block)) {
      full = true;
      break;
    }
  }

  if (full) {
    TRQ_MSG(LOGFS, 100, "file=%p segment=%p index buffer full, rewrite given up\n", P(file),
            P(this));
    delete[] IndexData;
    saved.Restore(*this);
    BlockLogMap.clear();
    for (u32 block : created) LogList.RemoveBlock(block);
    return false;
  }
  for (u32 block : empty) LogList.RemoveBlock(block);
  delete[] saved.indexData;
  IndexWriteBlockID = kNone;
  IndexWriteBlockPos = 0;
  LastStartBlockID = kNone;
  indexJustTruncated = 1;
  return true;
}
