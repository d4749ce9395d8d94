// TransparentHoleTracker: watches one file under in-place conversion while
// its compressed data is rewritten behind, then copied over, the old plain
// data, and answers whether that plan may go on.
//
// Owned by the CompressFile, which deletes it when the file is destroyed.
// Borrows the segment's writes in flight (`activeWrites`), which it reads and
// never changes; the segment must outlive the tracker. No base class, no
// virtual operations. Offsets, sizes and block numbers are unsigned 32-bit and
// all arithmetic on them wraps modulo 2^32. Block N of the container covers
// file bytes [512 + N * blockSize, 512 + (N + 1) * blockSize).
//
// Once the plan is broken (interrupted) it stays broken: proceedToOptimizeFull
// and canTruncate answer false from then on. offsetToTruncate and
// blockToStartOptimizeFull read blockGap, which is 0 until the copy-down has
// been allowed.
#pragma once

#include "Compress/Segment/FileSegment.h"
#include "SysUtils/SysTypes.h"

class TransparentHoleTracker {
 public:
  enum Phase : u32 {
    PhaseTracking = 0,
    PhaseCopying = 1,
    PhaseCopied = 2,
  };

  // Phase tracking, nothing counted, curBlock the first block after the
  // index.
  TransparentHoleTracker(u32 fileSize, u32 blockSize, ActiveWritesMap& writes);
  TransparentHoleTracker(const TransparentHoleTracker&) = delete;
  TransparentHoleTracker& operator=(const TransparentHoleTracker&) = delete;

  // A client wrote len bytes at pos.
  void dataWritten(u32 pos, u32 len);
  // A log of len plain bytes at pos was placed in block BlockID; `optimize`
  // marks a log written by the optimiser.
  void logAdded(u32 pos, u32 len, u32 BlockID, bool optimize);
  // A full block was copied from block `source` to block `dest`.
  void copiedFullBlock(u32 source, u32 dest);
  // Whether the copy-down may start.
  bool proceedToOptimizeFull();
  // The first destination block of the copy-down: blockGap.
  u32 blockToStartOptimizeFull() const { return blockGap; }
  // Whether the file's tail may be cut off.
  bool canTruncate() const;
  // maxOffset - blockGap * blockSize.
  u32 offsetToTruncate() const;
  // Not interrupted.
  bool shouldSkipOptimizePartial() const;
  // 512 + block * blockSize <= offset < 512 + (block + 1) * blockSize.
  bool _offsetIsInBlock(u32 offset, u32 block) const;
  // 2 for size <= 512, else (size - 513) / blockSize + 2.
  static u32 _firstBlockAfterIndex(u32 size, u32 blockSize);

  // --- Fields, in order ---
  u32 fileSize;
  u32 blockSize;
  ActiveWritesMap& activeWrites;
  Phase phase;
  // Bytes of optimising logs reported while tracking.
  u32 bytecount;
  // Tracking: block of the latest log; copying: next destination block.
  u32 curBlock;
  // Set when copying starts; 0 until then.
  u32 lastBlock = 0;
  // Set when copying starts: distance between source and destination; 0
  // until then.
  u32 blockGap = 0;
  // Highest end offset of a client write seen while tracking.
  u32 maxOffset;
  // The plan is broken; stays set.
  bool interrupted;
};
