#include "FileSystem/BaseShareManager.h"

#include <cstring>

#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/trq_sequence/TracePoint.h"

BaseShareManager::~BaseShareManager() = default;

void BaseShareManager::PrintList(const std::list<Share>& list, const char* /*name*/) const {
  TRQ_MSG(LOGFS, 200, "ListName ShareManger Id=%p\n", static_cast<const void*>(this));
  int number = 0;
  for (const Share& share : list) {
    ++number;
    unsigned char bytes[sizeof(Handle128)];
    std::memcpy(bytes, &share.Fid, sizeof bytes);
    char fid[2 * sizeof bytes + 1];
    fastStringToHex(bytes, sizeof bytes, fid);
    TRQ_MSG(LOGFS, 200, "share#=%d Access=0x%x Share=0x%x Fid=%s TimeWarp=%llu\n", number,
            share.Access, share.ShareMode, fid, static_cast<unsigned long long>(share.TimeWarp));
  }
}
