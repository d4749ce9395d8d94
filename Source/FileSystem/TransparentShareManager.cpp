#include "FileSystem/TransparentShareManager.h"

#include "Utils/CfgParams.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kNotBuiltMessage = 1992;

void NotBuilt(const char* operation, const FileRequest* request) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage,
                 "TransparentShareManager::%s: not available in this build (Request=%p)\n",
                 operation, static_cast<const void*>(request));
}

// The engine parameter that switches the transparent share tables off.
bool SharesDisabled() { return gCfgParams.TransparentShareMode != 0; }

}  // namespace

TransparentShareManager::TrShareKeyHelper::TrShareKeyHelper(const u8* shareName, u32 shareNameLen,
                                                             const u8* fileName, u32 fileNameLen)
    : ShareName(shareName, shareName + shareNameLen),
      ShareNameLen(shareNameLen),
      FileName(fileName, fileName + fileNameLen),
      FileNameLen(fileNameLen) {}

TransparentShareManager::UnicodeHelper::~UnicodeHelper() {
  if (Allocated) delete[] Data;
}

TransparentShareManager::TransparentShareManager() {
  TRQ_MSG(LOGFS, 200, "TransparentShareManager=%p\n", static_cast<void*>(this));
}

TransparentShareManager::~TransparentShareManager() {
  TRQ_MSG(LOGFS, 200, "~TransparentShareManager=%p\n", static_cast<void*>(this));
}

const std::list<Share>* TransparentShareManager::find(const FileRequest* request) const {
  if (Buckets.empty()) return nullptr;
  // Names and hash of the request's instance are not built here; the grants
  // refuse before asking.
  NotBuilt("find", request);
  return nullptr;
}

bool TransparentShareManager::GrantOpen(const FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  NotBuilt("GrantOpen", request);
  TRQ_MSG(LOGFS, 200, "Share NOT Granted\n");
  return false;
}

bool TransparentShareManager::GrantRead(FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  if (Buckets.empty()) {
    // No file has an entry, so this one has no records.
    TRQ_MSG(LOGFS, 200, "Read Granted\n");
    return true;
  }
  NotBuilt("GrantRead", request);
  TRQ_MSG(LOGFS, 200, "Read NOT Granted\n");
  return false;
}

bool TransparentShareManager::GrantWrite(FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  if (Buckets.empty()) {
    TRQ_MSG(LOGFS, 200, "Write Granted\n");
    return true;
  }
  NotBuilt("GrantWrite", request);
  TRQ_MSG(LOGFS, 200, "Write NOT Granted\n");
  return false;
}

void TransparentShareManager::RemoveShare(const FileRequest* request, u64 /*id*/) {
  // Without any entry there is nothing to remove and nothing is written.
  if (SharesDisabled() || Buckets.empty()) return;
  NotBuilt("RemoveShare", request);
}
