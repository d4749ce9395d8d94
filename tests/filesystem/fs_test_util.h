// Shared pieces of the endpoint tests: a recording open-file instance and the
// engine log read back as message lines.
//
// RecordingInstance stands in for the open-file instance: it records the
// completions the client endpoint reports and the status it is given, counts
// releases and the ends of its internal I/O, and, when given a server, carries
// each step on to the server's replies the way an instance does (taking one
// request reference per step). Header-only, test-only.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"
#include "FileSystem/FileSystemServer.h"
#include "Utils/PrintLog.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestLog.h"

class RecordingInstance : public FInstance {
 public:
  struct Done {
    std::string op;
    int succeed;
    u32 len;
  };

  explicit RecordingInstance(FileSystemServer* server = nullptr, u64 handle = 0) : server(server) {
    m_FileHandle.Second = handle;
  }

  bool LimitExceeded(FileRequest*) const override { return false; }
  void Release() override { ++releases; }
  int CloseFile(FileRequest* req) override {
    req->AddRef();
    if (req->Client->CloseFile(req, m_FileHandle.Second) == 0) HandleCloseFileDone(req, 0);
    return 1;
  }
  int ReadFile(FileRequest* req, i64 pos, u32 len) override {
    StartInternalIO(false);
    req->AddRef();
    req->AllocIOData(len, 0);
    if (req->Client->ReadFile(req, m_FileHandle.Second, pos, len, req->IOData) == 0)
      HandleReadFileDone(req, 0, 0);
    return 1;
  }
  int WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data) override {
    StartInternalIO(false);
    req->AddRef();
    if (req->Client->WriteFile(req, m_FileHandle.Second, pos, len, data) == 0)
      HandleWriteFileDone(req, 0, 0);
    return 1;
  }
  int SetEndOfFile(FileRequest*, i64) override { return 0; }
  int HandleOpenFileDone(FileRequest* req, int succeed, const Handle128& handle,
                         i64 size) override {
    done.push_back({"open", succeed, static_cast<u32>(size)});
    if (server == nullptr) return 1;
    m_FileHandle = handle;
    server->AddFileInstance(this);
    server->HandleOpenFileDone(req, succeed, succeed, handle.Second, size);
    return 1;
  }
  int HandleCloseFileDone(FileRequest* req, int succeed) override {
    done.push_back({"close", succeed, 0});
    if (server == nullptr) return 1;
    server->HandleCloseFileReady(req, succeed);
    server->HandleCloseFileDone(req, succeed);
    return 1;
  }
  int HandleReadFileDone(FileRequest* req, int succeed, u32 len) override {
    done.push_back({"read", succeed, len});
    if (server != nullptr)
      server->HandleReadFileDone(req, succeed, succeed != 0 ? req->IOData : nullptr, len);
    return 1;
  }
  int HandleWriteFileDone(FileRequest* req, int succeed, u32 len) override {
    done.push_back({"write", succeed, len});
    if (server != nullptr) server->HandleWriteFileDone(req, succeed, len);
    return 1;
  }
  int HandleSetEndOfFileDone(FileRequest*, int) override { return 0; }
  int HandleSetAllocationSizeDone(FileRequest*, bool) override { return 0; }
  bool IsIndexLoadInProgress() const override { return false; }
  void StopInternalIO(bool) override {
    ++stops;
    --InternalIO;
  }
  u32 GetStatus() override { return status; }
  void SetStatus(u32 value) override {
    status = value;
    ++statusSets;
  }

  FileSystemServer* server;
  std::vector<Done> done;
  u32 status = 0;
  int statusSets = 0;
  int releases = 0;
  int stops = 0;
};

// How many of `lines` contain `text`.
inline int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// Whether one of `lines` contains `text`.
inline bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
  return CountContaining(lines, text) != 0;
}
