// Test-only doubles for the compressed-file tests: a request whose connection
// state the test sets, and a server endpoint that records its replies instead
// of ending the request. Header-only.
#pragma once

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "FileSystem/FileSystemServer.h"
#include "tests/support/TestDir.h"
#include "tests/support/LogLine.h"

// Doubles for both sides of a request: a test sets protocol, status and closed straight on the
// FakeRequest, and FakeServer appends what each open or read completion delivers to vectors the
// test reads afterwards. At each reply the server follows the request's instance to its file and
// segment and copies the active count and the request's SegmentActiveRef. These are copies, so a
// release that follows the reply does not change what was recorded.
class FakeRequest : public FileRequest {
 public:
  FakeRequest() : FileRequest(nullptr, nullptr) {}
  FileRequest* Duplicate() const override { return nullptr; }
  int GetProtocolType() const override { return protocol; }
  const u8* FileName() const override { return reinterpret_cast<const u8*>("f.cmp"); }
  u16 FileNameLen() const override { return 5; }
  u32 GetStatus() const override { return status; }
  void SetStatus(u32 s) override { status = s; }
  int IsServerConnectionClosed() const override { return closed; }
  u32 GetClientIP() const override { return 0; }
  u32 GetServerIP() const override { return 0; }
  u32 GetServerID() const override { return 0; }
  u32 Size() const override { return sizeof(*this); }

  int protocol = 1;
  u32 status = 0;
  int closed = 0;
};

struct OpenReply {
  int status;
  int compressed;
  u64 handle;
  i64 size;
  // Segment state seen at the moment of the reply.
  bool hadSegment;
  u32 activeCount;
  i32 refFlag;
};

class FakeServer : public FileSystemServer {
 public:
  void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                          i64 size) override {
    // The instance, file or segment may be missing when the reply comes; the entry then holds
    // hadSegment false and a count of 0.
    CompressFile* file = req->finst != nullptr ? req->finst->m_pFile : nullptr;
    FileSegment* seg = file != nullptr ? file->segment : nullptr;
    opens.push_back({status, compressed, handle, size, seg != nullptr,
                     seg != nullptr ? seg->ActiveAccessCount : 0u, req->SegmentActiveRef});
  }
  // Pushes one element to each of four vectors, so the same index describes the same reply in all
  // of them. The data pointer is ignored.
  void HandleReadFileDone(FileRequest* req, int status, const u8*, u32 len) override {
    CompressFile* file = req->finst != nullptr ? req->finst->m_pFile : nullptr;
    reads.push_back(status);
    readLens.push_back(len);
    readRefFlags.push_back(req->SegmentActiveRef);
    // A 0 here means either no segment or a segment without active accesses; no flag tells them
    // apart, as hadSegment does for opens.
    readActive.push_back(
        file != nullptr && file->segment != nullptr ? file->segment->ActiveAccessCount : 0u);
  }
  void CalculateFileID(const FileRequest*, u8*) const override {}

  std::vector<OpenReply> opens;
  std::vector<int> reads;
  std::vector<u32> readLens;
  std::vector<i32> readRefFlags;
  std::vector<u32> readActive;
};

// The log's numbered message lines from their headers on.
inline std::vector<std::string> LogMessages(const TestDir& dir) {
  return NumberedMessages(TestDir::ReadFile(dir.file("Revert.log")));
}
