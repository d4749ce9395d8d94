// TransparentFile: the CompressFile that stands for plain (not compressed)
// data. One object serves every transparent instance of the process; it is
// entered in CompressFileInstance's map by storage address under ServerID and
// is created by the first attach and destroyed by the reset of its last
// instance (both in the instance layer).
//
// Owns nothing beyond what CompressFile owns (it has no header, no segment
// and no index). Borrows the attached instances like any CompressFile.
//
// Results: the data of a transparent file never passes through this object.
// OpenFile answers the open of a plain input as a success that is not
// compressed, and CloseFile closes the storage file through the request's
// client endpoint, whose completion reaches the instance's
// HandleCloseFileDone; both return 1 (a completion has been or will be
// delivered). GetFileSize answers -1 (no size), the times 0, Compressed false.
#pragma once

#include "Compress/File/CompressFile.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class TransparentFile : public CompressFile {
 public:
  // A file without a header (isNewFile 0), entered under `serverID`.
  explicit TransparentFile(u32 serverID);
  ~TransparentFile() override;

  // Replies HandleOpenFileDone(req, 1, 0, storage handle, size) to the
  // request's server endpoint: the plain input is open and not compressed.
  int OpenFile(FileRequest* req, i64 size) override;
  // Closes the storage file through the request's client endpoint; when the
  // close is not started there, completes it at once as failed through the
  // instance's HandleCloseFileDone(req, 0).
  int CloseFile(FileRequest* req) override;
  i64 GetFileSize(FileRequest* req, int flag) const override;
  i64 GetFileAccessTime() const override;
  i64 GetFileOpenTimeStamp() const override;
  // Nothing: a transparent file keeps no times of its own.
  void HandleSetFileTimesDone(FileRequest* req, int status) override;
  bool Compressed() const override;

  // The storage address of the map entry that holds the object.
  u32 ServerID = 0;
};
