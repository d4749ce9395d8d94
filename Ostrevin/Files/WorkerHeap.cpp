/*
 * Hands out zero-filled memory from calloc, or from a replaceable function held in an atomic
 * pointer, and ends the process on failure.
 */
#include "Ostrevin/Files/WorkerHeap.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<WorkerHeap::Allocator> gAllocator{nullptr};

}  // namespace

void* WorkerHeap::allocate(size_t count, size_t size) {
  // calloc may answer null for a zero size, which would read as failure below.
  if (count == 0 || size == 0) count = size = 1;
  const Allocator allocator = gAllocator.load(std::memory_order_acquire);
  void* memory = allocator ? allocator(count, size) : std::calloc(count, size);
  if (memory == nullptr) {
    std::fputs("CANNOT ALLOCATE MEMORY\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  return memory;
}

void WorkerHeap::replaceAllocator(Allocator allocator) {
  gAllocator.store(allocator, std::memory_order_release);
}
