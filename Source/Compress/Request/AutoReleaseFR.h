// AutoReleaseFR: a scope guard over one FileRequest reference.
//
// Owns at most one reference of Request: when the guard goes out of scope it
// releases Request, if there is one, unless OnlyIfDuplicate is set and the
// request was not made by Duplicate (RequestIsDuplicate, taken from the
// request's IsDuplicate mark when the guard is filled). The request must live
// until then. Used where a road can end in many places and a duplicated
// request has to be dropped however it ends.
#pragma once

class FileRequest;

class AutoReleaseFR {
 public:
  AutoReleaseFR() = default;
  // Guards `request` (may be null); takes its duplicate mark now.
  AutoReleaseFR(FileRequest* request, bool onlyIfDuplicate);
  ~AutoReleaseFR();
  AutoReleaseFR(const AutoReleaseFR&) = delete;
  AutoReleaseFR& operator=(const AutoReleaseFR&) = delete;

  // Replaces what the guard holds (the previous request is not released).
  void Set(FileRequest* request, bool onlyIfDuplicate);

  FileRequest* Request = nullptr;
  bool OnlyIfDuplicate = false;
  bool RequestIsDuplicate = false;
};
