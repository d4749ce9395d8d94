/*
 * Allocates only for a non-zero ownedSize and deletes only under that same condition, so a buffer
 * borrowed from the user is left alone.
 */
#include "Compress/Request/TaskOutputBufferSimple.h"

TaskOutputBufferSimple::TaskOutputBufferSimple(u32 owned, u32 spareValue, u32 blockPosition,
                                               u32 length)
    : TaskOutputBufferBase(spareValue, blockPosition, length),
      ownedSize(owned),
      buffer(owned ? new u8[owned] : nullptr) {}

TaskOutputBufferSimple::~TaskOutputBufferSimple() {
  if (ownedSize != 0) delete[] buffer;
}
