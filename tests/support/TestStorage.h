// TestStorage: a storage side for tests, a FileSystemClient over a byte buffer
// or over a file, that completes every operation inside the call (Immediate)
// or keeps the completions until the test delivers them (Deferred; also per
// operation kind with Defer).
//
// OpenFile reports the open to the request's instance with the handle
// {0, storageHandle} and the size (-1 for an empty store); ReadFileBlock reads
// from the bytes (a read past the end delivers what is there); WriteFileBlock
// stores into them (growing the buffer; a file is written in place, through the
// engine's Win32-style file calls on both platforms); CloseFile reports status 1.
// SetEndOfFile cuts or extends the store and completes through the file's
// CompressFile::HandleSetEndOfFileDone; GetFileTimes completes through
// CompressFile::HandleGetFileTimesDone and SetFileTimes through
// CompressFile::HandleSetFileTimesDone; GetFileAttributes completes through the
// instance's HandleGetFileAttributesDone with the size and the times set here.
// QueryFileInfo only records the call and answers queryFileInfoAnswer (0 unless
// told otherwise). LockFile records the call and, with lockAnswer 1, completes
// through the endpoint's HandleLockFileDone (0: not started, no completion).
// Every call follows the issuing convention:
// 1 when its completion has been or will be delivered, 0 when nothing was
// started (a completion that would find no instance or file is not started).
//
// Faults for tests: a block request by number (counted from 0 over all block
// requests) can fail, be refused, or deliver more bytes than asked; and the
// n-th call of one operation kind (counted from 0 per kind, block requests of
// reads and writes apart) can fail, be refused, or, for a write, store some
// bytes and then fail. Every block request and every call is recorded; with
// keepJournal set, so is every change of the stored bytes (what a write
// stored, where; the new size of a resize), in the order storage made them.
// Requests are borrowed: a deferred completion needs its request alive until
// it is delivered or dropped (DropPending). A file is opened by the
// constructor and closed by the destructor.
//
// Header-only: the test support library links only the runtime, so the
// storage is compiled into each test program that uses it.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemClient.h"
#include "Compress/Format/Handle128.h"
#include "SysUtils/Win32Api.h"

class TestStorage : public FileSystemClient {
 public:
  enum class Mode { Immediate, Deferred };
  // Operation kinds, for the faults, the deferrals and the call counts.
  enum class Op {
    Read,
    Write,
    Open,
    Close,
    SetEndOfFile,
    GetFileTimes,
    SetFileTimes,
    GetFileAttributes,
    QueryFileInfo,
    Lock,
    kCount
  };
  // What the planned call of a kind does: completes as failed, is not started,
  // or (writes only) stores shortBytes of its block and then completes as
  // failed (Short) or as a success of those bytes (ShortSuccess).
  enum class Fault { Fail, Refuse, Short, ShortSuccess };

  // One change of the stored bytes: `data` written at `pos`, or (resize) the
  // store cut or extended to `pos` bytes.
  struct Change {
    bool resize;
    i64 pos;
    std::vector<u8> data;
  };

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
    m_Fd = SysWin32::CreateFile(path.c_str(), SysWin32::GENERIC_READ | SysWin32::GENERIC_WRITE,
                                SysWin32::FILE_SHARE_READ | SysWin32::FILE_SHARE_WRITE, nullptr,
                                SysWin32::OPEN_EXISTING, 0, SysWin32::INVALID_HANDLE_VALUE);
    SetMaxBufferSize(maxBlock, maxBlock);
  }
  ~TestStorage() override {
    if (m_Fd >= 0) SysWin32::CloseHandle(m_Fd);
  }

  bool ok() const { return !m_FileBacked || m_Fd >= 0; }

  // --- Faults and deferrals by operation kind ---
  // The n-th call of `op` (from 0) meets `fault`; one plan per kind.
  void FaultNth(Op op, int n, Fault fault = Fault::Fail, u32 shortBytes = 0) {
    m_Plans[Index(op)] = {n, fault, shortBytes};
  }
  // Completions of `op` are kept until the test delivers them, also in
  // Immediate mode.
  void Defer(Op op, bool deferred = true) { m_Deferred[Index(op)] = deferred; }
  int Calls(Op op) const { return m_Calls[Index(op)]; }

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
    const Planned planned = Plan(Op::Read);
    if (index == refuseBlock || planned.refuse) return 0;
    const bool fail = index == failBlock || planned.fail;
    const u32 extra = index == oversizeBlock ? oversizeBy : 0;
    Deliver(Op::Read, [this, req, pos, len, fail, extra] {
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
    const Planned planned = Plan(Op::Write);
    if (index == refuseBlock || planned.refuse) return 0;
    const bool fail = index == failBlock || planned.fail;
    // The caller's data is borrowed only for the call; a deferred write keeps a
    // copy (of the bytes a short write stores before it ends).
    const u32 kept = fail || planned.shortSuccess ? std::min(len, planned.shortBytes) : len;
    std::vector<u8> copy(data, data + kept);
    Deliver(Op::Write, [this, req, pos, fail, copy = std::move(copy)] {
      if (fail) {
        if (!copy.empty()) Write(pos, copy);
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
    const Planned planned = Plan(Op::Open);
    if (req->finst == nullptr || refuseOpen || planned.refuse) return 0;
    const int status = planned.fail ? 0 : openStatus;
    Deliver(Op::Open, [this, req, status] {
      const i64 size = Size();
      Handle128 handle;
      handle.Second = storageHandle;
      req->finst->HandleOpenFileDone(req, status, status != 0 ? handle : Handle128{},
                                     size == 0 ? -1 : size);
    });
    return 1;
  }

  int CloseFile(FileRequest* req, u64 handle) override {
    ++closes;
    closedHandle = handle;
    const Planned planned = Plan(Op::Close);
    if (req->finst == nullptr || planned.refuse) return 0;
    const int status = planned.fail ? 0 : 1;
    Deliver(Op::Close, [req, status] { req->finst->HandleCloseFileDone(req, status); });
    return 1;
  }

  int SetEndOfFile(FileRequest* req, u64, i64 size, int) override {
    const Planned planned = Plan(Op::SetEndOfFile);
    if (FileOf(req) == nullptr || planned.refuse) return 0;
    const bool fail = planned.fail || size < 0;
    Deliver(Op::SetEndOfFile, [this, req, size, fail] {
      const bool done = !fail && Resize(size);
      if (CompressFile* file = FileOf(req); file != nullptr)
        file->HandleSetEndOfFileDone(req, done ? 1 : 0);
    });
    return 1;
  }

  int GetFileTimes(FileRequest* req) override {
    return CompleteOnFile(Op::GetFileTimes, req, [](CompressFile* file, FileRequest* r, int ok) {
      file->HandleGetFileTimesDone(r, ok);
    });
  }

  int SetFileTimes(FileRequest* req, u64 handle) override {
    timesSetHandle = handle;
    return CompleteOnFile(Op::SetFileTimes, req, [](CompressFile* file, FileRequest* r, int ok) {
      file->HandleSetFileTimesDone(r, ok);
    });
  }

  int GetFileAttributes(FileRequest* req) override {
    const Planned planned = Plan(Op::GetFileAttributes);
    if (req->finst == nullptr || planned.refuse) return 0;
    const int status = planned.fail ? 0 : 1;
    Deliver(Op::GetFileAttributes, [this, req, status] {
      auto* finst = static_cast<CompressFileInstance*>(req->finst);
      if (status == 0) {
        finst->HandleGetFileAttributesDone(req, 0, 0, 0, 0, 0);
        return;
      }
      finst->HandleGetFileAttributesDone(req, 1, accessTime, modifiedTime, changeTime, Size());
    });
    return 1;
  }

  int QueryFileInfo(FileRequest*) override {
    Plan(Op::QueryFileInfo);
    return queryFileInfoAnswer;
  }

  int LockFile(FileRequest* req, u64 offset, u64 length) override {
    const Planned planned = Plan(Op::Lock);
    locks.push_back({offset, length});
    if (lockAnswer == 0 || planned.refuse) return 0;
    const int status = planned.fail ? 0 : 1;
    Deliver(Op::Lock, [this, req, status] { HandleLockFileDone(req, status); });
    return 1;
  }

  using FileSystemClient::IsWriteClusterEnable;
  int IsWriteClusterEnable() override { return writeClusterEnabled; }

  // --- Contents ---
  i64 Size() const {
    if (m_Fd < 0) return static_cast<i64>(bytes.size());
    i64 end = 0;
    return SysWin32::SetFilePointerEx(m_Fd, 0, &end, SysWin32::FILE_END) ? end : 0;
  }
  std::vector<u8> Read(i64 pos, u32 len) const {
    std::vector<u8> out;
    if (pos < 0) return out;
    if (m_Fd >= 0) {
      out.resize(len);
      SysWin32::DWORD got = 0;
      // A read ends early only at the end of the file.
      size_t have = 0;
      if (SysWin32::SetFilePointerEx(m_Fd, pos, nullptr, SysWin32::FILE_BEGIN)) {
        while (have < len &&
               SysWin32::ReadFile(m_Fd, out.data() + have, static_cast<SysWin32::DWORD>(len - have),
                                  &got, nullptr) &&
               got > 0) {
          have += got;
        }
      }
      out.resize(have);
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
    if (keepJournal) journal.push_back({false, pos, data});
    if (m_Fd >= 0) {
      // A failed write leaves the file as it was; tests compare its bytes.
      if (!SysWin32::SetFilePointerEx(m_Fd, pos, nullptr, SysWin32::FILE_BEGIN)) return;
      SysWin32::DWORD put = 0;
      for (size_t done = 0; done < data.size(); done += put) {
        if (!SysWin32::WriteFile(m_Fd, data.data() + done,
                                 static_cast<SysWin32::DWORD>(data.size() - done), &put, nullptr) ||
            put == 0) {
          return;
        }
      }
      return;
    }
    const size_t from = static_cast<size_t>(pos);
    if (bytes.size() < from + data.size()) bytes.resize(from + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + from);
  }
  // Cuts or extends the store to `size` bytes; false when the file refused.
  bool Resize(i64 size) {
    if (keepJournal) journal.push_back({true, size, {}});
    if (m_Fd >= 0) {
      return SysWin32::SetFilePointerEx(m_Fd, size, nullptr, SysWin32::FILE_BEGIN) &&
             SysWin32::SetEndOfFile(m_Fd);
    }
    bytes.resize(static_cast<size_t>(size), 0);
    return true;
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
  // What GetFileAttributes reports besides the size.
  i64 accessTime = 0;
  i64 modifiedTime = 0;
  i64 changeTime = 0;
  int queryFileInfoAnswer = 0;
  int lockAnswer = 0;
  std::vector<BlockRequest> blocks;
  bool keepJournal = false;
  std::vector<Change> journal;
  std::vector<std::pair<u64, u64>> locks;
  int opens = 0;
  int closes = 0;
  u64 closedHandle = 0;
  u64 timesSetHandle = 0;

 private:
  struct FaultPlan {
    int nth = -1;
    Fault fault = Fault::Fail;
    u32 shortBytes = 0;
  };
  // What the current call of a kind is to do.
  struct Planned {
    bool fail = false;
    bool refuse = false;
    bool shortSuccess = false;
    u32 shortBytes = 0;
  };

  static size_t Index(Op op) { return static_cast<size_t>(op); }
  static CompressFile* FileOf(const FileRequest* req) {
    return req->finst != nullptr ? req->finst->m_pFile : nullptr;
  }
  // Counts the call and says whether its kind's plan is due now.
  Planned Plan(Op op) {
    const int call = m_Calls[Index(op)]++;
    const FaultPlan& plan = m_Plans[Index(op)];
    Planned planned;
    if (call != plan.nth) return planned;
    planned.refuse = plan.fault == Fault::Refuse;
    planned.shortSuccess = plan.fault == Fault::ShortSuccess;
    planned.fail = !planned.refuse && !planned.shortSuccess;
    planned.shortBytes = plan.fault == Fault::Short || planned.shortSuccess ? plan.shortBytes : 0;
    return planned;
  }
  // A call whose completion reaches the request's file through `done` with
  // status 1, or 0 for a planned failure; not started without a file.
  int CompleteOnFile(Op op, FileRequest* req, void (*done)(CompressFile*, FileRequest*, int)) {
    const Planned planned = Plan(op);
    if (FileOf(req) == nullptr || planned.refuse) return 0;
    const int status = planned.fail ? 0 : 1;
    Deliver(op, [req, status, done] {
      if (CompressFile* file = FileOf(req); file != nullptr) done(file, req, status);
    });
    return 1;
  }
  void Deliver(Op op, std::function<void()> completion) {
    if (mode == Mode::Immediate && !m_Deferred[Index(op)])
      completion();
    else
      m_Pending.push_back(std::move(completion));
  }

  bool m_FileBacked = false;
  SysWin32::HANDLE m_Fd = SysWin32::INVALID_HANDLE_VALUE;
  std::array<FaultPlan, static_cast<size_t>(Op::kCount)> m_Plans{};
  std::array<bool, static_cast<size_t>(Op::kCount)> m_Deferred{};
  std::array<int, static_cast<size_t>(Op::kCount)> m_Calls{};
  std::deque<std::function<void()>> m_Pending;
};
