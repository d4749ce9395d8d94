// OptimizePartialHelper: state of the partial-block optimizer of one segment.
//
// The segment owns it through FileSegment::OptimizePartialHelper; nothing in
// this engine creates one, because the optimizer is inert. It owns its name,
// its block-id stack, the logs picked for the current block and the range map
// (keyed by position, then length) whose values name a block. popCurrentBlockID
// requires a matching earlier pushCurrentBlockID.
#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Buffer/LogIndexStruct.h"
#include "SysUtils/SysTypes.h"

class FileSegment;

class OptimizePartialHelper {
 public:
  // Value of the range map: the block that holds the range.
  struct RangeInfo {
    u32 BlockID = 0xFFFFFFFF;
  };
  using RangeKey = std::pair<i64, u32>;  // position, length
  using RangeMap = std::map<RangeKey, RangeInfo>;

  OptimizePartialHelper() = default;
  OptimizePartialHelper(const OptimizePartialHelper&) = delete;
  OptimizePartialHelper& operator=(const OptimizePartialHelper&) = delete;

  // Saves the current block id on the stack, makes `id` current and empties
  // the picked logs.
  void pushCurrentBlockID(u32 id);
  // Makes the top of the stack current again (removing it), empties the picked
  // logs and returns the block id that was current. The stack must not be
  // empty; an unmatched pop returns the current id and changes nothing.
  u32 popCurrentBlockID();
  // Asks the segment for the next partial block to optimize after `blockId`
  // (always 0 in this engine) and returns it.
  u32 getLogsToOptimize(FileSegment* segment, u32 blockId);

  std::string _name;
  u32 _currentBlockID = 0xFFFFFFFF;
  std::vector<u32> _blockIDStack;
  std::list<LogIndexStruct> _pickedLogs;
  RangeMap _rangeMap;
};
