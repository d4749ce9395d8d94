// Shared pieces of the segment tests: a minimal concrete request and a
// compressed file built from a zeroed header.
#pragma once

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Request/FileRequest.h"

class SegmentTestRequest : public FileRequest {
 public:
  SegmentTestRequest() : FileRequest(nullptr, nullptr) {}
  FileRequest* Duplicate() const override { return new SegmentTestRequest(); }
  const u8* FileName() const override { return nullptr; }
  u16 FileNameLen() const override { return 0; }
  u32 GetStatus() const override { return status; }
  void SetStatus(u32 s) override { status = s; }
  int IsServerConnectionClosed() const override { return closed; }
  u32 GetClientIP() const override { return 0; }
  u32 GetServerIP() const override { return 0; }
  u32 GetServerID() const override { return 0; }
  u32 Size() const override { return sizeof(*this); }

  u32 status = 0;
  int closed = 0;
};

inline CompressFile* NewTestFile() {
  FileHeaderStruct header{};
  return new CompressFile(&header, 0);
}
