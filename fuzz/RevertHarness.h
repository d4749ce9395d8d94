// The fuzzing harness: reverts one container held in memory through the real
// engine (the server endpoint, the open-file instance, the compressed file and
// its segment, the client endpoint) over MemoryStorage, the way the revert
// program does it, and keeps the plain bytes in memory.
//
// StartEngine() sets up what the program sets up once per process (clock,
// codec mode, read cache); call it after the text log is open (or without one)
// and before the first RevertContainer(). RevertContainer() is the unit of one
// input: it starts from an empty read cache and leaves the engine as it found
// it (every request, instance, compressed file and segment released), so one
// process can revert any number of inputs one after another.
//
// The harness checks nothing about the result: its callers only need it to end.
// Every storage block read counts against RevertLimits::blockBudget (after that
// reads fail), and the read loop stops after RevertLimits::maxSteps steps of
// 64 KiB, so a header that claims an enormous plain file costs bounded work.
// Header-only for the same reason as MemoryStorage.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "fuzz/MemoryStorage.h"
#include "fuzz/PlainSinkServer.h"
#include "FileSystem/RevertRequest.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysUtils.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/ThrID2Indx.h"

namespace fuzz {

// The program's own sizes: one read step and the read cache.
inline constexpr u32 kStepSize = 65536;
inline constexpr u64 kCacheBytes = u64{40} << 20;

struct RevertLimits {
  u32 blockBudget = 4096;
  u32 maxSteps = 64;
};

// The revert program's exit codes for the ends the harness can reach.
enum RevertCode : int {
  kNotCompressed = 0,
  kReverted = 123,
  kNotOpened = 124,
  kReadFailed = 125,
  kEmptyPlainFile = 132,
};

struct RevertOutcome {
  int code = kNotOpened;
  // The read loop stopped at maxSteps before the plain size was reached.
  bool cutAtStepLimit = false;
  // The storage refused reads after the block budget.
  bool budgetExhausted = false;
  u32 blockReads = 0;
  std::vector<u8> plain;
};

inline void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  ThrID2Indx::seti();
  SysUtilsInit();
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();
  ZlibWrapper::workingMode_ = 1;
  gCfgParams.ReadCacheSizeMB = static_cast<u32>(kCacheBytes >> 20);
}

namespace detail {

// Releases the segment, closes the instance (when `close`) and drops the
// harness's reference, as the program's clean-up does; the server goes last.
// Like the program, a failed open and a plain file end without a close.
inline void Finish(PlainSinkServer* server, RevertRequest* request, bool close) {
  if (FInstance* instance = request->finst; close && instance != nullptr) {
    if (CompressFile* file = instance->m_pFile; file != nullptr && file->segment != nullptr)
      file->ReleaseSegment(file->segment);
    request->AddRef();
    if (server->CloseFile(request, request->InputHandle) == 0) request->Release();
  }
  request->Release();
}

}  // namespace detail

inline RevertOutcome RevertContainer(const u8* data, size_t size, const RevertLimits& limits = {}) {
  StartEngine();
  // Every input starts from an empty cache: nothing a former input left there
  // can decide how this one reads. The pool's memory is one buffer for the
  // process (allocating 40 MiB per input would cost more than the revert).
  static u8* const cacheMemory = new u8[kCacheBytes];
  u64 cacheBytesUsed = 0;
  FileReadCache.destroy();
  FileReadCache.initExternalMem(kCacheBytes, cacheMemory, cacheBytesUsed);

  RevertOutcome outcome;
  bool close = false;
  auto storage = std::make_unique<MemoryStorage>(data, size, limits.blockBudget);
  auto server = std::make_unique<PlainSinkServer>();
  static const char kName[] = "fuzz.cmp";
  auto* request = new RevertRequest(storage.get(), server.get(),
                                    reinterpret_cast<const u8*>(kName), sizeof(kName) - 1);

  request->AddRef();
  request->RevertStage = RevertRequest::kStageOpening;
  request->ReplyStatus = 0;
  request->OpenReadOnly = 1;
  const int opened = server->OpenFile(request, request->Name, request->NameLen, 0);
  if (opened == 0) request->Release();

  if (opened == 0 || request->ReplyStatus == 0) {
    outcome.code = kNotOpened;
  } else if (request->ReplyCompressed == 0) {
    outcome.code = kNotCompressed;
  } else {
    close = true;
    const CompressFile* file = request->finst != nullptr ? request->finst->m_pFile : nullptr;
    const i64 plainSize = file != nullptr ? file->GetFileSize(request, 0) : -1;
    if (request->OrigFileSize < 0 || plainSize < 0) {
      outcome.code = kNotOpened;
    } else {
      const bool empty = plainSize == 0 || request->OrigFileSize == 0;
      outcome.code = empty ? kEmptyPlainFile : kReverted;
      request->RevertStage = RevertRequest::kStageReading;
      request->WriteBasePos = 0;
      u32 steps = 0;
      for (i64 pos = 0; pos < request->OrigFileSize; pos += kStepSize) {
        if (steps++ == limits.maxSteps) {
          outcome.cutAtStepLimit = true;
          break;
        }
        const u32 len = pos + (kStepSize - 1) < request->OrigFileSize
                            ? kStepSize
                            : static_cast<u32>(request->OrigFileSize - pos);
        server->stepPos = pos;
        server->stepLength = len;
        request->ReplyStatus = 0;
        request->AddRef();
        if (server->ReadFile(request, request->InputHandle, pos, len) == 0) request->Release();
        if (request->ReplyStatus == 0) {
          outcome.code = kReadFailed;
          break;
        }
      }
    }
  }

  detail::Finish(server.get(), request, close);
  outcome.plain = std::move(server->plain);
  server.reset();
  outcome.budgetExhausted = storage->Exhausted();
  outcome.blockReads = storage->Reads();
  return outcome;
}

}  // namespace fuzz
