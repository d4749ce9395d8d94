// TaskOutputBufferSimple: a task output held in one contiguous buffer.
//
// With a non-zero ownedSize the constructor allocates the buffer and the object
// frees it; with 0 the object has no buffer of its own (a task that writes into
// read-cache pages uses it only for bufferLen), or borrows one set into
// `buffer` by its user, which must outlive the object.
#pragma once

#include "Compress/Request/TaskOutputBufferBase.h"

class TaskOutputBufferSimple : public TaskOutputBufferBase {
 public:
  // Stores the values; allocates ownedSize bytes when ownedSize is non-zero.
  TaskOutputBufferSimple(u32 ownedSize, u32 spare, u32 blockPos, u32 bufferLen);
  ~TaskOutputBufferSimple() override;
  TaskOutputBufferSimple(const TaskOutputBufferSimple&) = delete;
  TaskOutputBufferSimple& operator=(const TaskOutputBufferSimple&) = delete;

  bool hasBuffer() const override { return buffer != nullptr; }
  // buffer + pos; null when there is no buffer. Positions are not checked
  // against the buffer's size.
  u8* dataAtPos(u32 pos) const override { return buffer ? buffer + pos : nullptr; }

  // Non-zero when `buffer` belongs to the object (array delete).
  u32 ownedSize;
  u8* buffer;
};
