/*
 * Decides whether opens, reads and writes of one compressed container may go ahead, using a single
 * list of share records. GrantOpen checks a candidate against the list and appends it when nothing
 * stands in its way. GrantRead and GrantWrite judge later requests by that same list, and
 * RemoveShare takes the owner's record out again.
 */
#include "FileSystem/ShareManager.h"

#include "Compress/Request/FileRequest.h"
#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kUnknownCommandMessage = 1919;
constexpr int kOwnerExistsMessage = 1920;

}  // namespace

ShareManager::ShareManager() {
  TRQ_MSG(LOGFS, 200, "ShareManager Id=%p\n", static_cast<void*>(this));
}

ShareManager::~ShareManager() {
  TRQ_MSG(LOGFS, 200, "ShareManager Id=%p\n", static_cast<void*>(this));
}

bool ShareManager::GrantOpen(const FileRequest* request, u64 /*id*/) {
  const Share candidate = Candidate(request, kUnknownCommandMessage);
  const Share* owner = nullptr;
  switch (CheckOpen(ShareList, request, candidate, &owner)) {
    // This owner already has a record, so the open is granted without adding another; RemoveShare
    // relies on there being at most one per owner.
    case kOpenOwnerFound: {
      const MessageArgs args = ArgsOf(request, owner->Fid);
      gSysLog.LogMsg(LOGFS, LOG_ERROR, kOwnerExistsMessage,
                     "GrantOpen[compressed] FileName=%s, Fid=0x%llx-0x%llx, Handle=%s already "
                     "exists\n",
                     args.fileName.c_str(), args.first, args.second, args.handle.c_str());
      return true;
    }
    case kOpenConflict:
      TRQ_MSG(LOGFS, 200, "Share NOT Granted\n");
      return false;
    case kOpenClear:
      break;
  }
  ShareList.push_back(candidate);
  TRQ_MSG(LOGFS, 200, "Share Granted\n");
  return true;
}

bool ShareManager::GrantRead(FileRequest* request, u64 /*id*/) {
  if (OwnerLacks(ShareList, request, kReadRights)) {
    // The refusal passes a sharing-violation status, whereas the tables for plain files pass none.
    Refuse(request, 1, kStatusSharingViolation, kErrorAccessRefused);
    TRQ_MSG(LOGFS, 200, "Read NOT Granted\n");
    return false;
  }
  TRQ_MSG(LOGFS, 200, "Read Granted\n");
  return true;
}

bool ShareManager::GrantWrite(FileRequest* request, u64 /*id*/) {
  if (OwnerLacks(ShareList, request, kWriteRights)) {
    Refuse(request, 1, kStatusSharingViolation, kErrorAccessRefused);
    TRQ_MSG(LOGFS, 200, "Write NOT Granted\n");
    return false;
  }
  TRQ_MSG(LOGFS, 200, "Write Granted\n");
  return true;
}

void ShareManager::RemoveShare(const FileRequest* request, u64 /*id*/) {
  const Share owner = OwnerOf(request);
  for (auto it = ShareList.begin(); it != ShareList.end(); ++it) {
    if (!SameOwner(*it, owner)) continue;
    // Erasing invalidates the iterator, so the loop must end here; with one record per owner
    // nothing is left to find.
    ShareList.erase(it);
    return;
  }
  // Reached only when no record matched. The level is tested first so that the message's strings
  // are not built for nothing.
  if (!gSysLog.Passes(LOGCIFS, LOG_REPORT)) return;
  const MessageArgs args = ArgsOf(request, owner.Fid);
  gSysLog.LogMsg(LOGCIFS, LOG_REPORT, 0,
                 "RemoveShare[compressed]: FileName=%s, Fid=0x%llx-0x%llx, Handle=%s was not "
                 "found\n",
                 args.fileName.c_str(), args.first, args.second, args.handle.c_str());
}
