#include "Compress/Instance/TransparentHoleTracker.h"

#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kNotBuiltMessage = 1993;

}  // namespace

TransparentHoleTracker::TransparentHoleTracker(u32 fileSize, u32 blockSize,
                                               ActiveWritesMap& writes)
    : fileSize(fileSize),
      blockSize(blockSize),
      activeWrites(writes),
      phase(PhaseTracking),
      bytecount(0),
      curBlock(_firstBlockAfterIndex(fileSize, blockSize)),
      maxOffset(0),
      interrupted(false) {
  TRQ_MSG(LOGFS, 100, "HoleTracker file-size=%llu\n", static_cast<unsigned long long>(fileSize));
}

// The plan's bookkeeping is not in this build. A tracker that cannot follow
// the plan must not vouch for it, so each of these breaks it for good.
static void NotBuilt(const char* operation, TransparentHoleTracker* tracker) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage,
                 "TransparentHoleTracker::%s: not available in this build (Tracker=%p)\n",
                 operation, static_cast<void*>(tracker));
  tracker->interrupted = true;
}

void TransparentHoleTracker::dataWritten(u32 pos, u32 len) {
  NotBuilt("dataWritten", this);
  TRQ_MSG(LOGFS, 100, "HoleTracker pos=%llu len=%u max-offset=%llu interrupted=%d\n",
          static_cast<unsigned long long>(pos), len, static_cast<unsigned long long>(maxOffset),
          static_cast<int>(interrupted));
}

void TransparentHoleTracker::logAdded(u32 pos, u32 len, u32 BlockID, bool optimize) {
  NotBuilt("logAdded", this);
  TRQ_MSG(LOGFS, 100,
          "HoleTracker pos=%llu len=%u BlockID=%u optimize=%d phase=%d cur-block=%u bytecount=%u "
          "last-block=%u interrupted=%d\n",
          static_cast<unsigned long long>(pos), len, BlockID, static_cast<int>(optimize),
          static_cast<int>(phase), curBlock, bytecount, lastBlock, static_cast<int>(interrupted));
}

void TransparentHoleTracker::copiedFullBlock(u32 source, u32 dest) {
  NotBuilt("copiedFullBlock", this);
  TRQ_MSG(LOGFS, 100,
          "HoleTracker phase=%d source=%u dest=%u cur-block=%u last-block=%u block-gap=%u "
          "interrupted=%d\n",
          static_cast<int>(phase), source, dest, curBlock, lastBlock, blockGap,
          static_cast<int>(interrupted));
}

bool TransparentHoleTracker::proceedToOptimizeFull() {
  NotBuilt("proceedToOptimizeFull", this);
  TRQ_MSG(LOGFS, 100,
          "HoleTracker interrupted=%d bytecount=%u filesize=%llu activewrites-check=%d\n",
          static_cast<int>(interrupted), bytecount, static_cast<unsigned long long>(fileSize), 0);
  return false;
}

bool TransparentHoleTracker::canTruncate() const {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage,
                 "TransparentHoleTracker::%s: not available in this build (Tracker=%p)\n",
                 "canTruncate", static_cast<const void*>(this));
  TRQ_MSG(LOGFS, 100,
          "HoleTracker interrupted=%d phase=%d last-block=%u cur-block=%u max-offset=%llu "
          "active-empty=%d\n",
          static_cast<int>(interrupted), static_cast<int>(phase), lastBlock, curBlock,
          static_cast<unsigned long long>(maxOffset), static_cast<int>(activeWrites.empty()));
  return false;
}

u32 TransparentHoleTracker::offsetToTruncate() const {
  const u32 offset = maxOffset - blockGap * blockSize;
  TRQ_MSG(LOGFS, 100, "HoleTracker offset=%llu max-offset=%llu block-gap=%u\n",
          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(maxOffset), blockGap);
  return offset;
}

bool TransparentHoleTracker::shouldSkipOptimizePartial() const {
  TRQ_MSG(LOGFS, 100, "HoleTracker interrupted=%d\n", static_cast<int>(interrupted));
  return !interrupted;
}

bool TransparentHoleTracker::_offsetIsInBlock(u32 offset, u32 block) const {
  const u32 first = 512 + block * blockSize;
  const u32 end = 512 + (block + 1) * blockSize;
  return first <= offset && offset < end;
}

u32 TransparentHoleTracker::_firstBlockAfterIndex(u32 size, u32 blockSize) {
  if (size <= 512) return 2;
  // A zero block size comes only from a damaged header; no block then holds
  // a byte of the file, so nothing lies past the index.
  if (blockSize == 0) return 2;
  return (size - 513) / blockSize + 2;
}
