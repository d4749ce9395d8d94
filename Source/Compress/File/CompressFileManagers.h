// CompressFileManagers: the compressed file's calls into the objects it owns
// but whose classes belong to the instance layer: the byte-range lock manager,
// the share manager and the in-place hole tracker.
//
// Each function forwards to the named operation of the object it is given
// (which must be non-null and stay alive for the call) and returns its answer
// (share grants as 1 granted, 0 refused). Keeping these calls in one place
// lets CompressFile hold the three objects as pointers to forward-declared
// classes. The New functions create an object the caller owns; the delete
// functions delete the object; null is allowed.
#pragma once

#include "SysUtils/SysTypes.h"

class BaseShareManager;
class FileRequest;
class LockManager;
class TransparentHoleTracker;

namespace CompressFileManagers {

LockManager* NewLockManager();
int LockGrantRead(LockManager* manager, FileRequest* req, i64 pos, u32 len);
int LockGrantWrite(LockManager* manager, FileRequest* req, i64 pos, u32 len);
int LockRanges(LockManager* manager, FileRequest* req);
int UnlockRanges(LockManager* manager, FileRequest* req);
void RemoveFileLocks(LockManager* manager, FileRequest* req, u64 handle);
void DeleteLockManager(LockManager* manager);

// A TransparentShareManager when `transparent`, else a ShareManager.
BaseShareManager* NewShareManager(bool transparent);
int ShareGrantOpen(BaseShareManager* manager, const FileRequest* req, u64 handle);
int ShareGrantRead(BaseShareManager* manager, FileRequest* req, u64 handle);
int ShareGrantWrite(BaseShareManager* manager, FileRequest* req, u64 handle);
void ShareRemove(BaseShareManager* manager, const FileRequest* req, u64 handle);
void DeleteShareManager(BaseShareManager* manager);

bool HoleTrackerProceedToOptimizeFull(TransparentHoleTracker* tracker);
u32 HoleTrackerBlockToStartOptimizeFull(const TransparentHoleTracker* tracker);
void DeleteHoleTracker(TransparentHoleTracker* tracker);

}  // namespace CompressFileManagers
