/*
 * Builds whole index records through IndexLog's setters. The two builders that can fail write to
 * out only after the values have been accepted, so a refusal leaves the caller's record unchanged.
 */
#include "Compress/Format/IndexLog.h"

bool IndexLog::MakeLog(u32 blockId, i64 pos, u32 len, u32 version, u32 start, u32 transparent,
                       IndexLog* out) {
  IndexLog r;
  r.SetBlockID(blockId);
  if (!r.SetPos(pos) || !r.SetLen(len) || !r.SetVersion(version) || !r.SetStart(start) ||
      !r.SetTransparentLog(transparent)) {
    return false;
  }
  *out = r;
  return true;
}

IndexLog IndexLog::MakeBlockInfo(u32 blockId, u32 blockLength) {
  IndexLog r;
  r.SetBlockID(blockId);
  r.SetPos(kBlockInfoPos);
  // The mask keeps SetLen from refusing: 0x4000001 is stored as 1.
  r.SetLen(blockLength & kLenMax);
  return r;
}

IndexLog IndexLog::MakeFreeBlock(u32 blockId, u32 version, u32 start) {
  IndexLog r;
  r.SetBlockID(blockId);
  r.SetPos(kFreeOrHolePos);
  r.SetLen(kLenFreeOrUnknown);
  r.SetVersion(version & 1u);
  r.SetStart(start & 1u);
  return r;
}

bool IndexLog::MakeHole(u32 blockId, i64 length, u32 version, u32 start, IndexLog* out) {
  u32 len = 0;
  // -2 is encoded as 0x3FFFFFE, while -1 has no encoding and fails here.
  if (!EncodeHoleLength(length, &len) || version > 1 || start > 1) return false;
  IndexLog r;
  r.SetBlockID(blockId);
  r.SetPos(kFreeOrHolePos);
  r.SetLen(len);
  r.SetVersion(version);
  r.SetStart(start);
  *out = r;
  return true;
}
