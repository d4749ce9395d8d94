// TaskOutputBufferBase: where a compression task writes its output.
//
// An abstract byte range addressed by output position. Derived classes say
// whether they hold memory and where a position's byte lies. The request that
// carries a task owns its output buffer (FileRequest::TaskOutput) and deletes it
// through this class.
#pragma once

#include "SysUtils/SysTypes.h"

class TaskOutputBufferBase {
 public:
  virtual ~TaskOutputBufferBase() = default;

  // True when the output has memory of its own to write into.
  virtual bool hasBuffer() const = 0;
  // The byte at output position `pos`, or null when no buffer holds it.
  virtual u8* dataAtPos(u32 pos) const = 0;

  // Plain bytes the output holds or is expected to hold.
  u32 bufferLen = 0;
  // Position inside the target container block at which the output starts
  // (0: a fresh block whose type byte is still to be written).
  u32 blockPos = 0;
  // Kept at 0 by the engine; carried along when a prefix request copies it.
  u32 spare = 0;

 protected:
  TaskOutputBufferBase(u32 spareValue, u32 blockPosition, u32 length)
      : bufferLen(length), blockPos(blockPosition), spare(spareValue) {}
  TaskOutputBufferBase(const TaskOutputBufferBase&) = default;
  TaskOutputBufferBase& operator=(const TaskOutputBufferBase&) = default;
};
