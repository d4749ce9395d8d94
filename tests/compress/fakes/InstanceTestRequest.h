// Test-only request and client for the instance tests: a RevertRequest whose
// protocol type and connection state the test chooses, and a client endpoint
// that records what it is asked and starts nothing unless told to.
#pragma once

#include <cstring>
#include <vector>

#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"
#include "FileSystem/FileSystemServer.h"
#include "FileSystem/RevertRequest.h"

class InstanceTestRequest : public RevertRequest {
 public:
  InstanceTestRequest(FileSystemClient* client, FileSystemServer* server, const char* path,
                      int protocol = 1)
      : RevertRequest(client, server, reinterpret_cast<const u8*>(path),
                      static_cast<u32>(std::strlen(path))),
        protocol_(protocol) {}
  int GetProtocolType() const override { return protocol_; }
  int IsServerConnectionClosed() const override { return closed_ ? 1 : 0; }
  void SetClosed(bool closed) { closed_ = closed; }

 private:
  int protocol_;
  bool closed_ = false;
};

class RecordingClient : public FileSystemClient {
 public:
  RecordingClient() { SetMaxBufferSize(65536, 65536); }
  int ReadFileBlock(FileRequest*, u64, i64 pos, u32 len) override {
    reads.push_back({pos, len});
    return 0;
  }
  int WriteFileBlock(FileRequest*, u64, i64, u32, const u8*) override { return 0; }
  int OpenFile(FileRequest*) override {
    ++opens;
    return 1;
  }
  int CloseFile(FileRequest*, u64) override { return 0; }
  int SetEndOfFile(FileRequest*, u64, i64, int) override { return 0; }
  int LockFile(FileRequest*, u64, u64) override { return 0; }
  int IsWriteClusterEnable() override { return 0; }

  struct Read {
    i64 pos;
    u32 len;
  };
  std::vector<Read> reads;
  int opens = 0;
};

// A server endpoint with the engine's base replies; leaves FileIDs unchanged.
class PlainServer : public FileSystemServer {
 public:
  void CalculateFileID(const FileRequest*, u8*) const override {}
};
