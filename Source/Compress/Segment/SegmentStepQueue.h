// SegmentStepQueue: the re-entries of one segment road that arrive while a
// step of that road is running (a completion inside the call that issued it,
// the re-dispatch after a task, the end of a flush a request waited for).
//
// Run either runs the step at once, when none of this road is running, and
// then the re-entries queued meanwhile, in arrival order, or queues the
// request with one reference and answers at once. So a chain of any length
// keeps a flat stack. A queued request is dispatched by its operation: the
// road's step on the segment its instance's file has then, else the file's
// ProceedOperation; its reference is released after that. Nothing of a
// segment is touched after its step: a step may release its segment.
//
// One queue per road, engine wide (the engine runs on one thread).
#pragma once

#include <deque>

#include "SysUtils/SysTypes.h"

class FileRequest;
class FileSegment;

class SegmentStepQueue {
 public:
  // Runs one step of the road on the segment.
  using Step = int (*)(FileSegment*, FileRequest*);

  // A queued request of `operation` (or `alsoOperation`) runs the step.
  SegmentStepQueue(u8 operation, Step step, u8 alsoOperation = 0)
      : m_Operation(operation),
        m_AlsoOperation(alsoOperation == 0 ? operation : alsoOperation),
        m_Step(step) {}
  SegmentStepQueue(const SegmentStepQueue&) = delete;
  SegmentStepQueue& operator=(const SegmentStepQueue&) = delete;

  // Answers 1.
  int Run(FileSegment* segment, FileRequest* request);

 private:
  u8 m_Operation;
  u8 m_AlsoOperation;
  Step m_Step;
  bool m_Active = false;
  std::deque<FileRequest*> m_Waiting;
};
