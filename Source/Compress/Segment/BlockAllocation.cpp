/*
 * Carries a block id through its life: taken from the free set or from the container's end, its
 * record reset for use, later freed into a waiting set, and cut off when free ids reach the end.
 * Freeing leaves Complete set, and the next reset relies on that flag to recognise a reused block.
 * Moving ids from the waiting set to the free set is left to the caller.
 */
#include "Compress/Segment/BlockAllocation.h"

#include "Utils/SysLog.h"

u32 BlockAllocation::TakeBlock(BlockIntervalSet& freeBlockList, u32& blockCount,
                               u32& lastIndexRewriteMaxBlockID) {
  u32 id;
  if (!freeBlockList.Empty()) {
    id = freeBlockList.Smallest();
    freeBlockList.Erase(id);
  } else {
    id = blockCount;
    ++blockCount;
  }
  // The mark is one past the highest id taken: at 10, reusing id 3 leaves it alone, while taking
  // id 10 raises it to 11.
  if (id + 1 > lastIndexRewriteMaxBlockID) lastIndexRewriteMaxBlockID = id + 1;
  return id;
}

int BlockAllocation::ResetBlockRecord(u32 id, BlockInfoStruct& info, bool logListEmpty,
                                      u32 blockLogCount, u32& resetTraceCode) {
  int result = 1;
  if (!logListEmpty) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1401,
                   "ResetBlock BlockID (%u) not empty, trace=%u BlockComplete=%u "
                   "BlockIndexed=%u BlockLength=%u UnusedLog=%u BlockLogCount=%u\n",
                   id, resetTraceCode, info.Complete(), info.Indexed(), info.BlockLength(),
                   info.UnusedLogs(), blockLogCount);
    // Leftover logs change only the result; the record is still reset below.
    result = 0;
  }
  resetTraceCode = 0;
  if (!info.Complete()) return result;  // allocated and never closed: keeps its Version
  // Flipping the lowest bit tells this use from the one just before it, but two resets of a closed
  // block bring the old value back.
  info.SetVersion(info.Version() ^ 1u);
  info.SetIndexed(0);
  info.SetComplete(0);
  info.SetUnusedLogs(0);
  info.SetBlockLength(0);
  info.SetLogCount(0);
  info.SetTransparent(0);
  return result;
}

void BlockAllocation::FreeBlockRecord(u32 id, BlockInfoStruct& info,
                                      BlockIntervalSet& notIndexedFreeBlockList, u32& unusedLog) {
  notIndexedFreeBlockList.Insert(id);
  const u32 unused = info.UnusedLogs();
  // The total is unsigned, so a plain subtraction below zero would wrap to a huge count.
  unusedLog = unusedLog >= unused ? unusedLog - unused : 0;
  info.SetBlockLength(0);
  info.SetLogCount(0);
}

void BlockAllocation::DropLastFreeBlocks(BlockIntervalSet& freeBlockList, u32& blockCount) {
  // Runs are disjoint and never touch, so only the last run can end at the
  // container's last block; dropping it leaves a gap before the next one.
  if (freeBlockList.Empty() || blockCount == 0) return;
  if (freeBlockList.Largest() != blockCount - 1) return;
  // With blockCount 10 and free runs 2-3 and 7-9, first is 7: ids 7 to 9 go, blockCount becomes 7,
  // and run 2-3 stays because block 6 is in use.
  const u32 first = freeBlockList.Runs().rbegin()->first;
  freeBlockList.EraseFrom(first);
  blockCount = first;
}

void BlockAllocation::DropOutOfFileFreeBlocks(BlockIntervalSet& freeBlockList, u32 blockCount) {
  // Ids start at 0, so blockCount itself is the first id outside the container.
  freeBlockList.EraseFrom(blockCount);
}
