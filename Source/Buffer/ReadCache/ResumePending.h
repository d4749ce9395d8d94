// Cache::ResumePending: implemented by callers of the block read cache that
// want to be told when a queued allocation may now succeed.
//
// The cache calls onResumePending(data) once per queued request, with the
// data given to allocBlock(), after the request has left its queue; the
// callback is told nothing else and calls allocBlock() again itself, which
// either succeeds or queues the request again. The call is synchronous, on
// the stack of the cache operation that freed room, and may re-enter the
// cache. The object must outlive every request it has queued, or the cache
// must be destroyed first. The result is ignored.
#pragma once

namespace Cache {

class ResumePending {
 public:
  virtual int onResumePending(void* data) = 0;
  virtual ~ResumePending() = default;
};

}  // namespace Cache
