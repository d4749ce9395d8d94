// CompressFileManagers: the compressed file's calls into the objects it owns
// but whose classes it knows only by their ports or forward declarations: the
// byte-range lock table (ByteRangeLockPort), the share table (SharePort) and
// the in-place hole tracker.
//
// Each function forwards to the named operation of the object it is given
// (which must be non-null and stay alive for the call) and returns its answer
// (share grants as 1 granted, 0 refused). Keeping these calls in one place
// lets CompressFile hold the three objects as pointers to forward-declared
// classes. The request's server endpoint creates the lock and share tables
// (ServerPort::Managers); the delete functions delete the object; null is
// allowed.
#pragma once

#include "SysUtils/SysTypes.h"

class ByteRangeLockPort;
class FileRequest;
class SharePort;
class TransparentHoleTracker;

namespace CompressFileManagers {

int LockGrantRead(ByteRangeLockPort* manager, FileRequest* req, i64 pos, u32 len);
int LockGrantWrite(ByteRangeLockPort* manager, FileRequest* req, i64 pos, u32 len);
int LockRanges(ByteRangeLockPort* manager, FileRequest* req);
int UnlockRanges(ByteRangeLockPort* manager, FileRequest* req);
void RemoveFileLocks(ByteRangeLockPort* manager, FileRequest* req, u64 handle);
void DeleteLockManager(ByteRangeLockPort* manager);

int ShareGrantOpen(SharePort* manager, const FileRequest* req, u64 handle);
int ShareGrantRead(SharePort* manager, FileRequest* req, u64 handle);
int ShareGrantWrite(SharePort* manager, FileRequest* req, u64 handle);
void ShareRemove(SharePort* manager, const FileRequest* req, u64 handle);
void DeleteShareManager(SharePort* manager);

bool HoleTrackerProceedToOptimizeFull(TransparentHoleTracker* tracker);
u32 HoleTrackerBlockToStartOptimizeFull(const TransparentHoleTracker* tracker);
void DeleteHoleTracker(TransparentHoleTracker* tracker);

}  // namespace CompressFileManagers
