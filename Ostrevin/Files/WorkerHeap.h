// WorkerHeap: the allocations that one thread fills and another frees (worker
// event records, their texts, the deep string copies for a task thread).
//
// allocate gives zero-filled memory that the receiver frees with free(). When
// the memory cannot be had the program ends: "CANNOT ALLOCATE MEMORY" on the
// standard output and exit code 1, from whichever thread asked. Callable from
// any thread.
#pragma once

#include <cstddef>

class WorkerHeap {
 public:
  // count * size zero-filled bytes (at least one byte); never null.
  static void* allocate(size_t count, size_t size);

  // Tests put an allocator in place that fails on demand; null restores calloc.
  using Allocator = void* (*)(size_t count, size_t size);
  static void replaceAllocator(Allocator allocator);
};
