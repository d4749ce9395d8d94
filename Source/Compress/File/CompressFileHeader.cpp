// CompressFile's header updates: one header write of the file in flight at a
// time, the writers that wait for it in arrival order, a new FileID given to
// the header copy, and the small questions the instance layer asks about a
// FileID update.
//
// The sector itself is written by the request's instance (WriteHeader); this
// object never performs I/O. A writer waits on pendingWriteHeaderList, which
// holds no reference on it (its owner keeps it alive), and writes the header
// copy as it is when its turn comes.
//
// Completions may arrive inside the WriteHeader call that issued them, and
// every completion hands over to the next waiting writer. The writers handed
// over while an earlier one's WriteHeader is still on the stack are issued by
// the outermost resume, one after the other, so that a chain of waiting
// writers never nests one WriteHeader call per writer. Such a writer holds one
// reference until it is issued; should its file go away first, its write ends
// as failed.
#include <deque>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Request/TracePointer.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

CompressFileInstance* InstanceOf(const FileRequest* req) {
  return static_cast<CompressFileInstance*>(req->finst);
}

// A writer handed over to the outermost resume; `file` is cleared when the
// file is destroyed before the writer is issued.
struct HandedOverWrite {
  CompressFile* file;
  FileRequest* req;
};

std::deque<HandedOverWrite> gHandedOverWrites;
bool gIssuingHandedOverWrites = false;

// Issues one handed-over writer: the header copy of its file as it is now.
void IssueHandedOverWrite(const HandedOverWrite& write) {
  if (write.file != nullptr) {
    InstanceOf(write.req)->WriteHeader(write.req, &write.file->header);
  } else if (write.req->finst != nullptr) {
    write.req->finst->HandleWriteFileDone(write.req, 0, 0);
  }
}

void HandOver(CompressFile* file, FileRequest* req) {
  req->AddRef();
  gHandedOverWrites.push_back({file, req});
  if (gIssuingHandedOverWrites) return;
  gIssuingHandedOverWrites = true;
  while (!gHandedOverWrites.empty()) {
    const HandedOverWrite write = gHandedOverWrites.front();
    gHandedOverWrites.pop_front();
    IssueHandedOverWrite(write);
    write.req->Release();
  }
  gIssuingHandedOverWrites = false;
}

}  // namespace

int CompressFile::IsPendingWriteHeader(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p size=%lu writeHeaderPending=%d\n", P(req),
          static_cast<unsigned long>(pendingWriteHeaderList.size()), writeHeaderPending);
  if (writeHeaderPending != 1) {
    writeHeaderPending = 1;
    return 0;
  }
  if (::trq::PointOn(LOGFS, 200)) header.ToSequence();
  pendingWriteHeaderList.push_back(req);
  gSysLog.LogMsg(LOGFS, LOG_NOTICE, 0,
                 "IsPendingWriteHeader() - Request(%p) / state(%s) move to pending.\n", P(req),
                 FileStateToString(req->State));
  return 1;
}

void CompressFile::ResumePendingWriteHeader() {
  TRQ_MSG(LOGFS, 100, "size=%lu writeHeaderPending=%d\n",
          static_cast<unsigned long>(pendingWriteHeaderList.size()), writeHeaderPending);
  writeHeaderPending = 0;
  if (pendingWriteHeaderList.empty()) return;
  FileRequest* req = pendingWriteHeaderList.front();
  pendingWriteHeaderList.pop_front();
  writeHeaderPending = 1;
  gSysLog.LogMsg(LOGFS, LOG_NOTICE, 0,
                 "ResumePendingWriteHeader() - Process request(%p) / state(%s).\n", P(req),
                 FileStateToString(req->State));
  HandOver(this, req);
}

void CompressFile::DropResumedHeaderWrites() {
  for (HandedOverWrite& write : gHandedOverWrites)
    if (write.file == this) write.file = nullptr;
}

void CompressFile::PrepareUpdateFileHeader(FileRequest* req, int state) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p state=%d\n", P(req), P(req->finst), P(this), state);
  if (PrevFileID == nullptr) PrevFileID = new FileIDType{};
  *PrevFileID = header.FileID();
  if (::trq::PointOn(LOGFS, 200)) {
    const FileIDText current(PrevFileID);
    TRQ_MSG(LOGFS, 200, "req=%p finst=%p Current FileID=%s\n", P(req), P(req->finst), current.text);
  }
  req->Server->CalculateFileID(req, header.Bytes() + FileHeaderStruct::kOffFileID);
  if (::trq::PointOn(LOGFS, 200)) {
    const FileIDText next(header.FileID());
    TRQ_MSG(LOGFS, 200, "req=%p finst=%p New FileID=%s\n", P(req), P(req->finst), next.text);
  }
  InstanceOf(req)->HandleNewFileID(*PrevFileID, header.FileID(), true);
  req->State = static_cast<u8>(state);
}

int CompressFile::IsUpdateFileIDInProgress() const {
  if (PrevFileID == nullptr) return 0;
  return CompressFileInstance::IsUpdateFileIDInProgress(*PrevFileID) ? 1 : 0;
}

int CompressFile::IsUpdateFileIDNeeded(unsigned long, u32 minimumAgeMs) const {
  const u64 now = static_cast<u64>(gSystemClock.m_CurrentMsec);
  if (FileIDClock > now) return 0;
  if (now - FileIDClock <= minimumAgeMs) return 0;
  if (PrevFileID == nullptr) return 1;
  return CompressFileInstance::IsUpdateFileIDInProgress(*PrevFileID) ? 0 : 1;
}

CompressFileInstance* CompressFile::FI_4_FileIDVerification() const {
  if (ClosedOnError) return nullptr;
  for (CompressFileInstance* finst : m_FileInstanceList)
    if (finst->FI_4_FileIDVerification(finst->OpenRequest)) return finst;
  return nullptr;
}

i64 CompressFile::SetLastAttrib() {
  LastFileSize = GetFileSize(nullptr, 0);
  LastFileMTime = FileModifiedTime;
  LastSetAttribMTime = FileModifiedTime;
  TRQ_MSG(LOGFS, 100, "LastFileSize=0x%lld LastFileMTime=0x%llx LastSetAttribMTime=0x%llx\n",
          static_cast<long long>(LastFileSize), static_cast<unsigned long long>(LastFileMTime),
          static_cast<unsigned long long>(LastSetAttribMTime));
  return FileModifiedTime;
}

void CompressFile::SetMTValidity(u8 valid) {
  TRQ_MSG(LOGFS, 200, "file=%p SetMTValidity=%d\n", P(this), static_cast<int>(valid));
  MTValidity = valid;
}
