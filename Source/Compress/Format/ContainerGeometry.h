// ContainerGeometry: where blocks lie in a container file and how many there are.
//
// A container is a 512-byte header sector followed by blocks of FileBlockSize
// bytes; block N starts at 512 + N x FileBlockSize. All arithmetic is 64-bit.
// Stateless: every function works on the values it is given.
#pragma once

#include "SysUtils/SysTypes.h"

class ContainerGeometry {
 public:
  static constexpr u32 kHeaderSectorSize = 512;
  // The largest block size that block I/O buffers hold.
  static constexpr u32 kMaxBlockSize = 0x20000;
  static constexpr u32 kNoBlock = 0xFFFFFFFF;

  // File offset of block `id`. Both factors may come from a damaged header, so
  // the product is formed unsigned: (2^32 - 1)^2 + 512 still fits 64 bits,
  // where the signed product would overflow. Offsets beyond the signed range
  // (only for block sizes above kMaxBlockSize) come out negative.
  static i64 BlockOffset(u32 id, u32 fileBlockSize) {
    return static_cast<i64>(u64{kHeaderSectorSize} + u64{id} * u64{fileBlockSize});
  }

  // Number of blocks in a container of `diskSize` bytes: 0 up to 512 bytes (and
  // for a negative size), else ceil((diskSize - 512) / fileBlockSize), cut to 32
  // bits. A block size of 0 (a damaged header) gives 0 rather than a division
  // by zero.
  static u32 DiskBlockCount(i64 diskSize, u32 fileBlockSize) {
    if (diskSize <= static_cast<i64>(kHeaderSectorSize) || fileBlockSize == 0) return 0;
    const i64 body = diskSize - kHeaderSectorSize;
    const i64 fbs = fileBlockSize;
    // Rounded up without forming body + fbs - 1, which could overflow.
    return static_cast<u32>(body / fbs + (body % fbs != 0 ? 1 : 0));
  }

  // Capacity of one index buffer (and the largest index group): 16 KiB for
  // blocks of at least 16 KiB, else 8 KiB.
  static u32 IndexDataSize(u32 fileBlockSize) { return fileBlockSize >= 16384 ? 16384 : 8192; }

  // The longest plain stream one data block may hold (its logs with their
  // headers): 17 blocks' worth. The writer closes a block before its stream
  // grows longer, so a longer one is damage.
  static u64 MaxBlockPlainLength(u32 fileBlockSize) { return 17 * u64{fileBlockSize}; }
};
