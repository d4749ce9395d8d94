/*
 * Maps a position in one logical output range to a byte in one of several separate buffers. The
 * lengths pick the buffer index and the offset inside it, and a shared lookup then turns a missing
 * or null buffer into null. ownedSize alone decides whether destruction frees the buffers.
 */
#include "Compress/Request/TaskOutputBufferMulti.h"

#include <iterator>

TaskOutputBufferMulti::TaskOutputBufferMulti(u32 owned, u32 spareValue, u32 blockPosition,
                                             u32 length)
    : TaskOutputBufferBase(spareValue, blockPosition, length),
      ownedSize(owned),
      uniformSize(kNotUniform) {
  if (ownedSize != 0) buffers.push_back(new u8[ownedSize]);
}

TaskOutputBufferMulti::~TaskOutputBufferMulti() {
  if (ownedSize != 0) {
    for (u8* b : buffers) delete[] b;
  }
}

TaskOutputBufferMulti* TaskOutputBufferMulti::BorrowingCopy() const {
  // The 0 for ownedSize keeps the constructor from allocating and the destructor from freeing, so
  // the shared buffers are not deleted twice.
  auto* copy = new TaskOutputBufferMulti(0, spare, blockPos, bufferLen);
  copy->buffers = buffers;
  copy->bufferLens = bufferLens;
  copy->uniformSize = uniformSize;
  return copy;
}

u8* TaskOutputBufferMulti::BufferAt(size_t index, u32 offset) const {
  if (index >= buffers.size() || buffers[index] == nullptr) return nullptr;
  return buffers[index] + offset;
}

u8* TaskOutputBufferMulti::dataAtPos(u32 pos) const {
  // Equal sizes allow a division instead of a walk: with a first length of 100 and uniformSize 50,
  // position 170 gives index 70 / 50 + 1 = 2 and offset 20. The zero test guards the division.
  if (uniformSize < kNotUniform && !bufferLens.empty() && uniformSize != 0) {
    const u32 first = bufferLens.front();
    if (pos < first) return BufferAt(0, pos);
    return BufferAt(static_cast<size_t>((pos - first) / uniformSize) + 1,
                    (pos - first) % uniformSize);
  }
  if (bufferLens.empty() || pos < bufferLens.front()) return BufferAt(0, pos);
  u64 start = bufferLens.front();
  size_t index = 1;
  auto it = std::next(bufferLens.begin());
  // With lengths 100, 30 and 50, position 140 stops at start 130, index 2, offset 10. A position
  // past all lengths leaves index at their count, which BufferAt checks against the buffers.
  while (it != bufferLens.end() && !(pos < start + *it)) {
    start += *it;
    ++index;
    ++it;
  }
  return BufferAt(index, static_cast<u32>(pos - start));
}
