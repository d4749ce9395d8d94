// CCfgParams: the engine's settings, one global record gCfgParams read by every
// layer of the engine.
//
// A plain record: construction gives every setting its default, so the global is
// ready before main runs without any work in a static constructor. The program's
// start-up overrides ReadCacheSizeMB and reads EndOfBlockCrcNotAdler from the
// configuration file; nothing else changes the record afterwards, and readers
// read the fields directly without a lock. Switches are on when non-zero.
//
// The record owns nothing and borrows nothing.
#pragma once

#include "SysUtils/SysTypes.h"

class CConfigFile;

class CCfgParams {
 public:
  CCfgParams() = default;
  ~CCfgParams() = default;
  CCfgParams(const CCfgParams&) = default;
  CCfgParams& operator=(const CCfgParams&) = default;

  // Reads "EndOfBlockCrcNotAdler" of section "General" as a boolean, default 1,
  // with an absent or empty key accepted (the field becomes 1). Returns the
  // reader's answer: 0 when the field holds the value or the default, non-zero
  // when the value was refused (an "IllegalParam" line on standard output; the
  // field holds the default 1).
  int ReadEndOfBlockCrcNotAdler(const CConfigFile& config);

  // MaxFileSizeGB in bytes, computed in 64 bits.
  i64 MaxFileSizeBytes() const { return static_cast<i64>(MaxFileSizeGB) << 30; }
  // True when a plain-file position lies beyond the size limit. A position equal
  // to the limit is still allowed; the comparison is signed.
  bool IsBeyondMaxFileSize(i64 pos) const { return pos > MaxFileSizeBytes(); }

  // New requests take the clock's live milliseconds instead of the cached "now".
  int RequestTimeStampLive = 0;
  // Split-file handling of containers.
  int SplitFileEnabled = 1;
  // Confirm a FileID match of two files by comparing their NFS file ids.
  int CheckNFSFileID = 1;
  // BlockLength written into the header of a container that in-place
  // conversion starts (512 would select padding mode).
  u16 NewFileBlockLength = 0xFFFF;
  // Seconds after which a running in-place conversion no longer starts the
  // reopen of the file's other instances.
  u32 DVInPlaceTimeout = 240;
  // 1: a small container's header and first data are read in one I/O.
  int HeaderDataOneIO = 0;
  // Bit field; bit 0 lets a completed read start the file's optimization (with
  // OptimizeOnReadAll 1) and is tested again when an in-place conversion ends.
  int OptimizeOnRead = 2;
  int OptimizeOnReadAll = 0;
  // Time limit of the transparent phase of an in-place conversion, in seconds.
  u32 DVInPlaceTransparentSeconds = 240;
  // When a reloaded last block has its data type decided again: 2 always, 3 when
  // the previous decision was 2, 1 when it was 3.
  int DetectionMode = 1;
  // Data-type detection; off forces deflate's type argument to 0.
  int DetectionEnabled = 0;
  // 1: CRC-32C check values; 0: Adler-32 (CRC-32C also accepted when read).
  int EndOfBlockCrcNotAdler = 1;
  // Size of the block read cache in MiB (the program's start-up sets 40).
  u32 ReadCacheSizeMB = 0;
  // Recovery scans blocks into read-cache pages instead of a flat buffer.
  int ScanIntoCachePages = 0;
  // Files are kept under their FileID after their last close, and the FileID is
  // updated on close.
  int FileIDTracking = 0;
  // With FileIDTracking on, non-zero (or SplitFileEnabled) makes the close
  // update the FileID.
  int FileIDUpdateOnClose = 9;
  // A write or truncation fails when log memory in use exceeds this percentage.
  u32 LogsMemoryLimitPercent = 97;
  // Above these counts the least recently used segment / write context closes.
  u32 MaxOpenSegments = 10000;
  u32 MaxOpenWriteContexts = 2000;
  // Largest size of a segment's partial-block map, and the two factors of its
  // weight formula.
  u32 MaxPartialBlockMapSize = 10000;
  u32 PartialBlockFactor1 = 5;
  u32 PartialBlockFactor2 = 1;
  // Logs handed out per call by the partial-block optimizer in normal gear
  // (0: none), and the percentage around which it shifts gear (0: never).
  u32 OptimizePartialEnabled = 1;
  u32 OptimizePartialGear = 0;
  // Block sizes of containers and I/O for protocol types 2 (NFS) and 1 (CIFS).
  u32 NFSBlockSize = 32768;
  u32 CIFSBlockSize = 61440;
  // Largest plain-file position, in GiB.
  u32 MaxFileSizeGB = 1536;
  // Their sum is the FileID timer's limit.
  u32 FileIDAgeMs1 = 60000;
  u32 FileIDAgeMs2 = 120000;
  // Share checks of pass-through files are switched off (grant everything).
  int TransparentShareMode = 0;
  // The last close of a compressed file keeps the file and its segment for a
  // later open of the same FileID instead of deleting them.
  u32 KeepClosedFileSegments = 0;
  // Two file times closer than this many seconds count as equal.
  u32 FileTimeThresholdSec = 120;
};

// Defined with the runtime's other globals (Utils/RuntimeGlobals.cpp).
extern CCfgParams gCfgParams;
