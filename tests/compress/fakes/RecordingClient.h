// RecordingClient: a client endpoint for the instance tests that records the
// reads and opens it is asked for and starts nothing: its reads answer 0 (not
// started), its opens 1 without a completion (the test completes them).
// Header-only, test-only.
#pragma once

#include <vector>

#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"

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
