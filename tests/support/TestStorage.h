// TestStorage: a storage side for tests, a FileSystemClient over a byte buffer
// or over a file, that completes every operation inside the call (Immediate)
// or keeps the completions until the test delivers them (Deferred).
//
// OpenFile reports the open to the request's instance with the handle
// {0, storageHandle} and the size (-1 for an empty store); ReadFileBlock reads
// from the bytes (a read past the end delivers what is there); WriteFileBlock
// stores into them (growing the buffer; a file is written in place); CloseFile
// reports status 1. Every call follows the issuing convention: 1 when its
// completion has been or will be delivered, 0 when nothing was started.
// SetEndOfFile and LockFile are not offered (0).
//
// Faults for tests: a block request by number (counted from 0 over all block
// requests) can fail, be refused, or deliver more bytes than asked. Every block
// request is recorded. Requests are borrowed: a deferred completion needs its
// request alive until it is delivered or dropped (DropPending). A file is
// opened by the constructor and closed by the destructor.
//
// Header-only: the test support library links only the runtime, so the
// storage is compiled into each test program that uses it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"
#include "Compress/Format/Handle128.h"

class TestStorage : public FileSystemClient {
 public:
  enum class Mode { Immediate, Deferred };

  struct BlockRequest {
    bool write;
    u64 handle;
    i64 pos;
    u32 len;
  };

  // A store over `bytes` with both block maxima set to `maxBlock`.
  explicit TestStorage(std::vector<u8> bytes = {}, Mode mode = Mode::Immediate,
                       u32 maxBlock = 65536)
      : bytes(std::move(bytes)), mode(mode) {
    SetMaxBufferSize(maxBlock, maxBlock);
  }
  // A store over the file at `path` (opened for reading and writing); ok()
  // tells whether it opened.
  TestStorage(const std::string& path, Mode mode, u32 maxBlock = 65536)
      : mode(mode), m_FileBacked(true) {
    m_Fd = ::open(path.c_str(), O_RDWR);
    SetMaxBufferSize(maxBlock, maxBlock);
  }
  ~TestStorage() override {
    if (m_Fd >= 0) ::close(m_Fd);
  }

  bool ok() const { return !m_FileBacked || m_Fd >= 0; }

  // --- Deferred completions ---
  size_t Pending() const { return m_Pending.size(); }
  // Delivers the oldest kept completion; false when there is none.
  bool RunOne() {
    if (m_Pending.empty()) return false;
    std::function<void()> completion = std::move(m_Pending.front());
    m_Pending.pop_front();
    completion();
    return true;
  }
  // Delivers kept completions, also those kept meanwhile, until none is left;
  // returns how many ran.
  size_t RunAll() {
    size_t n = 0;
    while (RunOne()) ++n;
    return n;
  }
  // Forgets the kept completions without delivering them.
  void DropPending() { m_Pending.clear(); }

  // --- FileSystemClient ---
  int ReadFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len) override {
    const int index = static_cast<int>(blocks.size());
    blocks.push_back({false, handle, pos, len});
    if (index == refuseBlock) return 0;
    const bool fail = index == failBlock;
    const u32 extra = index == oversizeBlock ? oversizeBy : 0;
    Deliver([this, req, pos, len, fail, extra] {
      if (fail) {
        HandleReadFileBlockDone(req, 0, nullptr, 0);
        return;
      }
      std::vector<u8> got = Read(pos, len);
      got.resize(got.size() + extra, 0xEE);
      HandleReadFileBlockDone(req, 1, got.data(), static_cast<u32>(got.size()));
    });
    return 1;
  }

  int WriteFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len, const u8* data) override {
    const int index = static_cast<int>(blocks.size());
    blocks.push_back({true, handle, pos, len});
    if (index == refuseBlock) return 0;
    const bool fail = index == failBlock;
    // The caller's data is borrowed only for the call; a deferred write keeps a copy.
    std::vector<u8> copy(data, data + len);
    Deliver([this, req, pos, fail, copy = std::move(copy)] {
      if (fail) {
        HandleWriteFileBlockDone(req, 0, 0);
        return;
      }
      Write(pos, copy);
      HandleWriteFileBlockDone(req, 1, static_cast<u32>(copy.size()));
    });
    return 1;
  }

  int OpenFile(FileRequest* req) override {
    ++opens;
    if (req->finst == nullptr || refuseOpen) return 0;
    Deliver([this, req] {
      const i64 size = Size();
      Handle128 handle;
      handle.Second = storageHandle;
      req->finst->HandleOpenFileDone(req, openStatus, openStatus != 0 ? handle : Handle128{},
                                     size == 0 ? -1 : size);
    });
    return 1;
  }

  int CloseFile(FileRequest* req, u64 handle) override {
    ++closes;
    closedHandle = handle;
    if (req->finst == nullptr) return 0;
    Deliver([req] { req->finst->HandleCloseFileDone(req, 1); });
    return 1;
  }

  int SetEndOfFile(FileRequest*, u64, i64, int) override { return 0; }
  int LockFile(FileRequest*, u64, u64) override { return 0; }
  using FileSystemClient::IsWriteClusterEnable;
  int IsWriteClusterEnable() override { return writeClusterEnabled; }

  // --- Contents ---
  i64 Size() const {
    if (m_Fd < 0) return static_cast<i64>(bytes.size());
    const off_t end = ::lseek(m_Fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<i64>(end);
  }
  std::vector<u8> Read(i64 pos, u32 len) const {
    std::vector<u8> out;
    if (pos < 0) return out;
    if (m_Fd >= 0) {
      out.resize(len);
      const ssize_t got = ::pread(m_Fd, out.data(), len, static_cast<off_t>(pos));
      out.resize(got > 0 ? static_cast<size_t>(got) : 0);
      return out;
    }
    if (pos >= static_cast<i64>(bytes.size())) return out;
    const size_t from = static_cast<size_t>(pos);
    const size_t n = std::min<size_t>(len, bytes.size() - from);
    out.assign(bytes.begin() + from, bytes.begin() + from + n);
    return out;
  }
  void Write(i64 pos, const std::vector<u8>& data) {
    if (pos < 0) return;
    if (m_Fd >= 0) {
      // A failed write leaves the file as it was; tests compare its bytes.
      (void)::pwrite(m_Fd, data.data(), data.size(), static_cast<off_t>(pos));
      return;
    }
    const size_t from = static_cast<size_t>(pos);
    if (bytes.size() < from + data.size()) bytes.resize(from + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + from);
  }

  // --- Settings and observations (public for tests) ---
  std::vector<u8> bytes;
  Mode mode;
  // Second half of the handle that OpenFile reports.
  u64 storageHandle = 0x5A17;
  // Status that OpenFile reports; a failed open reports a zero handle.
  int openStatus = 1;
  bool refuseOpen = false;
  // Block request numbers that fail, are refused, or deliver `oversizeBy`
  // bytes more than asked; -1 for none.
  int failBlock = -1;
  int refuseBlock = -1;
  int oversizeBlock = -1;
  u32 oversizeBy = 1;
  int writeClusterEnabled = 1;
  std::vector<BlockRequest> blocks;
  int opens = 0;
  int closes = 0;
  u64 closedHandle = 0;

 private:
  void Deliver(std::function<void()> completion) {
    if (mode == Mode::Immediate)
      completion();
    else
      m_Pending.push_back(std::move(completion));
  }

  bool m_FileBacked = false;
  int m_Fd = -1;
  std::deque<std::function<void()>> m_Pending;
};
