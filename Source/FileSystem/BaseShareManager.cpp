/*
 * Supplies the common steps of judging an open against the share records already granted. A
 * candidate record is built from the request, compared with the list in order, and a conflict is
 * written into the request as its error. Ownership is the pair of file handle and owner context,
 * which OwnerOf collects and SameOwner compares. The record lists belong to the caller and are
 * only read here, and a request must have its instance set before its owner can be taken.
 */
#include "FileSystem/BaseShareManager.h"

#include <cstring>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/HandleText.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Access and ShareMode of an open-mode word (commands 2 and 45): the access
// field 0..3 (read, write, both, execute) becomes 1, 2, 3, 0; the sharing
// field 1..7 becomes 0..6, and 0 (compatibility) gives 0.
void FromOpenMode(u32 word, Share& candidate) {
  // Adding 1 and masking rotates the field; for the word 0x42 the access is (2 + 1) & 3 = 3 and
  // the sharing is 4 - 1 = 3.
  candidate.Access = (word + 1) & 3;
  if ((word & 0x70) != 0) {
    candidate.ShareMode = ((word >> 4) & 7) - 1;
    return;
  }
  candidate.ShareMode = 0;
  if (gSysLog.Passes(LOGCIFS, LOG_REPORT))
    gSysLog.LogMsg(LOGCIFS, LOG_REPORT, 0, "GrantOpen Share=0\n");
}

}  // namespace

BaseShareManager::~BaseShareManager() = default;

void BaseShareManager::PrintList(const std::list<Share>& list, const char* /*name*/) const {
  TRQ_MSG(LOGFS, 200, "ListName ShareManger Id=%p\n", static_cast<const void*>(this));
  int number = 0;
  for (const Share& share : list) {
    ++number;
    TRQ_MSG(LOGFS, 200, "share#=%d Access=0x%x Share=0x%x Fid=%s TimeWarp=%llu\n", number,
            share.Access, share.ShareMode, HandleText(share.Fid).text,
            static_cast<unsigned long long>(share.TimeWarp));
  }
}

// Owner and TimeWarp are filled in for any command; the switch only decides where the access and
// share mode come from, namely the open-mode word, fixed values, or the request's own fields as
// they stand.
Share BaseShareManager::Candidate(const FileRequest* request, int unknownCommandMessage) {
  Share candidate = OwnerOf(request);
  candidate.TimeWarp = request->TimeWarp;
  switch (request->Command) {
    case 2:
    case 45:
      FromOpenMode(request->GetDesiredAccess(), candidate);
      break;
    case 3:
      candidate.Access = 3;
      candidate.ShareMode = 0;
      break;
    case 5:
    case 160:
    case 162:
      candidate.Access = request->GetDesiredAccess();
      candidate.ShareMode = request->GetShareAccess();
      break;
    default:
      // The open goes on with a record that asks for nothing.
      gSysLog.LogMsg(LOGFS, LOG_ERROR, unknownCommandMessage, "GrantOpen Unknown Command: 0x%x\n",
                     static_cast<unsigned>(request->Command));
      break;
  }
  return candidate;
}

BaseShareManager::OpenVerdict BaseShareManager::CheckOpen(const std::list<Share>& records,
                                                          const FileRequest* request,
                                                          const Share& candidate,
                                                          const Share** found) {
  // List order matters: a conflicting record that stands before the owner's own record refuses the
  // open, because the walk ends at the first match of either kind. The found pointer is written
  // only for kOpenOwnerFound and points into the caller's list, so it lasts no longer than that
  // record.
  for (const Share& record : records) {
    if (SameOwner(record, candidate)) {
      // The owner's record answers, whatever follows it.
      *found = &record;
      return kOpenOwnerFound;
    }
    if (record.Conflicts(request, candidate)) {
      Refuse(request, request->GetReplyMode(), kStatusSharingViolation, kErrorOpenRefused);
      return kOpenConflict;
    }
  }
  return kOpenClear;
}

bool BaseShareManager::SameOwner(const Share& record, const Share& owner) {
  return record.Fid == owner.Fid && record.OwnerContext == owner.OwnerContext;
}

Share BaseShareManager::OwnerOf(const FileRequest* request) {
  Share owner;
  owner.Fid = request->finst->m_FileHandle;
  owner.OwnerContext = request->OwnerContext;
  return owner;
}

// One shared bit is enough to pass: Access 1 against rights 3 is not lacking, Access 1 against
// rights 2 is. An owner without a record gives false, so the answer does not prove that a record
// exists.
bool BaseShareManager::OwnerLacks(const std::list<Share>& records, const FileRequest* request,
                                  u32 rights) {
  const Share owner = OwnerOf(request);
  for (const Share& record : records)
    if (SameOwner(record, owner) && (record.Access & rights) == 0) return true;
  return false;
}

void BaseShareManager::Refuse(const FileRequest* request, int replyMode, u32 ntStatus,
                              u32 errorCode) {
  // Callers hold the request as const while judging it, yet the refusal has to be stored in it.
  // Only the reply mode and error are set here; ending the operation is left to the caller.
  auto* target = const_cast<FileRequest*>(request);
  target->SetReplyMode(replyMode);
  target->SetErrorStatus(ntStatus, kErrorClassDos, errorCode);
}

// The two numbers come from the request's own handle, while the text form shows the handle passed
// in, which may be a different one.
BaseShareManager::MessageArgs BaseShareManager::ArgsOf(const FileRequest* request,
                                                       const Handle128& shownHandle) {
  const Handle128& fid = request->finst->m_FileHandle;
  return {StringUtils::Unicode2AsciiConvert(request->FileName(), request->FileNameLen()),
          static_cast<unsigned long long>(fid.First), static_cast<unsigned long long>(fid.Second),
          HandleText(shownHandle).text};
}
