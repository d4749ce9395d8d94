// RangeLock: one granted byte-range lock of a file, or one range that a
// request asks to lock, unlock, read or write.
//
// A plain value with no base class and no virtual operations; the lock list
// holds copies. The owner of a lock is the four values OwnerContext, Pid,
// OwnerId and Fid together. Positions are signed 64-bit and every comparison
// is signed.
#pragma once

#include "Compress/Format/Handle128.h"
#include "SysUtils/SysTypes.h"

class RangeLock {
 public:
  // Every field zero.
  RangeLock() = default;
  RangeLock(i64 start, i64 end, u8 type, u32 pid, const Handle128& fid, u32 ownerId,
            u32 ownerContext);

  // Same Start, End and Fid; type, pid and owner words take no part.
  bool operator==(const RangeLock& other) const;
  // This lock's Start is at or after the other's: equal starts count as
  // greater.
  bool operator>(const RangeLock& other) const;
  // Whether this existing lock overlaps the requested range. Not symmetric:
  // call it on the existing lock.
  bool Conflicts(const RangeLock& requested) const;
  // OwnerContext, Pid, OwnerId and Fid are all equal.
  bool IsLockOwner(const RangeLock& other) const;

  // --- Fields, in order ---
  // First byte offset of the range.
  i64 Start = 0;
  // End of the range: position + length for a read or write check; as the
  // request's range list holds it for lock and unlock requests.
  i64 End = 0;
  // Bit 0 set: shared lock; clear: exclusive. Other bits decide nothing.
  u8 Type = 0;
  u32 Pid = 0;
  // Handle of the open instance through which the lock is held.
  Handle128 Fid;
  u32 OwnerId = 0;
  u32 OwnerContext = 0;
};
