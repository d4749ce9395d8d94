#include "FileSystem/ShareManager.h"

#include <cstring>
#include <string>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kNotBuiltMessage = 1991;

void NotBuilt(const char* operation, const FileRequest* request) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage,
                 "ShareManager::%s: not available in this build (Request=%p)\n", operation,
                 static_cast<const void*>(request));
}

}  // namespace

ShareManager::ShareManager() {
  TRQ_MSG(LOGFS, 200, "ShareManager Id=%p\n", static_cast<void*>(this));
}

ShareManager::~ShareManager() {
  TRQ_MSG(LOGFS, 200, "ShareManager Id=%p\n", static_cast<void*>(this));
}

bool ShareManager::GrantOpen(const FileRequest* request, u64 /*id*/) {
  // The candidate record is built from the protocol layer's open command.
  NotBuilt("GrantOpen", request);
  TRQ_MSG(LOGFS, 200, "Share NOT Granted\n");
  return false;
}

bool ShareManager::GrantRead(FileRequest* request, u64 /*id*/) {
  if (ShareList.empty()) {
    TRQ_MSG(LOGFS, 200, "Read Granted\n");
    return true;
  }
  NotBuilt("GrantRead", request);
  TRQ_MSG(LOGFS, 200, "Read NOT Granted\n");
  return false;
}

bool ShareManager::GrantWrite(FileRequest* request, u64 /*id*/) {
  if (ShareList.empty()) {
    TRQ_MSG(LOGFS, 200, "Write Granted\n");
    return true;
  }
  NotBuilt("GrantWrite", request);
  TRQ_MSG(LOGFS, 200, "Write NOT Granted\n");
  return false;
}

void ShareManager::RemoveShare(const FileRequest* request, u64 /*id*/) {
  if (!ShareList.empty()) {
    NotBuilt("RemoveShare", request);
    return;
  }
  // No record at all, so none of this owner.
  if (!gSysLog.Passes(LOGCIFS, LOG_REPORT)) return;
  const Handle128& fid = request->finst->m_FileHandle;
  unsigned char bytes[sizeof(Handle128)];
  std::memcpy(bytes, &fid, sizeof bytes);
  char handle[2 * sizeof bytes + 1];
  fastStringToHex(bytes, sizeof bytes, handle);
  const std::string name =
      StringUtils::Unicode2AsciiConvert(request->FileName(), request->FileNameLen());
  gSysLog.LogMsg(LOGCIFS, LOG_REPORT, 0,
                 "RemoveShare[compressed]: FileName=%s, Fid=0x%llx-0x%llx, Handle=%s was not "
                 "found\n",
                 name.c_str(), static_cast<unsigned long long>(fid.First),
                 static_cast<unsigned long long>(fid.Second), handle);
}
