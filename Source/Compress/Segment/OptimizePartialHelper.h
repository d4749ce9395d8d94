// OptimizePartialHelper: chooses, for the optimisation of one compressed file,
// which still-used logs to move out of partially used data blocks.
//
// It walks the candidate blocks one at a time (asking its finder for the next
// one), hands out each block's logs in batches, remembers for every handed-out
// log the block it came from (the range map, keyed by position then length;
// 0xFFFFFFFF marks a log whose block was skipped) and keeps the logs that did
// not fit into a batch for the next call. A two-state gear (normal, low: one
// log per call) follows the average share of unused logs per examined block,
// from the counters OptimizeBlockCount and OptimizeUsedRatioSum of gCounters.
//
// The log list and the writes in flight are borrowed and must outlive the
// helper; the segment given to getLogsToOptimize is only used during the call.
// The segment owns a helper through FileSegment::OptimizePartialHelper, but
// nothing in this engine creates one: the optimizer is inert. No operation
// fails. One thread, no lock.
//
// The names of the members that the block index code also uses: _name (the
// name in the gear messages), _blockIDStack (saved current block ids, top at
// the back), _pickedLogs (the pending logs of the current block) and
// _rangeMap (the handed-out logs and their blocks).
#pragma once

#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Buffer/LogIndexStruct.h"
#include "Compress/Segment/ActiveWritesMap.h"
#include "SysUtils/SysTypes.h"

class FileSegment;
class LogList;

class OptimizePartialHelper {
 public:
  // Value of the range map: the block the log was taken from.
  struct RangeInfo {
    u32 BlockID = 0xFFFFFFFF;
  };
  using RangeKey = std::pair<i64, u32>;  // position (signed), then length (unsigned)
  using RangeMap = std::map<RangeKey, RangeInfo>;
  // Answers the next partial block after the given one, 0xFFFFFFFF for none.
  using BlockFinder = std::function<u32(FileSegment* segment, u32 currentBlockID)>;

  // logList and activeWrites are the segment's (borrowed). Without a finder the
  // segment's FindNextPartialBlockToOptimize is asked. The helper starts with
  // no current block (0xFFFFFFFF), in normal gear, with empty containers.
  OptimizePartialHelper(::LogList* logList, ActiveWritesMap* activeWrites, std::string name,
                        BlockFinder finder = BlockFinder());
  OptimizePartialHelper(const OptimizePartialHelper&) = delete;
  OptimizePartialHelper& operator=(const OptimizePartialHelper&) = delete;

  // Saves the current block id on the stack, makes `id` current and empties
  // the pending logs.
  void pushCurrentBlockID(u32 id);
  // Makes the top of the stack current again (removing it), empties the
  // pending logs and returns the block id that was current. The stack must
  // not be empty; an unmatched pop returns the current id and changes nothing.
  u32 popCurrentBlockID();

  // Appends the next batch of logs to move to `out` (at most one in low gear,
  // else gCfgParams.OptimizePartialEnabled). The call ends early when the
  // finder answers no block, answers the block that is already current, or
  // names a block the read cache does not hold (it must be read first).
  void getLogsToOptimize(FileSegment* segment, std::list<LogIndexStruct>& out);
  // Whether a handed-out log may still be moved: handed out and not
  // forgotten, its block not skipped, no write in flight over it, and still
  // recorded by the log list.
  bool checkLogIsValid(i64 pos, u32 len) const;
  // Drops a handed-out log (exactly this position and length).
  void forgetLog(i64 pos, u32 len);
  // Gives up the current block: its handed-out logs become invalid.
  void skipCurrentBlock();
  // Re-evaluates the gear; the segment is not used.
  void adjustGear(FileSegment* segment);

  ::LogList* m_pLogList;
  ActiveWritesMap* m_pActiveWrites;
  std::string _name;
  u32 _currentBlockID = 0xFFFFFFFF;
  std::vector<u32> _blockIDStack;
  std::list<LogIndexStruct> _pickedLogs;
  RangeMap _rangeMap;
  bool m_LowGear = false;

 private:
  void shiftGear();
  void handOut(const LogIndexStruct& log, std::list<LogIndexStruct>& out);
  // Takes the block's logs (up to the limit, the rest pending); false when the
  // call must end after it.
  bool takeBlock(FileSegment* segment, u32 block, u32 limit, u32& taken,
                 std::list<LogIndexStruct>& out);

  BlockFinder m_Finder;
};
