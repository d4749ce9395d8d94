#include "FileSystem/LockManager.h"

#include <cstring>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

// Offsets 0xFFFFFFFFFFFFFFFD / ...FC (long) and 0xFFFFFFFD / ...FC (short),
// length 1; process ids 0 until a lock request writes them.
u8 DummyLock1[kDummyLockSize] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF,
                                 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0};
u8 DummyLock2[kDummyLockSize] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF,
                                 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0};
u8 DummyLock1Short[kDummyLockShortSize] = {0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
u8 DummyLock2Short[kDummyLockShortSize] = {0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};

namespace {

constexpr int kNotBuiltMessage = 1990;

void NotBuilt(const char* operation, const FileRequest* request) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage,
                 "LockManager::%s: not available in this build (Request=%p)\n", operation,
                 static_cast<const void*>(request));
}

// The 32 upper-case hexadecimal digits of a handle's 16 bytes.
std::string HandleHex(const Handle128& fid) {
  unsigned char bytes[sizeof(Handle128)];
  std::memcpy(bytes, &fid, sizeof bytes);
  char text[2 * sizeof bytes + 1];
  fastStringToHex(bytes, sizeof bytes, text);
  return text;
}

}  // namespace

LockManager::LockManager() {
  TRQ_MSG(LOGFS, 200, "LockManager Id=%p\n", static_cast<void*>(this));
}

LockManager::~LockManager() {
  TRQ_MSG(LOGFS, 200, "LockManager Id=%p\n", static_cast<void*>(this));
}

int LockManager::LockRanges(FileRequest* request) {
  TRQ_SCOPE(LOGCIFS, 1);
  // The request's range list and owner words come from the protocol layer.
  NotBuilt("LockRanges", request);
  return 0;
}

int LockManager::UnlockRanges(FileRequest* request) {
  TRQ_SCOPE(LOGFS, 1);
  if (LockList.empty()) {
    // Nothing is held, so nothing can be removed; an unlock always answers 1.
    TRQ_MSG(LOGFS, 200, "Unlock Granted\n");
    return 1;
  }
  NotBuilt("UnlockRanges", request);
  return 0;
}

int LockManager::GrantRead(FileRequest* request, i64 pos, u32 len) {
  TRQ_SCOPE(LOGCIFS, 1);
  if (LockList.empty()) {
    // No lock can refuse: every read is granted.
    TRQ_MSG(LOGFS, 200, "Read Granted Fid=%s Type=%d Pos=%lld Len=%u\n",
            HandleHex(request->finst->FileHandle()).c_str(), 0, static_cast<long long>(pos),
            len);
    return 1;
  }
  NotBuilt("GrantRead", request);
  return 0;
}

int LockManager::GrantWrite(FileRequest* request, i64 pos, u32 len) {
  TRQ_SCOPE(LOGCIFS, 1);
  if (LockList.empty()) {
    TRQ_MSG(LOGFS, 200, "Write Granted Fid=%s Type=%d Pos=%lld Len=%u\n",
            HandleHex(request->finst->FileHandle()).c_str(), 0, static_cast<long long>(pos),
            len);
    return 1;
  }
  NotBuilt("GrantWrite", request);
  return 0;
}

void LockManager::RemoveFileLocks(FileRequest* request, u64 /*handleHalf*/) {
  TRQ_SCOPE(LOGCIFS, 1);
  if (LockList.empty()) return;
  NotBuilt("RemoveFileLocks", request);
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
            HandleHex(lock.Fid).c_str(), static_cast<int>(lock.Type));
  }
}
