// Counters_ST: the engine's statistics counters, one global record gCounters.
//
// Plain values, incremented without a lock on the engine's one thread and read
// only by statistics output. Construction sets every counter to 0 and does no
// other work, so the global is ready before main runs. Owns nothing.
#pragma once

#include "SysUtils/SysTypes.h"

class Counters_ST {
 public:
  Counters_ST() = default;
  ~Counters_ST() = default;

  // Requests alive: raised by the request constructor, lowered by its destructor.
  i64 FileRequestCount = 0;
  // Compressed-file objects alive (constructor up, destructor down).
  i64 CompressFileCount = 0;

  // Segments created and released; releases after a close on the open-segment
  // limit are counted apart.
  u64 SegmentsCreated = 0;
  u64 SegmentsReleased = 0;
  u64 SegmentsReleasedOnLimit = 0;
  // Write contexts closed on the open-write-context limit.
  u64 WriteContextForcedCloses = 0;
  // Writes queued behind a pending write.
  u64 QueuedWrites = 0;
  // Header writes of the close.
  u64 CloseHeaderWrites = 0;
  // Index block, link and header writes of the index flush.
  u64 IndexWrites = 0;
  // In-place conversion: block compressions, index flushes, header writes.
  u64 DVInPlaceCompressions = 0;
  u64 DVInPlaceIndexFlushes = 0;
  u64 DVInPlaceHeaderWrites = 0;
  // Reloads of a container's last write block that were started.
  u64 LastWriteBlockReloads = 0;
  // Header reads that verify a FileID update whose header write failed.
  u64 FileIDVerificationReads = 0;

  // Files whose in-place conversion has started and not completed.
  i32 DVInPlaceCurrFiles = 0;

  // Deflate calls by data type: type 4, type 2, all others.
  u64 DeflateType4Calls = 0;
  u64 DeflateType2Calls = 0;
  u64 DeflateOtherCalls = 0;

  // Open-file instances counted as compressed and as transparent, and the
  // compressed ones per protocol with their high-water marks.
  u32 CompressFICount = 0;
  u32 TransparentFICount = 0;
  u32 CifsFICount = 0;
  u32 CifsFIMaxCount = 0;
  u32 NfsFICount = 0;
  u32 NfsFIMaxCount = 0;

  // Partial-block optimizer: blocks examined, and the sum over them of
  // (logs still used / logs the block records).
  u32 OptimizeBlockCount = 0;
  float OptimizeUsedRatioSum = 0.0f;
};

// Defined with the runtime's other globals (Utils/RuntimeGlobals.cpp).
extern Counters_ST gCounters;
