#include "FileSystem/LockManager.h"

#include <algorithm>
#include <cstring>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/HandleText.h"
#include "FileSystem/FileSystemClient.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

// Offsets 0xFFFFFFFFFFFFFFFD / ...FC (long) and 0xFFFFFFFD / ...FC (short),
// length 1; process ids 0 until a lock request writes them.
u8 DummyLock1[kDummyLockSize] = {0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF,
                                 0xFF, 0xFF, 0, 0, 0,    0,    1,    0,    0,    0};
u8 DummyLock2[kDummyLockSize] = {0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF,
                                 0xFF, 0xFF, 0, 0, 0,    0,    1,    0,    0,    0};
u8 DummyLock1Short[kDummyLockShortSize] = {0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
u8 DummyLock2Short[kDummyLockShortSize] = {0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};

namespace {

constexpr int kUnknownLockStateMessage = 1912;
// Refusals written onto the request: NT status, DOS error class and code.
constexpr u32 kStatusFileLockConflict = 0xC0000054;
constexpr u32 kStatusLockNotGranted = 0xC0000055;
constexpr u32 kErrorClassDos = 1;
constexpr u32 kErrorLockViolation = 33;
// The storage-side dummy locks sit at the very end of the offset range.
constexpr u64 kDummyLock1Offset = 0xFFFFFFFFFFFFFFFDull;
constexpr u64 kDummyLock2Offset = 0xFFFFFFFFFFFFFFFCull;
constexpr u64 kDummyLock1ShortOffset = 0xFFFFFFFDull;
constexpr u64 kDummyLock2ShortOffset = 0xFFFFFFFCull;

bool IsShared(const RangeLock& lock) { return (lock.Type & 1) != 0; }

// The range that a read or write of len bytes at pos asks for, owned as the
// request's owner.
RangeLock RequestedRange(const FileRequest* request, i64 pos, u32 len) {
  return RangeLock(pos, pos + static_cast<i64>(len), 0, request->GetPid(),
                   request->finst->FileHandle(), request->GetOwnerId(), request->OwnerContext);
}

// Whether an existing lock and a conflicting requested lock may both be held.
bool MayCoexist(const RangeLock& existing, const RangeLock& requested) {
  if (IsShared(existing) && IsShared(requested)) return true;
  return existing.IsLockOwner(requested) && (IsShared(existing) || IsShared(requested));
}

// Writes the process id's low 16 bits into a dummy lock record.
void WritePid(u8* record, u32 pid) {
  record[0] = static_cast<u8>(pid);
  record[1] = static_cast<u8>(pid >> 8);
}

const std::list<RangeLock> kNoRanges;

const std::list<RangeLock>& RangesOf(const std::list<RangeLock>* list) {
  return list != nullptr ? *list : kNoRanges;
}

}  // namespace

LockManager::LockManager() { TRQ_MSG(LOGFS, 200, "LockManager Id=%p\n", static_cast<void*>(this)); }

LockManager::~LockManager() {
  TRQ_MSG(LOGFS, 200, "LockManager Id=%p\n", static_cast<void*>(this));
}

int LockManager::LockRanges(FileRequest* request) {
  TRQ_SCOPE(LOGCIFS, 1);
  const std::list<RangeLock>& ranges = RangesOf(request->GetLockList());
  PrintList(ranges);
  PrintList(LockList);
  for (const RangeLock& requested : ranges) {
    for (const RangeLock& existing : LockList) {
      if (!existing.Conflicts(requested) || MayCoexist(existing, requested)) continue;
      request->SetErrorStatus(kStatusLockNotGranted, kErrorClassDos, kErrorLockViolation);
      TRQ_MSG(LOGFS, 200, "Lock NOT Granted\n");
      PrintList(LockList);
      return 0;
    }
  }
  // A request without ranges takes no storage lock: there is no first range
  // whose process id the dummy lock would carry.
  if (!ranges.empty()) SendDummyLock(request, ranges.front().Pid);
  for (const RangeLock& requested : ranges) PushSorted(requested);
  TRQ_MSG(LOGFS, 200, "Lock Granted\n");
  PrintList(LockList);
  return 1;
}

void LockManager::SendDummyLock(FileRequest* request, u32 pid) {
  if (LockList.empty() && DummyLockState == 0) DummyLockState = 1;
  const bool large = request->IsLargeFileLock() == 1;
  switch (DummyLockState) {
    case 0:
    case 3:
      return;
    case 1: {
      WritePid(large ? DummyLock1 : DummyLock1Short, pid);
      const Handle128 fid = request->GetFileHandle();
      // A handle equal to the last one sent (at first the zero handle) sends
      // nothing; the next granted request tries again.
      if (fid != DummyLockFid &&
          SendStorageLock(request, large ? kDummyLock1Offset : kDummyLock1ShortOffset)) {
        DummyLockFid = fid;
        DummyLockState = 2;
      }
      TRQ_MSG_IN("LockRanges", LOGFS, 200, "DummyLock1 Sent Fid=0x%llx-0x%llx\n",
                 static_cast<unsigned long long>(fid.First),
                 static_cast<unsigned long long>(fid.Second));
      return;
    }
    case 2: {
      WritePid(large ? DummyLock2 : DummyLock2Short, pid);
      if (!SendStorageLock(request, large ? kDummyLock2Offset : kDummyLock2ShortOffset)) return;
      DummyLockState = 3;
      const Handle128 fid = request->GetFileHandle();
      TRQ_MSG_IN("LockRanges", LOGFS, 200, "DummyLock2 Sent Fid=0x%llx-0x%llx\n",
                 static_cast<unsigned long long>(fid.First),
                 static_cast<unsigned long long>(fid.Second));
      return;
    }
    default:
      gSysLog.LogMsg(LOGFS, LOG_ERROR, kUnknownLockStateMessage,
                     "LockRanges() Unknown Lock State\n");
      request->PrintInfo(LOGFS, LOG_ERROR, "\t");
      TRQ_MSG_IN("LockRanges", LOGFS, 200, "DummyLock2 Sent Fid\n");
      return;
  }
}

bool LockManager::SendStorageLock(FileRequest* request, u64 offset) {
  // The mark goes on before the call, so that a completion arriving inside it
  // finds the request marked; the storage lock holds a reference until its
  // completion (FileSystemClient::HandleLockFileDone) gives it back.
  request->SetStorageLockPending(1);
  request->AddRef();
  if (request->Client->LockFile(request, offset, 1) == 1) return true;
  // Not started: no completion will come, so the reply must not wait for one.
  request->SetStorageLockPending(0);
  request->Release();
  return false;
}

int LockManager::UnlockRanges(FileRequest* request) {
  TRQ_SCOPE(LOGFS, 1);
  const std::list<RangeLock>& ranges = RangesOf(request->GetUnlockList());
  PrintList(ranges);
  PrintList(LockList);
  for (const RangeLock& unlock : ranges) {
    if (LockList.empty()) break;
    // A range that is not held ends the list: later ranges stay locked.
    if (std::find(LockList.begin(), LockList.end(), unlock) == LockList.end()) break;
    LockList.remove(unlock);
  }
  TRQ_MSG(LOGFS, 200, "Unlock Granted\n");
  PrintList(LockList);
  return 1;
}

int LockManager::GrantRead(FileRequest* request, i64 pos, u32 len) {
  TRQ_SCOPE(LOGCIFS, 1);
  const RangeLock requested = RequestedRange(request, pos, len);
  if (const RangeLock* existing = FirstRefusing(requested, false)) {
    TRQ_MSG(LOGFS, 200, "Read NOT Granted Existing lock Start=%lld End=%lld Fid=%s Type=%d\n",
            static_cast<long long>(existing->Start), static_cast<long long>(existing->End),
            HandleText(existing->Fid).text, static_cast<int>(existing->Type));
    TRQ_MSG(LOGFS, 200, "Read NOT Granted Requested lock Start=%lld End=%lld Fid=%s Type=%d\n",
            static_cast<long long>(requested.Start), static_cast<long long>(requested.End),
            HandleText(requested.Fid).text, static_cast<int>(requested.Type));
    return RefuseAccess(request);
  }
  TRQ_MSG(LOGFS, 200, "Read Granted Fid=%s Type=%d Pos=%lld Len=%u\n",
          HandleText(requested.Fid).text, 0, static_cast<long long>(pos), len);
  return 1;
}

int LockManager::GrantWrite(FileRequest* request, i64 pos, u32 len) {
  TRQ_SCOPE(LOGCIFS, 1);
  const RangeLock requested = RequestedRange(request, pos, len);
  if (const RangeLock* existing = FirstRefusing(requested, true)) {
    TRQ_MSG(LOGFS, 200, "Write NOT Granted Existing lock Start=%lld End=%lld Fid=%s Type=%d\n",
            static_cast<long long>(existing->Start), static_cast<long long>(existing->End),
            HandleText(existing->Fid).text, static_cast<int>(existing->Type));
    TRQ_MSG(LOGFS, 200, "Write NOT Granted Requested lock Start=%lld End=%lld Fid=%s Type=%d\n",
            static_cast<long long>(requested.Start), static_cast<long long>(requested.End),
            HandleText(requested.Fid).text, static_cast<int>(requested.Type));
    return RefuseAccess(request);
  }
  TRQ_MSG(LOGFS, 200, "Write Granted Fid=%s Type=%d Pos=%lld Len=%u\n",
          HandleText(requested.Fid).text, 0, static_cast<long long>(pos), len);
  return 1;
}

const RangeLock* LockManager::FirstRefusing(const RangeLock& requested, bool write) const {
  for (const RangeLock& existing : LockList) {
    if (!existing.Conflicts(requested)) continue;
    const bool owner = existing.IsLockOwner(requested);
    // Reads pass shared locks and the requester's own; writes pass only the
    // requester's exclusive locks (a shared lock blocks its owner's writes).
    const bool passes = write ? owner && !IsShared(existing) : owner || IsShared(existing);
    if (!passes) return &existing;
  }
  return nullptr;
}

int LockManager::RefuseAccess(FileRequest* request) {
  request->SetErrorStatus(kStatusFileLockConflict, kErrorClassDos, kErrorLockViolation);
  return 0;
}

void LockManager::RemoveFileLocks(FileRequest* request, u64 /*handleHalf*/) {
  TRQ_SCOPE(LOGCIFS, 1);
  const Handle128 fid = request->finst->FileHandle();
  for (;;) {
    auto held = std::find_if(LockList.begin(), LockList.end(),
                             [&fid](const RangeLock& lock) { return lock.Fid == fid; });
    if (held == LockList.end()) return;
    const RangeLock found = *held;
    PrintList(LockList);
    TRQ_MSG(LOGFS, 200, "lock Removed From list on close Start=%lld End=%lld Fid=%s Type=%d\n",
            static_cast<long long>(found.Start), static_cast<long long>(found.End),
            HandleText(found.Fid).text, static_cast<int>(found.Type));
    LockList.remove(found);
    PrintList(LockList);
  }
}

void LockManager::PushSorted(const RangeLock& lock) {
  auto it = LockList.begin();
  while (it != LockList.end() && it->Start <= lock.Start) ++it;
  LockList.insert(it, lock);
}

void LockManager::PrintList(const std::list<RangeLock>& list) const {
  TRQ_MSG(LOGFS, 200, "LockManger Id=%p\n", static_cast<const void*>(this));
  int number = 0;
  for (const RangeLock& lock : list) {
    ++number;
    TRQ_MSG(LOGFS, 200, "lock#=%d Start=%lld End=%lld Fid=%s Type=%d\n", number,
            static_cast<long long>(lock.Start), static_cast<long long>(lock.End),
            HandleText(lock.Fid).text, static_cast<int>(lock.Type));
  }
}
