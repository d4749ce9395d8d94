// Cache::CacheBlockKey: the key of a block in the block read cache: the file
// segment the block belongs to and the block's number in its container.
//
// The segment is only an address: the cache never dereferences it, so a key
// may outlive its segment (the caller frees the segment's blocks first).
// Keys order by segment address, then by block id, both unsigned, so the
// blocks of one segment form the contiguous range (segment, 0) to
// (segment, 0xFFFFFFFF). The eviction algorithms compare keys bytewise, so
// the padding after the block id is an explicit, always-zero field.
#pragma once

#include <cstdint>
#include <type_traits>

#include "SysUtils/SysTypes.h"

class FileSegment;

namespace Cache {

class CacheBlockKey {
 public:
  CacheBlockKey() : segment(nullptr), blockId(0), m_Zero(0) {}
  CacheBlockKey(FileSegment* seg, u32 id) : segment(seg), blockId(id), m_Zero(0) {}

  bool operator<(const CacheBlockKey& other) const {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(segment);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(other.segment);
    if (a != b) return a < b;
    return blockId < other.blockId;
  }
  bool operator==(const CacheBlockKey& other) const {
    return segment == other.segment && blockId == other.blockId;
  }

  // The first and last key of a segment's range.
  static CacheBlockKey first(FileSegment* seg) { return CacheBlockKey(seg, 0); }
  static CacheBlockKey last(FileSegment* seg) { return CacheBlockKey(seg, 0xFFFFFFFFu); }

  FileSegment* segment;  // owner of the block; an address only
  u32 blockId;           // the block's number in the container

 private:
  [[maybe_unused]] u32 m_Zero;  // keeps the key free of indeterminate padding bytes
};

static_assert(std::is_trivially_copyable_v<CacheBlockKey>, "keys are copied bytewise");
static_assert(std::has_unique_object_representations_v<CacheBlockKey>,
              "keys are compared bytewise, so they must have no padding");

}  // namespace Cache
