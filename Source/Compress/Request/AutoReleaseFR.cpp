/*
 * Drops one request reference at scope end; the duplicate mark is copied on filling, so a later
 * change of IsDuplicate does not alter the decision.
 */
#include "Compress/Request/AutoReleaseFR.h"

#include "Compress/Request/FileRequest.h"

AutoReleaseFR::AutoReleaseFR(FileRequest* request, bool onlyIfDuplicate) {
  Set(request, onlyIfDuplicate);
}

void AutoReleaseFR::Set(FileRequest* request, bool onlyIfDuplicate) {
  Request = request;
  OnlyIfDuplicate = onlyIfDuplicate;
  RequestIsDuplicate = request != nullptr && request->IsDuplicate != 0;
}

AutoReleaseFR::~AutoReleaseFR() {
  if (Request == nullptr) return;
  if (OnlyIfDuplicate && !RequestIsDuplicate) return;
  Request->Release();
}
