// BlockAllocation: the block bookkeeping rules of one open container, as free
// functions over the fields that the compressed file and its segment own.
//
// The compressed file holds m_BlockCount and FreeBlockList, the segment
// NotIndexedFreeBlockList, UnusedLog and LastIndexRewriteMaxBlockID; the log
// list holds each block's BlockInfoStruct. These functions change exactly the
// values they are handed, keep nothing, and take no lock: the owner calls them
// on its request thread.
//
// Allocation takes the lowest free id, else grows the container by one block.
// A freed block waits in NotIndexedFreeBlockList until an index on storage
// covers its freeing. Resetting a closed (Complete) block for reuse flips its
// Version so that stale logs of its earlier use are told apart.
#pragma once

#include "Buffer/BlockInfoStruct.h"
#include "Compress/Segment/BlockIntervalSet.h"
#include "SysUtils/SysTypes.h"

class BlockAllocation {
 public:
  // The first steps of AllocateBlock: the smallest id of freeBlockList (taken
  // out of it), else blockCount (which then grows by one); raises
  // lastIndexRewriteMaxBlockID to id + 1. The caller then resets the block.
  static u32 TakeBlock(BlockIntervalSet& freeBlockList, u32& blockCount,
                       u32& lastIndexRewriteMaxBlockID);

  // ResetBlock on the block's record. logListEmpty and blockLogCount are the log
  // list's IsBlockEmpty and GetBlockLogCount of the block. Writes message 1401
  // (naming resetTraceCode) when the block still holds logs; resets
  // resetTraceCode to 0; a Complete block gets the other Version and cleared
  // counters (EndPosArraySize stays). Returns 1 when the block was empty, else 0.
  static int ResetBlockRecord(u32 id, BlockInfoStruct& info, bool logListEmpty, u32 blockLogCount,
                              u32& resetTraceCode);

  // FreeBlock on the block's record: the id joins notIndexedFreeBlockList, the
  // block's UnusedLogs leaves the segment's unusedLog total (never below 0), its
  // BlockLength and LogCount become 0; Complete and Version stay, so the next
  // reset flips the Version.
  static void FreeBlockRecord(u32 id, BlockInfoStruct& info,
                              BlockIntervalSet& notIndexedFreeBlockList, u32& unusedLog);

  // Drops free blocks at the end of the container: while the largest free id is
  // blockCount - 1 it leaves the set and blockCount shrinks.
  static void DropLastFreeBlocks(BlockIntervalSet& freeBlockList, u32& blockCount);
  // Removes free ids at or past blockCount.
  static void DropOutOfFileFreeBlocks(BlockIntervalSet& freeBlockList, u32 blockCount);
};
