#include "Compress/Segment/OptimizePartialHelper.h"

#include "Compress/Segment/FileSegment.h"

void OptimizePartialHelper::pushCurrentBlockID(u32 id) {
  _blockIDStack.push_back(_currentBlockID);
  _currentBlockID = id;
  _pickedLogs.clear();
}

u32 OptimizePartialHelper::popCurrentBlockID() {
  const u32 current = _currentBlockID;
  // An unmatched pop would read past the stack: refuse it and change nothing.
  if (_blockIDStack.empty()) return current;
  _currentBlockID = _blockIDStack.back();
  _blockIDStack.pop_back();
  _pickedLogs.clear();
  return current;
}

u32 OptimizePartialHelper::getLogsToOptimize(FileSegment* segment, u32 blockId) {
  return segment->FindNextPartialBlockToOptimize(blockId);
}
