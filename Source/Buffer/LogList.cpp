/*
 * Keeps the log map, the block entries and the block-log set in step. AddLog records a log by its
 * end position and then hands that position to AddLogToBlock; RemoveLog undoes both halves.
 * Position lookups go straight to the log map, while block listings start from the end positions
 * kept for the block and look each one up there. A block needs its entry before its first log is
 * added, and its logs must be removed before the entry is.
 */
#include "Buffer/LogList.h"

#include <cstdio>

#include "Utils/LogGroups.h"
#include "SysUtils/SysUtils.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Reports a broken precondition through the system's assertion; true when it holds.
bool Require(bool ok, const char* expression, int line) {
  // The result is handed back so that the caller can still refuse the operation when SysAssert
  // returns.
  if (!ok) SysAssert(LOGBUF, expression, __FILE__, line);
  return ok;
}

// Trace option bit that suppresses the list's dump into the trace.
constexpr int kNoLogListDump = 4;

}  // namespace

// kNoBlock lies above the 2^27 limit for block ids, so no id that passes FitsBlockID can match the
// unset overlap log.
LogList::LogList()
    : OverlapEndOfFilePos(0), OverlapEndOfFileBlockID(kNoBlock), OverlapEndOfFileBlockPos(0) {}

LogList::~LogList() = default;

void LogList::Clear() {
  m_LogInfoMap.clear();
  m_BlockInfoMap.clear();
  m_BlockLogInfoSet.clear();
  // These fields live outside the trees. Left as they were, they would make the listings report
  // the old zero-length log for a new block with the same id.
  OverlapEndOfFilePos = 0;
  OverlapEndOfFileBlockID = kNoBlock;
  OverlapEndOfFileBlockPos = 0;
}

// Unlike GetBlock this never inserts, so the readers can ask about an unknown block without
// creating an entry for it.
BlockInfoStruct* LogList::FindBlock(u32 blockId) {
  BlockInfoMap::iterator it = m_BlockInfoMap.find(blockId);
  return it == m_BlockInfoMap.end() ? nullptr : &it.data();
}

BlockInfoStruct& LogList::GetBlock(u32 blockId) {
  BlockInfoMap::iterator it = m_BlockInfoMap.find(blockId);
  if (it == m_BlockInfoMap.end()) it = m_BlockInfoMap.insert(blockId, BlockInfoStruct()).first;
  BlockInfoStruct& b = it.data();
  TRQ_DETAIL(LOGBUF, 100,
             "blockId=%u BlockLength=%u Version=%u Complete=%u Indexed=%u UnusedLogs=%u "
             "EndPosArraySize=%u LogCount=%u",
             blockId, b.BlockLength(), b.Version(), b.Complete(), b.Indexed(), b.UnusedLogs(),
             b.EndPosArraySize(), b.LogCount());
  return b;
}

int LogList::AddLog(i64 pos, u32 len, u32 blockId, u32 blockPos) {
  TRQ_DETAIL(LOGBUF, 100, "pos=%lld len=%u blockId=%u blockPos=%u", static_cast<long long>(pos),
             len, blockId, blockPos);
  // The packed setters cut values silently: a len of 67108864 (2^26) would be stored as 0. The
  // check therefore has to come before the record is built.
  if (!Require(FitsLog(pos, len, blockId, blockPos),
               "LogList::FitsLog(pos, len, blockId, blockPos)", __LINE__))
    return 0;
  // Tested before the insert below. AddLogToBlock makes the same test, but by then the log would
  // already be in the log map with no bookkeeping to match it.
  if (!Require(FindBlock(blockId) != nullptr, "isBlockInMap(blockId)", __LINE__)) return 0;

  LogInfoStruct info;
  info.SetBlockPos(blockPos);
  info.SetLen(len);
  info.SetBlockID(blockId);
  // Position 4096 with length 512 gives key 4608, and readers get the position back as 4608 - 512.
  // A zero-length log at 4608 has the same key, so the insert below refuses it; the
  // OverlapEndOfFile fields exist for that case.
  const u64 endPos = static_cast<u64>(pos) + len;
  if (!m_LogInfoMap.insert(endPos, info).second) return 0;
  AddLogToBlock(blockId, endPos);
  return 1;
}

// Does not look for duplicates: an end position passed twice could take two slots and would raise
// LogCount twice. AddLog avoids this by calling it only after the log map has accepted the key.
void LogList::AddLogToBlock(u32 blockId, u64 endPos) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u endPos=%lld", blockId, static_cast<long long>(endPos));
  if (!Require(FitsBlockID(blockId) && FitsEndPos(endPos),
               "LogList::FitsBlockID(blockId) && LogList::FitsEndPos(endPos)", __LINE__))
    return;
  BlockInfoStruct* b = FindBlock(blockId);
  if (!Require(b != nullptr, "isBlockInMap(blockId)", __LINE__)) return;

  const u32 used = b->EndPosArraySize();
  // A block has entries in the set only while its six slots are full. The seventh log goes to the
  // set, leaving EndPosArraySize at 6 and LogCount at 7. RemoveLogFromBlock keeps this rule by
  // refilling slots from the set.
  if (used < BlockInfoStruct::kEndPosSlots) {
    b->SetEndPosArray(used, endPos);
    b->SetEndPosArraySize(used + 1);
  } else {
    m_BlockLogInfoSet.insert(BlockLogInfoStruct(endPos, blockId));
  }
  b->RaiseLogCount();
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u EndPosArraySize=%u LogCount=%u", blockId,
             b->EndPosArraySize(), b->LogCount());
}

void LogList::RemoveLog(u32 blockId, u64 endPos) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u endPos=%lld", blockId, static_cast<long long>(endPos));
  // The log map is searched by end position alone and the record's block id is not compared. The
  // caller must pass the block that holds the log, or the bookkeeping of a different block is
  // changed.
  m_LogInfoMap.erase_one(endPos);
  RemoveLogFromBlock(blockId, endPos);
}

void LogList::RemoveLogFromBlock(u32 blockId, u64 endPos) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u endPos=%lld", blockId, static_cast<long long>(endPos));
  // A value wider than the packed fields was never recorded; comparing it with
  // the cut-down slots could match another log.
  if (!Require(FitsBlockID(blockId) && FitsEndPos(endPos),
               "LogList::FitsBlockID(blockId) && LogList::FitsEndPos(endPos)", __LINE__))
    return;
  BlockInfoStruct* b = FindBlock(blockId);
  if (!Require(b != nullptr, "isBlockInMap(blockId)", __LINE__)) return;

  u32 used = b->EndPosArraySize();
  // EndPosArraySize is six bits wide and can read as high as 63, while the record has six slots;
  // the cap keeps the loops inside the record.
  if (used > BlockInfoStruct::kEndPosSlots) used = BlockInfoStruct::kEndPosSlots;
  // A slot equal to used means that endPos was not found inline.
  u32 slot = used;
  for (u32 i = 0; i < used; ++i) {
    if (b->EndPosArray(i) == endPos) {
      slot = i;
      break;
    }
  }

  if (slot < used) {
    TRQ_DETAIL(LOGBUF, 200, "found slot=%u endPos=%lld", slot, static_cast<long long>(endPos));
    // The set sorts by block id first, so searching with end position 0 gives the block's smallest
    // entry. When the block has none, the result is the end or an entry of a higher block, hence
    // the id test.
    BlockLogInfoSet::iterator it = m_BlockLogInfoSet.lower_bound(BlockLogInfoStruct(0, blockId));
    if (it != m_BlockLogInfoSet.end() && it.key().BlockID() == blockId) {
      const u64 refill = it.key().EndPos();
      // With slots 10, 20, 30, 40, 50, 60 and 70, 80 in the set, removing 30 leaves 10, 20, 70,
      // 40, 50, 60 and only 80 in the set. The slots are therefore not in sorted order, and
      // EndPosArraySize stays at 6.
      b->SetEndPosArray(slot, refill);
      m_BlockLogInfoSet.erase_one(BlockLogInfoStruct(refill, blockId));
      TRQ_DETAIL(LOGBUF, 200, "refilled slot=%u endPos=%lld", slot, static_cast<long long>(refill));
    } else {
      // With nothing to refill from, later slots move down one: 10, 20, 30 without 10 becomes 20,
      // 30. Live slots stay contiguous from slot 0, which GetBlockLogFirst and the next
      // AddLogToBlock depend on.
      for (u32 i = slot + 1; i < used; ++i) {
        b->SetEndPosArray(i - 1, b->EndPosArray(i));
        TRQ_DETAIL(LOGBUF, 200, "moved slot=%u to slot=%u", i, i - 1);
      }
      b->SetEndPosArraySize(used - 1);
    }
  } else {
    m_BlockLogInfoSet.erase_one(BlockLogInfoStruct(endPos, blockId));
  }
  // Runs whether or not endPos was found, so a call for a log that was never recorded would still
  // lower the count.
  b->LowerLogCount();
}

// Keys are end positions, so the search for pos + 1 skips logs that end at or before pos. With
// logs [0, 100) and [200, 300), pos 99 finds the first, and pos 100 finds the second with logPos
// 200. A result can thus start after pos, and the caller must compare the two to notice the gap. A
// negative pos is handled apart because the unsigned cast would make it a huge key.
int LogList::FindLog(i64 pos, i64 maxSearchPos, int& notFound, i64& logPos, u32& len, u32& blockId,
                     u32& blockPos) {
  TRQ_DETAIL(LOGBUF, 100, "pos=%lld maxSearchPos=%lld", static_cast<long long>(pos),
             static_cast<long long>(maxSearchPos));
  // Every log ends above a negative position.
  LogInfoMap::iterator it =
      pos < 0 ? m_LogInfoMap.begin() : m_LogInfoMap.lower_bound(static_cast<u64>(pos) + 1);
  if (it == m_LogInfoMap.end()) {
    notFound = 1;
    logPos = -1;
    len = blockId = blockPos = 0xFFFFFFFFu;
    TRQ_DETAIL(LOGBUF, 200, "no log after pos=%lld", static_cast<long long>(pos));
    return 0;
  }
  const LogInfoStruct& info = it.data();
  notFound = 0;
  logPos = static_cast<i64>(it.key() - info.Len());
  len = info.Len();
  blockId = info.BlockID();
  blockPos = info.BlockPos();
  TRQ_DETAIL(LOGBUF, 200, "found pos=%lld len=%u blockId=%u blockPos=%u",
             static_cast<long long>(logPos), len, blockId, blockPos);
  return 1;
}

// Calls visit for the overlapping logs in order of end position until it returns false. The
// visitor must not change the log map, since the iterator is in use.
template <typename Visit>
void LogList::WalkRange(i64 start, i64 end, Visit visit) {
  u32 found = 0;
  LogInfoMap::iterator it =
      start < 0 ? m_LogInfoMap.begin() : m_LogInfoMap.lower_bound(static_cast<u64>(start) + 1);
  for (; it != m_LogInfoMap.end(); ++it) {
    const LogInfoStruct& info = it.data();
    const i64 k = static_cast<i64>(it.key());
    const i64 p = k - static_cast<i64>(info.Len());
    TRQ_DETAIL(LOGBUF, 200, "visit pos=%lld endPos=%lld", static_cast<long long>(p),
               static_cast<long long>(k));
    // The three tests accept a log that starts in the range, ends in it, or spans it. For [100,
    // 200) these are [150, 250), [50, 150) and [50, 250); [200, 300) fails all three.
    if ((start <= p && p < end) || (start <= k && k < end) || (p < start && k >= end)) {
      ++found;
      TRQ_DETAIL(LOGBUF, 200, "found pos=%lld len=%u blockId=%u blockPos=%u",
                 static_cast<long long>(p), info.Len(), info.BlockID(), info.BlockPos());
      if (!visit(p, info)) break;
    }
    // Logs do not overlap, so the ones after a log that ends beyond the range start beyond it too.
    if (k > end) break;
  }
  TRQ_DETAIL(LOGBUF, 200, "range end found=%u", found);
}

// The map is not emptied first, so several ranges can be gathered in it.
void LogList::FindLogRange(i64 start, i64 end, std::map<i64, FindLogInfoStruct>& logs) {
  TRQ_DETAIL(LOGBUF, 100, "start=%lld end=%lld", static_cast<long long>(start),
             static_cast<long long>(end));
  WalkRange(start, end, [&logs](i64 p, const LogInfoStruct& info) {
    FindLogInfoStruct f;
    f.Pos = p;
    f.Len = info.Len();
    f.BlockID = info.BlockID();
    f.BlockPos = info.BlockPos();
    logs.emplace(p, f);
    return true;
  });
}

u32 LogList::GetLogRangeCount(i64 start, i64 end, u32 limit) {
  TRQ_DETAIL(LOGBUF, 100, "start=%lld end=%lld limit=%u", static_cast<long long>(start),
             static_cast<long long>(end), limit);
  u32 count = 0;
  WalkRange(start, end, [&count, limit](i64, const LogInfoStruct&) {
    ++count;
    // Counting goes one past the limit: with limit 3 and ten overlapping logs the result is 4. A
    // result above limit means "more than limit", not the full number.
    return count <= limit;
  });
  return count;
}

u32 LogList::GetBlockLogCount(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  const u32 count = b ? b->LogCount() : 0;
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u LogCount=%u", blockId, count);
  return count;
}

bool LogList::IsBlockEmpty(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  // Only the log bookkeeping counts here; an entry with a block length or flags set but no logs is
  // still empty.
  const bool empty = !b || (b->EndPosArraySize() == 0 && b->LogCount() == 0);
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u empty=%u", blockId, static_cast<unsigned>(empty));
  return empty;
}

// In this and the next three readers 0 may mean an absent block as well as a zero field;
// isBlockInMap tells them apart.
int LogList::IsBlockComplete(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  return b ? static_cast<int>(b->Complete()) : 0;
}

int LogList::IsBlockIndexed(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  return b ? static_cast<int>(b->Indexed()) : 0;
}

int LogList::GetBlockVersion(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  return b ? static_cast<int>(b->Version()) : 0;
}

u32 LogList::GetBlockUnusedLog(u32 blockId) {
  const BlockInfoStruct* b = FindBlock(blockId);
  return b ? b->UnusedLogs() : 0;
}

bool LogList::isBlockInMap(u32 blockId) const {
  return m_BlockInfoMap.find(blockId) != m_BlockInfoMap.end();
}

// Remove the block's logs first. Without the entry RemoveLogFromBlock returns early, and end
// positions left in the set would be taken for the block's own if the id were used again.
void LogList::RemoveBlock(u32 blockId) { m_BlockInfoMap.erase_one(blockId); }

bool LogList::CheckIfLogIsInBlock(i64 pos, u32 len, u32 blockId) {
  // The log map cannot answer for this log, because its key belongs to another log.
  if (len == 0 && blockId == OverlapEndOfFileBlockID && pos == OverlapEndOfFilePos) return true;
  // Without this test the sum below could wrap to a real key: pos -1 with len 101 would look up
  // 100.
  if (pos < 0) return false;
  LogInfoMap::iterator it = m_LogInfoMap.find(static_cast<u64>(pos) + len);
  // The key alone fixes only the end. For pos 4096 and len 512 the key is 4608, but a record of
  // length 256 there starts at 4352 and must not match.
  return it != m_LogInfoMap.end() && it.data().Len() == len;
}

// Emits the overlap log first, then the inline slots, then the set entries. The emit function must
// not change the trees while this runs.
template <typename Emit>
void LogList::ListBlockLogs(u32 blockId, const BlockInfoStruct& block, Emit emit) {
  // This test comes before the overlap log, so that log is not listed for a block with no other
  // bookkeeping.
  if (block.EndPosArraySize() == 0 && block.LogCount() == 0) return;
  if (blockId == OverlapEndOfFileBlockID) emit(OverlapEndOfFilePos, 0u, OverlapEndOfFileBlockPos);

  // The bookkeeping holds end positions only; length and block position have to come from the log
  // map.
  auto emitEnd = [this, &emit](u64 endPos) {
    LogInfoMap::iterator it = m_LogInfoMap.find(endPos);
    if (it == m_LogInfoMap.end()) return;  // bookkeeping without its log: nothing to list
    const LogInfoStruct& info = it.data();
    emit(static_cast<i64>(endPos - info.Len()), info.Len(), info.BlockPos());
  };
  u32 used = block.EndPosArraySize();
  if (used > BlockInfoStruct::kEndPosSlots) used = BlockInfoStruct::kEndPosSlots;
  for (u32 i = 0; i < used; ++i) emitEnd(block.EndPosArray(i));
  // Entries of one block are adjacent in the set, so the walk ends at the first other block id.
  for (BlockLogInfoSet::iterator it = m_BlockLogInfoSet.lower_bound(BlockLogInfoStruct(0, blockId));
       it != m_BlockLogInfoSet.end() && it.key().BlockID() == blockId; ++it)
    emitEnd(it.key().EndPos());
}

// "First" means first in bookkeeping order, not lowest position. When the result is 0, pos and len
// are left unassigned.
int LogList::GetBlockLogFirst(u32 blockId, i64& pos, u32& len) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u", blockId);
  const BlockInfoStruct* b = FindBlock(blockId);
  if (!b || (b->EndPosArraySize() == 0 && b->LogCount() == 0)) return 0;
  if (blockId == OverlapEndOfFileBlockID) {
    pos = OverlapEndOfFilePos;
    len = 0;
    return 1;
  }
  // LogCount may be above zero with no slot in use, and slot 0 would then hold no valid end
  // position.
  if (b->EndPosArraySize() == 0) return 0;
  LogInfoMap::iterator it = m_LogInfoMap.find(b->EndPosArray(0));
  if (it == m_LogInfoMap.end()) return 0;
  len = it.data().Len();
  pos = static_cast<i64>(it.key() - len);
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u pos=%lld len=%u", blockId, static_cast<long long>(pos), len);
  return 1;
}

void LogList::GetBlockLog(u32 blockId, std::map<u32, LogIndexStruct>& logs) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u", blockId);
  const BlockInfoStruct block = GetBlock(blockId);
  ListBlockLogs(blockId, block, [&logs](i64 pos, u32 len, u32 blockPos) {
    // When two logs share a block position the later one stays. The overlap log is emitted first,
    // so a recorded log at the same offset replaces it.
    LogIndexStruct& e = logs[blockPos];
    e.Pos = pos;
    e.Len = len;
  });
}

u32 LogList::RetrieveLogsFromBlock(u32 blockId, std::list<LogIndexStruct>& logs) {
  TRQ_DETAIL(LOGBUF, 100, "blockId=%u", blockId);
  const BlockInfoStruct* b = FindBlock(blockId);
  if (!b || (b->EndPosArraySize() == 0 && b->LogCount() == 0)) return 0;
  ListBlockLogs(blockId, *b, [&logs](i64 pos, u32 len, u32) {
    LogIndexStruct e;
    e.Pos = pos;
    e.Len = len;
    logs.push_back(e);
  });
  // This is not the number of items appended: UnusedLogs 2 and LogCount 5 give 7, whatever the
  // listing found.
  return b->UnusedLogs() + b->LogCount();
}

void LogList::PrintLog() {
  if (!gl_TRQSeqTracer.buffer().active()) return;
  if ((SeqTracerDefs::SequenceTraceLevel & kNoLogListDump) != 0) return;
  if (!trq::PointOn(LOGBUF, 1)) return;
  TRQ_SCOPE(LOGBUF, 1);
  // The trees are walked only when the detailed records are wanted, so a large list costs nothing
  // otherwise.
  if (!trq::DetailOn() || !trq::PointOn(LOGBUF, 200)) return;
  for (LogInfoMap::iterator it = m_LogInfoMap.begin(); it != m_LogInfoMap.end(); ++it) {
    const LogInfoStruct& info = it.data();
    TRQ_DETAIL(LOGBUF, 200, "Pos=%lld Len=%u EndPos=%lld BlockID=%u BlockPos=%u",
               static_cast<long long>(it.key() - info.Len()), info.Len(),
               static_cast<long long>(it.key()), info.BlockID(), info.BlockPos());
  }
  for (BlockInfoMap::iterator it = m_BlockInfoMap.begin(); it != m_BlockInfoMap.end(); ++it) {
    const BlockInfoStruct& b = it.data();
    TRQ_DETAIL(LOGBUF, 200,
               "BlockID=%u Complete=%u Indexed=%u Version=%u BlockLength=%u UnusedLogs=%u "
               "LogCount=%u Transparent=%u",
               it.key(), b.Complete(), b.Indexed(), b.Version(), b.BlockLength(), b.UnusedLogs(),
               b.LogCount(), b.Transparent());
  }
}

void LogList::PrintLogToScreen(const _revert_info& info) {
  std::FILE* out = info.ReportStream;
  if (!out) return;
  const u32 sel = info.BlockSelector;
  const bool anyFirst =
      info.FirstSelector != kRevertInfoAll && info.FirstSelector != kRevertInfoCountsOnly;
  // A FirstSelector that is neither special value selects every row, even when BlockSelector names
  // one block. The headings below follow BlockSelector alone.
  auto selected = [sel, anyFirst](u32 blockId) {
    return sel == kRevertInfoAll || blockId == sel || anyFirst;
  };

  if (sel == kRevertInfoAll)
    std::fprintf(out, "\tLog Info Map of %llu logs%s\n",
                 static_cast<unsigned long long>(GetLogCount()), ":");
  else if (sel == kRevertInfoCountsOnly)
    std::fprintf(out, "\tLog Info Map of %llu logs%s\n",
                 static_cast<unsigned long long>(GetLogCount()), "");
  else
    std::fprintf(out, "\tLog Info Map for block %u:\n", sel);
  for (LogInfoMap::iterator it = m_LogInfoMap.begin(); it != m_LogInfoMap.end(); ++it) {
    const LogInfoStruct& log = it.data();
    if (!selected(log.BlockID())) continue;
    std::fprintf(out, "\t\tPos=%12llu Len=%8u BlockID=%8u BlockPos=%8u EndPos=%12llu\n",
                 static_cast<unsigned long long>(it.key() - log.Len()), log.Len(), log.BlockID(),
                 log.BlockPos(), static_cast<unsigned long long>(it.key()));
  }

  if (sel == kRevertInfoAll)
    std::fprintf(out, "\tBlock Info Map of %llu blocks%s\n",
                 static_cast<unsigned long long>(GetBlockCount()), ":");
  else if (sel == kRevertInfoCountsOnly)
    std::fprintf(out, "\tBlock Info Map of %llu blocks%s\n",
                 static_cast<unsigned long long>(GetBlockCount()), "");
  else
    std::fprintf(out, "\tBlock %u Info Map:\n", sel);
  for (BlockInfoMap::iterator it = m_BlockInfoMap.begin(); it != m_BlockInfoMap.end(); ++it) {
    if (!selected(it.key())) continue;
    const BlockInfoStruct& b = it.data();
    std::fprintf(out,
                 "\t\tBlockID=%8u Complete=%u Indexed=%u Version=%u BlockLength=%8u "
                 "UnusedLogs=%8u LogCount=%6u\n",
                 it.key(), b.Complete(), b.Indexed(), b.Version(), b.BlockLength(), b.UnusedLogs(),
                 b.LogCount());
  }
}

// The setters below discard their argument, so both getters return 8 whatever was set.
u32 GetLogsPerBlock() { return 8; }
u32 GetLogsPerBlock2() { return 8; }
void SetLogsPerBlock(u32) {}
void SetLogsPerBlock2(u32) {}
