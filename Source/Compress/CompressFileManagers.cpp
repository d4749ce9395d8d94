/*
 * Gives the lock, share and hole-tracker calls a body in a build without those managers: an
 * operation logs error 1598 with its name and, where it has a result, returns a refusal. No
 * argument is looked at beyond a null test in the delete functions.
 */
#include "CompressFileManagers.h"

#include "LogGroups.h"
#include "SysLog.h"

namespace CompressFileManagers {

namespace {

void NotBuilt(const char* operation) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1598, "%s - manager not available in this build\n", operation);
}

}  // namespace

// CompressFile takes 1 as granted, so 0 refuses the read and is passed on as the reply's status.
int LockGrantRead(LockManager*, FileRequest*, i64, u32) {
  NotBuilt("LockManager::GrantRead");
  return 0;
}

int LockGrantWrite(LockManager*, FileRequest*, i64, u32) {
  NotBuilt("LockManager::GrantWrite");
  return 0;
}

int LockRanges(LockManager*, FileRequest*) {
  NotBuilt("LockManager::LockRanges");
  return 0;
}

int UnlockRanges(LockManager*, FileRequest*) {
  NotBuilt("LockManager::UnlockRanges");
  return 0;
}

void RemoveFileLocks(LockManager*, FileRequest*, u64) { NotBuilt("LockManager::RemoveFileLocks"); }

// Null is accepted silently, because the CompressFile destructor also calls this for files that
// had no lock manager.
void DeleteLockManager(LockManager* manager) {
  if (manager != nullptr) NotBuilt("~LockManager");
}

int ShareGrantOpen(BaseShareManager*, const FileRequest*, u64) {
  NotBuilt("BaseShareManager::GrantOpen");
  return 0;
}

int ShareGrantRead(BaseShareManager*, FileRequest*, u64) {
  NotBuilt("BaseShareManager::GrantRead");
  return 0;
}

int ShareGrantWrite(BaseShareManager*, FileRequest*, u64) {
  NotBuilt("BaseShareManager::GrantWrite");
  return 0;
}

void ShareRemove(BaseShareManager*, const FileRequest*, u64) {
  NotBuilt("BaseShareManager::RemoveShare");
}

void DeleteShareManager(BaseShareManager* manager) {
  if (manager != nullptr) NotBuilt("~BaseShareManager");
}

bool HoleTrackerProceedToOptimizeFull(TransparentHoleTracker*) {
  NotBuilt("TransparentHoleTracker::proceedToOptimizeFull");
  return false;
}

u32 HoleTrackerBlockToStartOptimizeFull(const TransparentHoleTracker*) {
  NotBuilt("TransparentHoleTracker::blockToStartOptimizeFull");
  // The same value CompressFile::startingOptimizeFull returns when there is no tracker.
  return 0xFFFFFFFFu;
}

void DeleteHoleTracker(TransparentHoleTracker* tracker) {
  if (tracker != nullptr) NotBuilt("~TransparentHoleTracker");
}

}  // namespace CompressFileManagers
