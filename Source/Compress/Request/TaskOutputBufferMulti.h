// TaskOutputBufferMulti: a task output spread over a sequence of buffers that
// are addressed as one range.
//
// A non-zero ownedSize means every buffer in `buffers` belongs to the object and
// is freed with it (the constructor allocates the first one, of ownedSize
// bytes). A copy made for a prefix request (BorrowingCopy) points at the same
// buffers and owns none of them; the original must outlive it.
#pragma once

#include <cstddef>
#include <list>
#include <vector>

#include "Compress/Request/TaskOutputBufferBase.h"

class TaskOutputBufferMulti : public TaskOutputBufferBase {
 public:
  // uniformSize value meaning "buffers of differing sizes".
  static constexpr u32 kNotUniform = 0xFFFFFFFEu;

  // Stores the values and allocates one buffer of ownedSize bytes when
  // ownedSize is non-zero.
  TaskOutputBufferMulti(u32 ownedSize, u32 spare, u32 blockPos, u32 bufferLen);
  ~TaskOutputBufferMulti() override;
  TaskOutputBufferMulti(const TaskOutputBufferMulti&) = delete;
  TaskOutputBufferMulti& operator=(const TaskOutputBufferMulti&) = delete;

  // A new output with the same lengths, positions and buffer pointers that owns
  // none of the buffers; the caller owns the new object.
  TaskOutputBufferMulti* BorrowingCopy() const;

  bool hasBuffer() const override { return !buffers.empty(); }
  // The byte at output position `pos`. Null when the position falls into a
  // buffer that does not exist; offsets inside a buffer are not checked.
  u8* dataAtPos(u32 pos) const override;

  u32 ownedSize;
  std::vector<u8*> buffers;
  // Length of each buffer in order (empty: one buffer only).
  std::list<u32> bufferLens;
  // Length of every buffer after the first when they are all the same size,
  // else kNotUniform.
  u32 uniformSize;
  // Kept empty by the engine.
  std::list<u32> spareLens;

 private:
  u8* BufferAt(std::size_t index, u32 offset) const;
};
