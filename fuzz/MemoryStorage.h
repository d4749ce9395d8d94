// MemoryStorage: the storage side of the fuzzing harness, a FileSystemClient
// over a container held in memory that completes every operation inside the
// call that starts it, as the revert program's own storage does.
//
// Borrows the container bytes, which must outlive the storage. OpenFile reports
// the open to the request's instance with the handle {0, kHandle} and the size
// (-1 for an empty container, as a real empty file is reported) and sets the
// revert request's InputHandle; ReadFileBlock delivers what the bytes hold at
// the position (a read past the end delivers what is there, a read wholly past
// it a successful empty block, like a read at the end of a file). Writing,
// truncating and locking are refused (0): the revert flow never uses them.
//
// The hang guard: at most `blockBudget` block reads are served; every later one
// fails (a failed block, completed inside the call) and Exhausted() turns true,
// so an engine loop that keeps reading is cut off and must end in a failure.
// Header-only, so the fuzz target and the regression test compile the same code
// into programs built with different compilers.
#pragma once

#include <algorithm>
#include <cstddef>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"
#include "Compress/Format/Handle128.h"
#include "FileSystem/RevertRequest.h"

namespace fuzz {

class MemoryStorage : public FileSystemClient {
 public:
  static constexpr u64 kHandle = 0x5A17;
  static constexpr u32 kMaxBlock = 65536;

  MemoryStorage(const u8* data, size_t size, u32 blockBudget)
      : m_pData(data), m_Size(size), m_Budget(blockBudget) {
    SetMaxBufferSize(kMaxBlock, kMaxBlock);
  }

  int ReadFileBlock(FileRequest* req, u64, i64 pos, u32 len) override {
    ++m_Reads;
    if (m_Reads > m_Budget || len > kMaxBlock || pos < 0) {
      if (m_Reads > m_Budget) m_Exhausted = true;
      HandleReadFileBlockDone(req, 0, nullptr, 0);
      return 1;
    }
    const u64 from = std::min<u64>(static_cast<u64>(pos), m_Size);
    const u64 count = std::min<u64>(len, m_Size - from);
    // A copy, so that a block the engine reads past its length trips the
    // sanitizer instead of reading the neighbouring container bytes.
    std::copy(m_pData + from, m_pData + from + count, m_Buffer);
    HandleReadFileBlockDone(req, 1, count != 0 ? m_Buffer : nullptr, static_cast<u32>(count));
    return 1;
  }

  int WriteFileBlock(FileRequest*, u64, i64, u32, const u8*) override { return 0; }

  int OpenFile(FileRequest* req) override {
    if (req->finst == nullptr) return 0;
    static_cast<RevertRequest*>(req)->InputHandle = kHandle;
    Handle128 handle;
    handle.First = 0;
    handle.Second = kHandle;
    req->finst->HandleOpenFileDone(req, 1, handle, m_Size == 0 ? -1 : static_cast<i64>(m_Size));
    return 1;
  }

  int CloseFile(FileRequest* req, u64) override {
    if (req->finst == nullptr) return 0;
    req->finst->HandleCloseFileDone(req, 1);
    return 1;
  }

  int SetEndOfFile(FileRequest*, u64, i64, int) override { return 0; }
  int LockFile(FileRequest*, u64, u64) override { return 0; }
  int IsWriteClusterEnable() override { return 1; }

  bool Exhausted() const { return m_Exhausted; }
  u32 Reads() const { return m_Reads; }

 private:
  const u8* m_pData;
  u64 m_Size;
  u32 m_Budget;
  u32 m_Reads = 0;
  bool m_Exhausted = false;
  u8 m_Buffer[kMaxBlock];
};

}  // namespace fuzz
