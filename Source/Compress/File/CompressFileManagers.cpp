#include "Compress/File/CompressFileManagers.h"

#include "FileSystem/BaseShareManager.h"
#include "FileSystem/LockManager.h"
#include "FileSystem/ShareManager.h"
#include "FileSystem/TransparentShareManager.h"
#include "Compress/Instance/TransparentHoleTracker.h"

namespace CompressFileManagers {

LockManager* NewLockManager() { return new LockManager(); }

int LockGrantRead(LockManager* manager, FileRequest* req, i64 pos, u32 len) {
  return manager->GrantRead(req, pos, len);
}

int LockGrantWrite(LockManager* manager, FileRequest* req, i64 pos, u32 len) {
  return manager->GrantWrite(req, pos, len);
}

int LockRanges(LockManager* manager, FileRequest* req) { return manager->LockRanges(req); }

int UnlockRanges(LockManager* manager, FileRequest* req) { return manager->UnlockRanges(req); }

void RemoveFileLocks(LockManager* manager, FileRequest* req, u64 handle) {
  manager->RemoveFileLocks(req, handle);
}

void DeleteLockManager(LockManager* manager) { delete manager; }

BaseShareManager* NewShareManager(bool transparent) {
  if (transparent) return new TransparentShareManager();
  return new ShareManager();
}

int ShareGrantOpen(BaseShareManager* manager, const FileRequest* req, u64 handle) {
  return manager->GrantOpen(req, handle) ? 1 : 0;
}

int ShareGrantRead(BaseShareManager* manager, FileRequest* req, u64 handle) {
  return manager->GrantRead(req, handle) ? 1 : 0;
}

int ShareGrantWrite(BaseShareManager* manager, FileRequest* req, u64 handle) {
  return manager->GrantWrite(req, handle) ? 1 : 0;
}

void ShareRemove(BaseShareManager* manager, const FileRequest* req, u64 handle) {
  manager->RemoveShare(req, handle);
}

void DeleteShareManager(BaseShareManager* manager) { delete manager; }

bool HoleTrackerProceedToOptimizeFull(TransparentHoleTracker* tracker) {
  return tracker->proceedToOptimizeFull();
}

u32 HoleTrackerBlockToStartOptimizeFull(const TransparentHoleTracker* tracker) {
  return tracker->blockToStartOptimizeFull();
}

void DeleteHoleTracker(TransparentHoleTracker* tracker) { delete tracker; }

}  // namespace CompressFileManagers
