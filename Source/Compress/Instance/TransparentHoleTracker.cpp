/*
 * Runs a three-phase state machine fed by reports of client writes, placed logs and block copies.
 * While tracking, logs may advance by at most one block at a time, and the optimiser's logs must
 * add up to the file size before proceedToOptimizeFull starts the copying phase. copiedFullBlock
 * then accepts copies in ascending order, and canTruncate agrees once the last block has been
 * moved and no write is in flight. A report that does not fit sets interrupted, which no method
 * here clears.
 */
#include "Compress/Instance/TransparentHoleTracker.h"

#include <cstdint>

#include "Utils/LogGroups.h"
#include "Utils/trq_sequence/TracePoint.h"

TransparentHoleTracker::TransparentHoleTracker(u32 fileSize, u32 blockSize, ActiveWritesMap& writes)
    : fileSize(fileSize),
      blockSize(blockSize),
      activeWrites(writes),
      phase(PhaseTracking),
      bytecount(0),
      curBlock(_firstBlockAfterIndex(fileSize, blockSize)),
      maxOffset(0),
      interrupted(false) {
  TRQ_MSG(LOGFS, 100, "HoleTracker file-size=%lu\n", static_cast<unsigned long>(fileSize));
}

void TransparentHoleTracker::dataWritten(u32 pos, u32 len) {
  switch (phase) {
    case PhaseTracking:
      // Grows in this phase only; the later phases compare against the frozen value.
      if (maxOffset < pos + len) maxOffset = pos + len;
      break;
    case PhaseCopied:
      if (_offsetIsInBlock(pos, lastBlock)) interrupted = true;
      // The right side is where the file would end after the copy-down. With blocks of 100 bytes,
      // a gap of 6 and maxOffset 1450 that is 850, so a write at 900 breaks the plan.
      if (pos > maxOffset - blockGap * blockSize) interrupted = true;
      break;
    case PhaseCopying:
      if (pos > maxOffset - blockGap * blockSize) interrupted = true;
      break;
  }
  TRQ_MSG(LOGFS, 100, "HoleTracker pos=%lu len=%u max-offset=%lu interrupted=%d\n",
          static_cast<unsigned long>(pos), len, static_cast<unsigned long>(maxOffset),
          static_cast<int>(interrupted));
}

void TransparentHoleTracker::logAdded(u32 pos, u32 len, u32 BlockID, bool optimize) {
  switch (phase) {
    case PhaseTracking:
      if (BlockID != curBlock) {
        if (BlockID != curBlock + 1) {
          interrupted = true;
          // Leaves the switch, so the log is not counted but the trace is still written.
          break;
        }
        curBlock = BlockID;
      }
      if (optimize)
        bytecount += len;
      else if (pos < fileSize)
        interrupted = true;  // a client log over the old plain data
      break;
    case PhaseCopying:
      // New logs may still extend the tail, which moves the end that the copy has to reach.
      if (BlockID == lastBlock + 1)
        lastBlock = BlockID;
      else if (BlockID != lastBlock)
        interrupted = true;
      break;
    case PhaseCopied:
      interrupted = true;
      break;
  }
  TRQ_MSG(LOGFS, 100,
          "HoleTracker pos=%lu len=%u BlockID=%u optimize=%d phase=%d cur-block=%u bytecount=%u "
          "last-block=%u interrupted=%d\n",
          static_cast<unsigned long>(pos), len, BlockID, static_cast<int>(optimize),
          static_cast<int>(phase), curBlock, bytecount, lastBlock, static_cast<int>(interrupted));
}

void TransparentHoleTracker::copiedFullBlock(u32 source, u32 dest) {
  if (phase == PhaseCopying || phase == PhaseCopied) {
    if (dest != curBlock || source != dest + blockGap) {
      interrupted = true;
    } else {
      curBlock = dest + 1;
      // The phase changes one block early. With gap 6 and lastBlock 9, copying 8 to 2 gives 2 + 1
      // + 6 = 9 and ends PhaseCopying, while block 9 still has to be copied to 3.
      if (dest + 1 + blockGap >= lastBlock) phase = PhaseCopied;
    }
  }
  TRQ_MSG(LOGFS, 100,
          "HoleTracker phase=%d source=%u dest=%u cur-block=%u last-block=%u block-gap=%u "
          "interrupted=%d\n",
          static_cast<int>(phase), source, dest, curBlock, lastBlock, blockGap,
          static_cast<int>(interrupted));
}

bool TransparentHoleTracker::proceedToOptimizeFull() {
  // Only the first write that ends past 0 is looked at: writes are ordered by
  // their end, so it is the one nearest the file's start.
  const i64 limit = fileSize != 0 ? static_cast<i64>(fileSize) : INT64_MAX;
  const auto first = activeWrites.upper_bound(0);
  // With a file size of 0 the limit is so high that a pending write counts wherever it starts.
  const bool writeInside = first != activeWrites.end() && first->second.Pos < limit;
  if (writeInside) interrupted = true;
  TRQ_MSG(LOGFS, 100,
          "HoleTracker interrupted=%d bytecount=%u filesize=%lu activewrites-check=%d\n",
          static_cast<int>(interrupted), bytecount, static_cast<unsigned long>(fileSize),
          static_cast<int>(writeInside));
  // A byte count that does not match yet leaves the plan intact, so the caller may ask again after
  // more logs.
  if (interrupted || bytecount != fileSize) return false;
  lastBlock = curBlock;
  blockGap = _firstBlockAfterIndex(fileSize, blockSize);
  curBlock = 0;
  phase = PhaseCopying;
  TRQ_MSG(LOGFS, 200, "ok\n");
  return true;
}

bool TransparentHoleTracker::canTruncate() const {
  TRQ_MSG(LOGFS, 100,
          "HoleTracker interrupted=%d phase=%d last-block=%u cur-block=%u max-offset=%lu "
          "active-empty=%d\n",
          static_cast<int>(interrupted), static_cast<int>(phase), lastBlock, curBlock,
          static_cast<unsigned long>(maxOffset), static_cast<int>(activeWrites.empty()));
  if (interrupted || phase != PhaseCopied) return false;
  // Holds only after the last block was copied too: with gap 6 and lastBlock 9, curBlock must have
  // reached 4.
  if (curBlock + blockGap != lastBlock + 1) return false;
  if (!_offsetIsInBlock(maxOffset, lastBlock)) return false;
  if (!activeWrites.empty()) return false;
  TRQ_MSG(LOGFS, 100, "ok\n");
  return true;
}

u32 TransparentHoleTracker::offsetToTruncate() const {
  const u32 offset = maxOffset - blockGap * blockSize;
  TRQ_MSG(LOGFS, 100, "HoleTracker offset=%lu max-offset=%lu block-gap=%u\n",
          static_cast<unsigned long>(offset), static_cast<unsigned long>(maxOffset), blockGap);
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
  // Also keeps size - 513 from wrapping below zero.
  if (size <= 512) return 2;
  // A zero block size comes only from a damaged header; no block then holds
  // a byte of the file, so nothing lies past the index.
  if (blockSize == 0) return 2;
  // Two past the block holding the file's last byte: size 1000 with blocks of 100 gives 487 / 100
  // + 2 = 6, as byte 999 lies in block 4.
  return (size - 513) / blockSize + 2;
}
