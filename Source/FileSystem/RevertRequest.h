// RevertRequest: the revert program's one concrete request.
//
// The revert program has no protocol layer, so the request answers the
// protocol questions with fixed values (protocol type 1, file times 1, no
// addresses, a connection that is never closed), keeps the container's path
// and receives the server connection's replies. It owns Name and frees it with
// the request; everything else is as FileRequest says.
#pragma once

#include "Compress/Request/FileRequest.h"

class RevertRequest : public FileRequest {
 public:
  // A request with one reference, the given endpoints and a copy of `path`
  // (pathLen bytes, followed by two zero bytes); a null path gives no name.
  RevertRequest(StoragePort* client, ServerPort* server, const u8* path, u32 pathLen);
  ~RevertRequest() override;

  // A new request on the same file: fresh reference count and time stamp, the
  // same endpoints, instance, action id, RevertStage and WriteBasePos, no name,
  // handle or reply fields, no I/O data, and IsDuplicate 1.
  FileRequest* Duplicate() const override;
  int GetProtocolType() const override { return 1; }
  const u8* FileName() const override { return Name; }
  u16 FileNameLen() const override { return static_cast<u16>(NameLen); }
  u32 GetStatus() const override { return StatusWord; }
  void SetStatus(u32 status) override { StatusWord = status; }
  void SetStatus2(u32 status) override { StatusWord = status; }
  int IsServerConnectionClosed() const override { return 0; }
  u32 GetClientIP() const override { return 0; }
  u32 GetServerIP() const override { return 0; }
  u32 GetServerID() const override { return GetServerIP(); }
  u32 Size() const override { return sizeof(RevertRequest); }
  i64 GetFileCreatedTime() const override { return 1; }
  i64 GetFileAccessTime() const override { return 1; }
  i64 GetFileModifiedTime() const override { return 1; }
  i64 GetFileChangeTime() const override { return 1; }
  i64 GetOpenAccessTimeStamp() const override { return 1; }
  int IsClientConnectionClosed() const { return 0; }

  // Stage of the revert: 1 while opening the container, 4 while reading the
  // plain file (read replies are written into the target only then).
  static constexpr u32 kStageOpening = 1;
  static constexpr u32 kStageReading = 4;

  u32 StatusWord = 0;
  u32 RevertStage = 0;
  // Subtracted from a read's position to give the target offset.
  i64 WriteBasePos = 0;
  // The container's path, NameLen bytes and two zero bytes (owned).
  u8* Name = nullptr;
  u32 NameLen = 0;
  // The container file's descriptor, sign-extended.
  u64 InputHandle = 0;
  // Plain size reported by the open reply.
  i64 OrigFileSize = 0;
  // Status of the last open or read reply (0: failure), and the open reply's
  // compressed flag (0: the input is not a container).
  int ReplyStatus = 0;
  int ReplyCompressed = 0;
};
