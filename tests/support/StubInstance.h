// StubInstance: an open-file instance for tests that need one but none of its
// I/O: every operation does nothing and answers 0 (false), and StopInternalIO
// ends one internal I/O (InternalIO goes down by one), as an instance's does.
// Derive from it to record what a test looks at. Header-only, test-only.
#pragma once

#include "Compress/Format/Handle128.h"
#include "Compress/Instance/FInstance.h"

class StubInstance : public FInstance {
 public:
  bool LimitExceeded(FileRequest*) const override { return false; }
  void Release() override {}
  int CloseFile(FileRequest*) override { return 0; }
  int ReadFile(FileRequest*, i64, u32) override { return 0; }
  int WriteFile(FileRequest*, i64, u32, const u8*) override { return 0; }
  int SetEndOfFile(FileRequest*, i64) override { return 0; }
  int HandleOpenFileDone(FileRequest*, int, const Handle128&, i64) override { return 0; }
  int HandleCloseFileDone(FileRequest*, int) override { return 0; }
  int HandleReadFileDone(FileRequest*, int, u32) override { return 0; }
  int HandleWriteFileDone(FileRequest*, int, u32) override { return 0; }
  int HandleSetEndOfFileDone(FileRequest*, int) override { return 0; }
  int HandleSetAllocationSizeDone(FileRequest*, bool) override { return 0; }
  bool IsIndexLoadInProgress() const override { return false; }
  void StopInternalIO(bool) override { --InternalIO; }
};
