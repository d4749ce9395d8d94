/*
 * Free functions through which a compressed file reaches its lock table, share table and hole
 * tracker. The calls are made here because this source includes the class headers: a method call
 * or a proper delete needs the complete type, and a forward declaration is not enough. No state is
 * kept between calls.
 */
#include "Compress/File/CompressFileManagers.h"

#include "Compress/Instance/TransparentHoleTracker.h"
#include "Compress/Request/ByteRangeLockPort.h"
#include "Compress/Request/SharePort.h"

namespace CompressFileManagers {

int LockGrantRead(ByteRangeLockPort* manager, FileRequest* req, i64 pos, u32 len) {
  return manager->GrantRead(req, pos, len);
}

int LockGrantWrite(ByteRangeLockPort* manager, FileRequest* req, i64 pos, u32 len) {
  return manager->GrantWrite(req, pos, len);
}

int LockRanges(ByteRangeLockPort* manager, FileRequest* req) { return manager->LockRanges(req); }

int UnlockRanges(ByteRangeLockPort* manager, FileRequest* req) {
  return manager->UnlockRanges(req);
}

void RemoveFileLocks(ByteRangeLockPort* manager, FileRequest* req, u64 handle) {
  manager->RemoveFileLocks(req, handle);
}

// The pointer comes by value, so the caller's own copy still holds the old address afterwards and
// must be cleared or dropped.
void DeleteLockManager(ByteRangeLockPort* manager) { delete manager; }

// The grant is folded to exactly 1 or 0, so a caller may compare the result with 1.
int ShareGrantOpen(SharePort* manager, const FileRequest* req, u64 handle) {
  return manager->GrantOpen(req, handle) ? 1 : 0;
}

int ShareGrantRead(SharePort* manager, FileRequest* req, u64 handle) {
  return manager->GrantRead(req, handle) ? 1 : 0;
}

int ShareGrantWrite(SharePort* manager, FileRequest* req, u64 handle) {
  return manager->GrantWrite(req, handle) ? 1 : 0;
}

void ShareRemove(SharePort* manager, const FileRequest* req, u64 handle) {
  manager->RemoveShare(req, handle);
}

void DeleteShareManager(SharePort* manager) { delete manager; }

bool HoleTrackerProceedToOptimizeFull(TransparentHoleTracker* tracker) {
  return tracker->proceedToOptimizeFull();
}

u32 HoleTrackerBlockToStartOptimizeFull(const TransparentHoleTracker* tracker) {
  return tracker->blockToStartOptimizeFull();
}

void DeleteHoleTracker(TransparentHoleTracker* tracker) { delete tracker; }

}  // namespace CompressFileManagers
