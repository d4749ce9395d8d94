/*
 * Hands the logs still in use in partly used blocks to the optimizer, a limited number per call,
 * and remembers the block each came from. getLogsToOptimize serves leftovers first, then asks the
 * finder for another block, whose logs takeBlock splits between the output and the leftovers. With
 * the remembered block, checkLogIsValid can tell later whether a log is still worth moving.
 * Process-wide counters drive a gear that can cut the limit to one log.
 */
#include "Compress/Segment/OptimizePartialHelper.h"

#include <limits>

#include "Buffer/LogList.h"
#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Below this many examined blocks the average says too little to shift gear.
constexpr u32 kGearMinBlocks = 10;
// Half the width of the gear's hysteresis band, in percent of unused logs.
constexpr u32 kGearBand = 2;
// Means both that the finder has no further block and, in _rangeMap, that the log's block was
// skipped.
constexpr u32 kNoBlock = 0xFFFFFFFF;

}  // namespace

// The log list and the map of active writes are kept as pointers, so they must stay valid as long
// as the helper is used.
OptimizePartialHelper::OptimizePartialHelper(::LogList* logList, ActiveWritesMap* activeWrites,
                                             std::string name, BlockFinder finder)
    : m_pLogList(logList),
      m_pActiveWrites(activeWrites),
      _name(std::move(name)),
      m_Finder(std::move(finder)) {
  if (!m_Finder)
    m_Finder = [](FileSegment* segment, u32 current) {
      return segment->FindNextPartialBlockToOptimize(current);
    };
}

void OptimizePartialHelper::pushCurrentBlockID(u32 id) {
  _blockIDStack.push_back(_currentBlockID);
  _currentBlockID = id;
  // Leftovers belong to the block being left; handOut would record them under the new one.
  _pickedLogs.clear();
  TRQ_MSG(LOGFS, 100, "_currentBlockID=%u\n", _currentBlockID);
}

// Returns the block that was current before the pop, not the one restored.
u32 OptimizePartialHelper::popCurrentBlockID() {
  const u32 current = _currentBlockID;
  // An unmatched pop would read past the stack: refused, nothing changes.
  if (!_blockIDStack.empty()) {
    _currentBlockID = _blockIDStack.back();
    _blockIDStack.pop_back();
    _pickedLogs.clear();
  }
  TRQ_MSG(LOGFS, 100, "_currentBlockID=%u\n", _currentBlockID);
  return current;
}

void OptimizePartialHelper::shiftGear() {
  const u32 blocks = gCounters.OptimizeBlockCount;
  const u32 threshold = gCfgParams.OptimizePartialGear;
  if (blocks < kGearMinBlocks || threshold == 0) return;
  const double unused =
      (1.0 - static_cast<double>(gCounters.OptimizeUsedRatioSum) / static_cast<double>(blocks)) *
      100.0;
  // The bounds are formed in unsigned 32-bit arithmetic, as the setting is:
  // a threshold of 1 gives a lower bound of 4294967295.
  const u32 upper = threshold + kGearBand;
  const u32 lower = threshold - kGearBand;
  // Between the bounds the gear stays as it is, so it does not flip at each small change. With a
  // threshold of 50 and 20 blocks whose ratios add up to 9, unused is 55, above 52, and low gear
  // ends; it returns only below 48.
  if (m_LowGear) {
    if (unused > static_cast<double>(upper)) {
      m_LowGear = false;
      gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                     "%s Optimization gear shift to normal, average of %f unused logs in block\n",
                     _name.c_str(), unused);
    }
  } else if (unused < static_cast<double>(lower)) {
    m_LowGear = true;
    gSysLog.LogMsg(LOGFS, LOG_INFO, 0,
                   "%s Optimization gear shift to low, average of %f unused logs in block\n",
                   _name.c_str(), unused);
  }
}

void OptimizePartialHelper::adjustGear(FileSegment*) { shiftGear(); }

// Files the log under _currentBlockID, which therefore has to be set before the call.
void OptimizePartialHelper::handOut(const LogIndexStruct& log, std::list<LogIndexStruct>& out) {
  out.push_back(log);
  _rangeMap[{log.Pos, log.Len}].BlockID = _currentBlockID;
}

bool OptimizePartialHelper::takeBlock(FileSegment* segment, u32 block, u32 limit, u32& taken,
                                      std::list<LogIndexStruct>& out) {
  _currentBlockID = block;
  ++gCounters.OptimizeBlockCount;
  std::list<LogIndexStruct> logs;
  const u32 recorded = m_pLogList->RetrieveLogsFromBlock(block, logs);
  for (const LogIndexStruct& log : logs) {
    // With limit 3, one log taken and five in the block, two are handed out and three wait in
    // _pickedLogs.
    if (taken < limit) {
      handOut(log, out);
      ++taken;
    } else {
      _pickedLogs.push_back(log);
    }
  }
  TRQ_MSG_IN("getLogsToOptimize", LOGFS, 200, "BlockID=%u LogsFromBlock=%lu OutListSize=%lu\n",
             block, static_cast<unsigned long>(logs.size()),
             static_cast<unsigned long>(out.size()));
  // Avoids a division by zero. Such a block is still counted, so it enters the average as wholly
  // unused; one with 3 of 4 logs in use adds 0.75.
  if (recorded != 0)
    gCounters.OptimizeUsedRatioSum +=
        static_cast<float>(logs.size()) / static_cast<float>(recorded);
  // A block that is not cached has to be read before more work is handed out.
  return FileReadCache.getBlock(segment, block, 0) != nullptr;
}

void OptimizePartialHelper::getLogsToOptimize(FileSegment* segment,
                                              std::list<LogIndexStruct>& out) {
  shiftGear();
  const u32 limit = m_LowGear ? 1u : gCfgParams.OptimizePartialEnabled;
  u32 taken = 0;
  while (taken < limit) {
    // Leftovers go first, while _currentBlockID still names their block.
    if (!_pickedLogs.empty()) {
      handOut(_pickedLogs.front(), out);
      _pickedLogs.pop_front();
      ++taken;
      continue;
    }
    const u32 next = m_Finder(segment, _currentBlockID);
    TRQ_MSG(LOGFS, 100, "currentBlockID=%u nextBlockID=%u\n", _currentBlockID, next);
    // The same block again would hand out nothing new for ever.
    if (next == kNoBlock || next == _currentBlockID) return;
    if (!takeBlock(segment, next, limit, taken, out)) return;
  }
}

// Refuses logs that were never handed out, were forgotten or lie in a skipped block.
bool OptimizePartialHelper::checkLogIsValid(i64 pos, u32 len) const {
  const auto found = _rangeMap.find({pos, len});
  if (found == _rangeMap.end() || found->second.BlockID == kNoBlock) return false;
  const i64 end = len == 0 ? std::numeric_limits<i64>::max() : pos + static_cast<i64>(len);
  // Only the first write in flight ending after the log's start is looked at.
  const auto write = m_pActiveWrites->upper_bound(pos);
  // For a log at 1000 with length 100, a write from 1050 to 1150 is found and starts before 1100,
  // so the log is refused. A write ending exactly at 1000 does not count. Length 0 stands for a
  // range without end.
  if (write != m_pActiveWrites->end() && write->second.Pos < end) return false;
  return m_pLogList->CheckIfLogIsInBlock(pos, len, found->second.BlockID);
}

void OptimizePartialHelper::forgetLog(i64 pos, u32 len) { _rangeMap.erase({pos, len}); }

void OptimizePartialHelper::skipCurrentBlock() {
  TRQ_MSG(LOGFS, 100, "_currentBlockID=%u\n", _currentBlockID);
  // The entries stay but lose their block, so checkLogIsValid refuses logs already handed out from
  // it.
  for (auto& entry : _rangeMap)
    if (entry.second.BlockID == _currentBlockID) entry.second.BlockID = kNoBlock;
  _currentBlockID = kNoBlock;
}
