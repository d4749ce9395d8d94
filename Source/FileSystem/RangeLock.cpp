#include "FileSystem/RangeLock.h"

RangeLock::RangeLock(i64 start, i64 end, u8 type, u32 pid, const Handle128& fid, u32 ownerId,
                     u32 ownerContext)
    : Start(start),
      End(end),
      Type(type),
      Pid(pid),
      Fid(fid),
      OwnerId(ownerId),
      OwnerContext(ownerContext) {}

bool RangeLock::operator==(const RangeLock& other) const {
  return Start == other.Start && End == other.End && Fid == other.Fid;
}

bool RangeLock::operator>(const RangeLock& other) const { return Start >= other.Start; }

bool RangeLock::Conflicts(const RangeLock& requested) const {
  const RangeLock& r = requested;
  // The request begins inside this lock; this lock's End counts as inside.
  if (Start < r.Start && r.Start <= End) return true;
  if (Start == r.Start) return true;
  // The request ends strictly inside this lock.
  if (Start < r.End && r.End < End) return true;
  // The request strictly surrounds this lock.
  if (r.Start < Start && End < r.End) return true;
  return false;
}

bool RangeLock::IsLockOwner(const RangeLock& other) const {
  return OwnerContext == other.OwnerContext && Pid == other.Pid && OwnerId == other.OwnerId &&
         Fid == other.Fid;
}
