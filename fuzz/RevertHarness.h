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
// The open, the size checks and the read loop are the revert program's own
// (RevertRoad), so an outcome here is the program's exit code for the same
// container. Every storage block read counts against RevertLimits::blockBudget
// (after that reads fail), and the read loop stops after RevertLimits::maxSteps
// steps of 64 KiB, so a header that claims an enormous plain file costs
// bounded work. PlainSizeFault() is the property every revert keeps, which the
// fuzz target asserts. Header-only for the same reason as MemoryStorage.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Instance/FInstance.h"
#include "fuzz/MemoryStorage.h"
#include "fuzz/PlainSinkServer.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertProgram.h"
#include "Kestrune/RevertRoad.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysUtils.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "SysUtils/ThrID2Indx.h"

namespace fuzz {

// The program's own sizes: one read step and the read cache.
inline constexpr u32 kStepSize = kReadStepSize;
inline constexpr u64 kCacheBytes = u64{kReadCacheSizeMB} << 20;

struct RevertLimits {
  u32 blockBudget = 4096;
  u32 maxSteps = 64;
};

struct RevertOutcome {
  // The revert program's exit code (RevertExitCode).
  int code = kExitNotOpened;
  // The read loop stopped at maxSteps before the plain size was reached.
  bool cutAtStepLimit = false;
  // The storage refused reads after the block budget.
  bool budgetExhausted = false;
  u32 blockReads = 0;
  // The plain size the open answered (the recovered size for a container that
  // was not closed cleanly); -1 when no container was opened.
  i64 openedSize = -1;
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

// The harness's side of each read step: the step the sink's reply stores,
// and the step limit.
class SinkSteps : public RevertRoad::StepHooks {
 public:
  SinkSteps(PlainSinkServer& server, u32 maxSteps) : m_Server(server), m_MaxSteps(maxSteps) {}
  bool Before(i64 pos, u32 len) override {
    if (m_Steps++ == m_MaxSteps) return false;
    m_Server.stepPos = pos;
    m_Server.stepLength = len;
    return true;
  }
  int After(i64, u32) override { return 0; }

 private:
  PlainSinkServer& m_Server;
  u32 m_MaxSteps;
  u32 m_Steps = 0;
};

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

  RevertRoad road(*server, *request);
  switch (road.Open()) {
    case RevertRoad::Opened::kFailed:
      outcome.code = kExitNotOpened;
      break;
    case RevertRoad::Opened::kNotCompressed:
      outcome.code = kExitNotCompressedOrVersion;
      break;
    case RevertRoad::Opened::kCompressed: {
      close = true;
      outcome.openedSize = request->OrigFileSize;
      outcome.code = road.CheckOpenedSize();
      if (outcome.code != 0) break;
      detail::SinkSteps steps(*server, limits.maxSteps);
      outcome.code = road.ReadPlainFile(steps);
      outcome.cutAtStepLimit = road.CutShort();
      break;
    }
  }

  detail::Finish(server.get(), request, close);
  outcome.plain = std::move(server->plain);
  server.reset();
  outcome.budgetExhausted = storage->Exhausted();
  outcome.blockReads = storage->Reads();
  return outcome;
}

// The size property of a revert: a 123 whose read the step limit did not cut
// gives exactly the plain size its header sector (read from `data` here, not
// from the engine) names when the container was closed cleanly (FileClosed 1).
// One that was not closed cleanly is recovered first: it gives exactly the
// size the recovery found, which is never below the header's. Null when the
// outcome keeps the property, else what it breaks.
inline const char* PlainSizeFault(const u8* data, size_t size, const RevertOutcome& outcome) {
  if (outcome.code != kExitReverted || outcome.cutAtStepLimit) return nullptr;
  FileHeaderStruct header;
  if (!FileHeaderStruct::FromSector(data, static_cast<u32>(size < 512 ? size : 512), &header))
    return "reverted without a header sector";
  const u64 plain = outcome.plain.size();
  if (header.ClosedCleanly()) {
    return header.FileSize() >= 0 && plain == static_cast<u64>(header.FileSize())
               ? nullptr
               : "plain size differs from the header's";
  }
  if (outcome.openedSize < header.FileSize()) return "recovered size below the header's";
  return plain == static_cast<u64>(outcome.openedSize) ? nullptr
                                                       : "plain size differs from the recovered size";
}

}  // namespace fuzz
