// LockManager: the byte-range locks of one compressed file.
//
// Owned by its CompressFile, which creates it on the file's first lock request
// and deletes it with itself; an emptied list stays. Owns LockList (copies of
// the granted locks in ascending Start order, equal starts in insertion
// order). Requests passed in are borrowed for the call; their instance
// (finst) must be set. Results: 1 granted or done, 0 refused.
//
//
// The first two granted lock requests of a file also ask the storage side,
// through the request's client endpoint, for one-byte dummy locks at the end
// of the offset range. A request for which the storage side started such a
// lock is marked pending (SetStorageLockPending) and holds one more
// reference until the client endpoint's lock completion; its reply then waits
// for that completion.
#pragma once

#include <list>

#include "Compress/Format/Handle128.h"
#include "Compress/Request/ByteRangeLockPort.h"
#include "FileSystem/RangeLock.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

// Records of the one-byte storage-side dummy locks, in the layouts of the
// 64-bit (20 bytes) and 32-bit (10 bytes) range records of a CIFS lock
// request, little-endian. Only their process id (bytes 0..1) is ever written.
inline constexpr unsigned kDummyLockSize = 20;
inline constexpr unsigned kDummyLockShortSize = 10;
extern u8 DummyLock1[kDummyLockSize];
extern u8 DummyLock2[kDummyLockSize];
extern u8 DummyLock1Short[kDummyLockShortSize];
extern u8 DummyLock2Short[kDummyLockShortSize];
static_assert(sizeof(DummyLock1) == 20 && sizeof(DummyLock2) == 20, "long range record");
static_assert(sizeof(DummyLock1Short) == 10 && sizeof(DummyLock2Short) == 10, "short range record");

class LockManager : public ByteRangeLockPort {
 public:
  // Empty list, DummyLockState 0, DummyLockFid zero.
  LockManager();
  // Discards every lock.
  ~LockManager() override;
  LockManager(const LockManager&) = delete;
  LockManager& operator=(const LockManager&) = delete;

  // Grants all ranges of the request's lock list or none of them.
  int LockRanges(FileRequest* request) override;
  // Removes the ranges of the request's unlock list; 1.
  int UnlockRanges(FileRequest* request) override;
  // Whether the request may read / write len bytes at pos.
  int GrantRead(FileRequest* request, i64 pos, u32 len) override;
  int GrantWrite(FileRequest* request, i64 pos, u32 len) override;
  // Removes every lock held through the request's instance (whole 128-bit
  // handle); handleHalf is not consulted.
  void RemoveFileLocks(FileRequest* request, u64 handleHalf) override;
  // Inserts a copy before the first lock whose Start is greater.
  void PushSorted(const RangeLock& lock);
  // Writes a lock list to the sequence trace.
  void PrintList(const std::list<RangeLock>& list) const;

 private:
  // The dummy-lock step of a granted lock request whose first range carries
  // `pid`; moves DummyLockState only when the storage lock was started.
  void SendDummyLock(FileRequest* request, u32 pid);
  // Asks the storage side for a one-byte lock at `offset`; true when it was
  // started (a completion will come), with the request marked pending.
  bool SendStorageLock(FileRequest* request, u64 offset);
  // The first lock, in list order, that refuses a read (or a write) of the
  // requested range; null when none does.
  const RangeLock* FirstRefusing(const RangeLock& requested, bool write) const;
  // Writes the refusal of a read or write onto the request; 0.
  static int RefuseAccess(FileRequest* request);

 public:
  // --- Fields, in order ---
  std::list<RangeLock> LockList;
  // How far the dummy storage locks have gone (0 to 3).
  u32 DummyLockState = 0;
  // Request file handle for which DummyLock1 was sent.
  Handle128 DummyLockFid;
};
