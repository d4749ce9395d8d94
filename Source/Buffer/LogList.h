// LogList: the in-memory index of one open container's logs and blocks.
//
// Owns three B+ trees and all their nodes: the log map (log end position ->
// LogInfoStruct), the block map (block id -> BlockInfoStruct) and the block-log
// set (the end positions of blocks with more than six live logs). It holds only
// positions, never data bytes, does no input or output and takes no lock; its
// owner (one file segment) uses it on one thread.
//
// Every log is recorded once in the log map and once in its block's
// bookkeeping: one of the block entry's six inline end-position slots, or the
// block-log set once all six are in use. The owner keeps logs free of overlaps
// and creates a block's entry with GetBlock before it adds logs to it.
//
// The packed records hold positions and end positions below 2^44, block ids
// below 2^27, lengths, block positions and block lengths below 2^26. Callers
// check values from the container with the Fits* functions first and treat a
// wider value as damage; the mutating operations refuse (after SysAssert) what
// does not fit instead of storing a truncated value.
//
// References returned by GetBlock, and positions inside the trees, stay valid
// only until the tree they point into changes.
#pragma once

#include <functional>
#include <list>
#include <map>

#include "Buffer/BlockInfoStruct.h"
#include "Buffer/BlockLogInfoStruct.h"
#include "Buffer/FindLogInfoStruct.h"
#include "Buffer/LogIndexStruct.h"
#include "Buffer/LogInfoStruct.h"
#include "Utils/RevertInfo.h"
#include "SysUtils/SysTypes.h"
#include "stx_revert/stx/btree_map.h"
#include "stx_revert/stx/btree_set.h"

class LogList {
 public:
  typedef stx::btree_map<u64, LogInfoStruct, std::less<u64>, traits_LogInfo> LogInfoMap;
  typedef stx::btree_map<u32, BlockInfoStruct, std::less<u32>, traits_BlockInfo> BlockInfoMap;
  typedef stx::btree_set<BlockLogInfoStruct, BlockLogInfoCmp, traits_BlockLogInfo> BlockLogInfoSet;

  static constexpr u32 kNoBlock = 0xFFFFFFFFu;
  static constexpr u64 kPosLimit = u64(1) << 44;      // positions and end positions
  static constexpr u64 kBlockIDLimit = u64(1) << 27;  // block ids
  static constexpr u64 kLenLimit = u64(1) << 26;      // lengths, block positions, block lengths

  // Width checks for values read from a container, before they reach the list.
  static constexpr bool FitsPos(i64 pos) { return pos >= 0 && u64(pos) < kPosLimit; }
  static constexpr bool FitsEndPos(u64 endPos) { return endPos < kPosLimit; }
  static constexpr bool FitsLen(u64 len) { return len < kLenLimit; }
  static constexpr bool FitsBlockPos(u64 blockPos) { return blockPos < kLenLimit; }
  static constexpr bool FitsBlockLength(u64 blockLength) { return blockLength < kLenLimit; }
  static constexpr bool FitsBlockID(u64 blockId) { return blockId < kBlockIDLimit; }
  // A whole log: its position, its end position (pos + len), length, block id
  // and block position all fit.
  static constexpr bool FitsLog(i64 pos, u64 len, u64 blockId, u64 blockPos) {
    return FitsPos(pos) && FitsLen(len) && FitsEndPos(u64(pos) + len) && FitsBlockID(blockId) &&
           FitsBlockPos(blockPos);
  }

  LogList();
  ~LogList();
  LogList(const LogList&) = delete;
  LogList& operator=(const LogList&) = delete;

  // Empties the three trees and resets the overlapping end-of-file log.
  void Clear();

  // The block's entry, inserted with a zeroed header when absent. The
  // reference lives until the block map next changes.
  BlockInfoStruct& GetBlock(u32 blockId);

  // Records the log [pos, pos + len) stored at blockPos in block blockId.
  // 1 when recorded; 0, with nothing changed, when its end position is already
  // in the log map, when a value does not fit the packed fields or when the
  // block has no entry.
  int AddLog(i64 pos, u32 len, u32 blockId, u32 blockPos);
  // Adds the end position to the block's bookkeeping and raises LogCount.
  void AddLogToBlock(u32 blockId, u64 endPos);
  // Erases the log ending at endPos (when present) and then, in any case,
  // removes endPos from the block's bookkeeping.
  void RemoveLog(u32 blockId, u64 endPos);
  // Removes endPos from the block's inline slots (refilling the slot from the
  // block-log set) or from the set, and lowers LogCount (held at 0).
  void RemoveLogFromBlock(u32 blockId, u64 endPos);

  // The first log whose end position is above pos. Found: notFound 0, its
  // position, length, block id and block position, result 1. None: notFound 1,
  // position -1, the other outputs 0xFFFFFFFF, result 0. maxSearchPos is only
  // traced.
  int FindLog(i64 pos, i64 maxSearchPos, int& notFound, i64& logPos, u32& len, u32& blockId,
              u32& blockPos);
  // Adds every log that overlaps [start, end) to logs under its position; a
  // key already in the map keeps its entry. Gaps are not reported.
  void FindLogRange(i64 start, i64 end, std::map<i64, FindLogInfoStruct>& logs);
  // The number of logs overlapping [start, end); stops once it exceeds limit.
  u32 GetLogRangeCount(i64 start, i64 end, u32 limit);

  // Readers of a block's entry; an absent block reads as empty (0, true).
  u32 GetBlockLogCount(u32 blockId);
  bool IsBlockEmpty(u32 blockId);
  int IsBlockComplete(u32 blockId);
  int IsBlockIndexed(u32 blockId);
  int GetBlockVersion(u32 blockId);
  u32 GetBlockUnusedLog(u32 blockId);
  bool isBlockInMap(u32 blockId) const;
  // Erases the block's entry; the log map and the block-log set stay as they are.
  void RemoveBlock(u32 blockId);

  // True for the overlapping end-of-file log (len 0, its block id and
  // position), or when the log map holds a log ending at pos + len with that
  // length (the block id is then not compared).
  bool CheckIfLogIsInBlock(i64 pos, u32 len, u32 blockId);
  // The block's first log (the overlapping end-of-file log when it is the
  // block's, else the log of inline slot 0): 1 and its position and length;
  // 0 for an empty or absent block.
  int GetBlockLogFirst(u32 blockId, i64& pos, u32& len);
  // Fills logs with the block's logs keyed by block position (creates the
  // block's entry when absent).
  void GetBlockLog(u32 blockId, std::map<u32, LogIndexStruct>& logs);
  // Appends the block's logs in bookkeeping order; returns UnusedLogs + LogCount.
  u32 RetrieveLogsFromBlock(u32 blockId, std::list<LogIndexStruct>& logs);

  // The whole list as trace records (group LOGBUF).
  void PrintLog();
  // The list in the report stream of info; nothing without a stream.
  void PrintLogToScreen(const _revert_info& info);

  // Item counts of the three trees.
  u32 GetLogCount() const { return static_cast<u32>(m_LogInfoMap.size()); }
  u32 GetBlockCount() const { return static_cast<u32>(m_BlockInfoMap.size()); }
  u32 GetBlockLogSetCount() const { return static_cast<u32>(m_BlockLogInfoSet.size()); }

  // Read-only views of the trees, for reports and checks.
  const LogInfoMap& Logs() const { return m_LogInfoMap; }
  const BlockInfoMap& Blocks() const { return m_BlockInfoMap; }
  const BlockLogInfoSet& BlockLogs() const { return m_BlockLogInfoSet; }

 private:
  template <typename Visit>
  void WalkRange(i64 start, i64 end, Visit visit);
  // The block's entry when present, else null (no insertion).
  BlockInfoStruct* FindBlock(u32 blockId);
  // Calls emit(pos, len, blockPos) for the block's logs in bookkeeping order.
  template <typename Emit>
  void ListBlockLogs(u32 blockId, const BlockInfoStruct& block, Emit emit);

  LogInfoMap m_LogInfoMap;
  BlockInfoMap m_BlockInfoMap;
  BlockLogInfoSet m_BlockLogInfoSet;

 public:
  // The zero-length log whose end position another log already holds; set and
  // reset by the owner, reset by the list on construction and in Clear.
  i64 OverlapEndOfFilePos;
  u32 OverlapEndOfFileBlockID;
  u32 OverlapEndOfFileBlockPos;
};

// Nothing reads these; kept for the engine's configuration interface.
u32 GetLogsPerBlock();
u32 GetLogsPerBlock2();
void SetLogsPerBlock(u32 value);
void SetLogsPerBlock2(u32 value);
