/*
 * Keeps a request alive by plain counting and frees what it owns when the count reaches zero,
 * passing the release on to the next request of its chain. Data buffers are kept as a usable
 * pointer plus what is needed to find the start of the allocation, since the usable pointer may
 * lie inside it. The chain walk relies on this: it splits a partly handled request by moving its
 * input pointer forward and handing the finished front part to a new prefix request. The remaining
 * code gives default protocol answers and log text.
 */
#include "Compress/Request/FileRequest.h"

#include <cstring>

#include "Compress/Format/ProtocolDefs.h"
#include "Utils/StringUtils.h"

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Compress/Instance/FInstance.h"
#include "SysUtils/SysClock.h"
#include "Compress/Request/TaskOutputBufferMulti.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The cached value is as old as the clock's last update, while the destructor reads the clock
// live, so a logged duration can include that age.
u32 RequestTimeStamp() {
  return gCfgParams.RequestTimeStampLive ? gSystemClock.CurrentMsecTime()
                                         : gSystemClock.m_CurrentMsec;
}

}  // namespace

FileRequest::FileRequest(StoragePort* client, ServerPort* server)
    : RefCount(1),
      InPendingResume(0),
      ts(RequestTimeStamp()),
      finst(nullptr),
      Client(client),
      Server(server),
      Operation(0),
      State(0),
      OriginalOperation(0),
      IOLen(0),
      IOData(nullptr),
      IODataHeaderLen(0),
      IOPos(0),
      IODoneLen(0),
      IODone(0),
      IOSucceed(0),
      ParentRequest(nullptr),
      NextChainedRequest(nullptr),
      PrefixDummyRequest(nullptr),
      SetEndOfFileActive(0),
      TaskCommand(0),
      TaskDone(0),
      ChainContinues(0),
      TaskOutputLen(0),
      TaskInputBuffer(nullptr),
      TaskInputBufferLen(0),
      TaskInputPos(0),
      TaskInputVersion(0),
      TaskInputBlockID(0),
      TaskResult(0),
      WriteSequence(0xFFFF),
      RestartRead(0),
      PrefixDummyFailed(0),
      TaskOutput(nullptr),
      FindLogMap(nullptr),
      CacheHandle(),
      ActionId(0xFFFFFFFFu),
      TaskInputUsedLen(0),
      ScanOutputLen(0),
      IOTransferLen(0),
      LastWritePos(0),
      RHTimeStamp(0),
      HeaderReadLen(0),
      SegmentActiveRef(0),
      FileTimesSet(0),
      PendingWrite(0),
      OpenReadOnly(0),
      IsDuplicate(0),
      GetAttribPending(0),
      IsTFISetFileTimes(0),
      BlockData(nullptr),
      BlockPos(0),
      BlockTotalLen(0),
      BlockDoneLen(0),
      BlockLen(0),
      SizeCacheDBFile(nullptr),
      SizeCacheDBIO(0),
      HasClientHandle(0),
      ClientHandle(),
      m_TaskInputAllocation(nullptr) {
  ++gCounters.FileRequestCount;
  TRQ_MSG(LOGFS, 1, "req=%p ts=%u\n", static_cast<void*>(this), ts);
}

FileRequest::~FileRequest() {
  TRQ_MSG(LOGFS, 1, "req=%p ts=%u dur=%llu\n", static_cast<void*>(this), ts,
          static_cast<unsigned long long>(gSystemClock.CurrentMsecTime() - ts));
  --gCounters.FileRequestCount;
  ReleaseIOData();
  ReleaseFindLogMap();
  delete TaskOutput;
  TaskOutput = nullptr;
  delete[] m_TaskInputAllocation;
  m_TaskInputAllocation = nullptr;
  // If this was the last reference, the next request's destructor does the same for its own
  // successor, so a long chain unwinds by recursion, one level per request.
  if (NextChainedRequest != nullptr) {
    FileRequest* next = NextChainedRequest;
    NextChainedRequest = nullptr;
    next->Release();
  }
}

// Defaults for a request whose class overrides nothing: setters drop their argument, so a mode
// given to SetReplyMode is still read back as 0. A class that overrides a setter has to override
// the matching getter too.
void FileRequest::UpdateReplyFieldsFrom(const FileRequest*) {}
int FileRequest::GetProtocolType() const { return 0; }
void FileRequest::SetFileName(const u8*, u16, int) {}
int FileRequest::IsUnicode() const { return 0; }
int FileRequest::IsOpenCommand() const { return 0; }
void FileRequest::SetStatus2(u32) {}
int FileRequest::StatusIsFileExist() const { return 1; }
std::string FileRequest::GetFileHandleHex() const { return "N/A"; }
void FileRequest::PrintInfo(LogGroups, LogVerboseLevel, const char*) const {}
int FileRequest::IsFileInBlackList() const { return 0; }
int FileRequest::IsSizeCacheDBPending() { return 0; }
void FileRequest::RemoveSizeCache() {}
i64 FileRequest::GetFileCreatedTime() const { return 0; }
i64 FileRequest::GetFileAccessTime() const { return 0; }
i64 FileRequest::GetFileModifiedTime() const { return 0; }
i64 FileRequest::GetFileChangeTime() const { return 0; }
i64 FileRequest::GetOpenAccessTimeStamp() const { return 0; }
const std::list<RangeLock>* FileRequest::GetLockList() const { return nullptr; }
const std::list<RangeLock>* FileRequest::GetUnlockList() const { return nullptr; }
int FileRequest::IsLargeFileLock() const { return 0; }
Handle128 FileRequest::GetFileHandle() const { return ClientHandle; }
u32 FileRequest::GetPid() const { return 0; }
u32 FileRequest::GetOwnerId() const { return 0; }
void FileRequest::SetStorageLockPending(int) {}
int FileRequest::IsStorageLockPending() const { return 0; }
u32 FileRequest::GetDesiredAccess() const { return 0; }
u32 FileRequest::GetShareAccess() const { return 0; }
int FileRequest::GetReplyMode() const { return 0; }
void FileRequest::SetReplyMode(int) {}
void FileRequest::SetErrorStatus(u32, u32, u32) {}

// With length 4096 and headerLength 64, 4160 bytes are allocated, IOData points at offset 64 and
// IOLen is 4096; the header can then be written in front of the data without moving it.
void FileRequest::AllocIOData(u32 length, u32 headerLength) {
  u8* allocation = new u8[static_cast<size_t>(length) + headerLength];
  IODataHeaderLen = headerLength;
  IOLen = length;
  IOData = allocation + headerLength;
  TRQ_MSG(LOGFS, 100, "req=%p IODataWithHeader=%p IOData=%p\n", static_cast<void*>(this),
          static_cast<void*>(allocation), static_cast<void*>(IOData));
}

u32 FileRequest::AddRef() {
  ++RefCount;
  TRQ_MSG(LOGFS, 1, "req=%p RefCount=%u\n", static_cast<void*>(this), RefCount);
  return RefCount;
}

u32 FileRequest::Release() {
  // The count is kept in a local because the member no longer exists once the request has deleted
  // itself.
  const u32 count = --RefCount;
  TRQ_MSG(LOGFS, 1, "req=%p RefCount=%u\n", static_cast<void*>(this), count);
  if (count == 0) delete this;
  return count;
}

void FileRequest::ReleaseIOData() {
  if (IOData == nullptr) return;
  // delete[] needs the address that new[] returned, so neither IOData nor IODataHeaderLen may be
  // changed alone between allocation and release.
  u8* allocation = IOData - IODataHeaderLen;
  TRQ_MSG(LOGFS, 100, "req=%p IODataWithHeader=%p IOData=%p\n", static_cast<void*>(this),
          static_cast<void*>(allocation), static_cast<void*>(IOData));
  delete[] allocation;
  IODataHeaderLen = 0;
  // The null pointer turns a second call into a no-op, so the destructor can follow an earlier
  // explicit release.
  IOData = nullptr;
  IOLen = 0;
}

void FileRequest::ReleaseFindLogMap() {
  if (FindLogMap == nullptr) return;
  TRQ_MSG(LOGFS, 200, "req=%p size=%ld\n", static_cast<void*>(this),
          static_cast<long>(FindLogMap->size()));
  FindLogMap->clear();
  delete FindLogMap;
  FindLogMap = nullptr;
}

u8* FileRequest::AllocTaskInputBuffer(u32 size) {
  // A buffer already set is returned whatever its size, so size counts only when TaskInputBuffer
  // is null. The allocation is remembered separately because TaskInputBuffer may be advanced or
  // borrowed and is then no address to delete.
  if (TaskInputBuffer == nullptr) {
    delete[] m_TaskInputAllocation;
    m_TaskInputAllocation = new u8[size];
    TaskInputBuffer = m_TaskInputAllocation;
  }
  return TaskInputBuffer;
}

void FileRequest::SetTaskOutput(TaskOutputBufferBase* output) {
  // Setting the same object again must not delete it, or the request would keep a dangling
  // pointer.
  if (TaskOutput != output) delete TaskOutput;
  TaskOutput = output;
}

// Walks a write chain. The operation reaches a chained request only when that
// request's ChainContinues is set; otherwise it reaches the request's prefix
// request, which is created here on first need: the prefix takes over the part
// of the request already handled by its task (TaskResult bytes), the request
// moves past it, and the walk continues along the prefix's own chain.
void FileRequest::OperateOnChainedRequests(OperationFunc* func) {
  FileRequest* r = this;
  for (;;) {
    (*func)(r);
    // The link is read after the operation ran, so r must survive the call, and a link changed by
    // it is followed.
    FileRequest* n = r->NextChainedRequest;
    if (n == nullptr) return;
    if (n->ChainContinues != 0) {
      r = n;
      continue;
    }
    FileRequest* d = n->PrefixDummyRequest;
    if (d == nullptr) return;
    // The marker is not a real address and has to be told apart from a request before anything is
    // read through the pointer.
    if (d != kPrefixDummyToCreate) {
      r = d;
      continue;
    }
    if (n->PrefixDummyFailed != 0) return;

    if (n->finst != nullptr) n->finst->StartInternalIO(true);
    d = n->Duplicate();
    // The prefix takes its values before the request is moved on, so it describes the part already
    // handled. The input pointer alone is copied: both requests read the same bytes, which must
    // stay allocated while the prefix uses them.
    d->TaskInputBlockID = n->TaskInputBlockID;
    d->IOPos = n->IOPos;
    d->IODoneLen = n->IODoneLen;
    d->TaskInputBuffer = n->TaskInputBuffer;
    d->TaskInputBufferLen = n->TaskInputBufferLen;
    d->TaskInputPos = n->TaskInputPos;
    d->TaskResult = n->TaskResult;
    d->IOLen = n->TaskResult;
    // A request marked for a prefix carries a multi-buffer output or none.
    auto* output = dynamic_cast<TaskOutputBufferMulti*>(n->TaskOutput);
    d->SetTaskOutput(output != nullptr ? output->BorrowingCopy() : nullptr);
    d->ParentRequest = n;
    // The request's task has already handled these bytes, so the prefix is marked complete and the
    // operation finds no I/O or task to wait for.
    d->IODone = 1;
    d->TaskDone = 1;

    // With IOPos 1000, IOLen and TaskInputBufferLen 500 and TaskResult 200, the prefix covers 200
    // bytes at 1000 and the request keeps 300 bytes at 1200. The lengths are unsigned, so used
    // must not exceed them.
    const u32 used = d->TaskResult;
    n->IODoneLen = 0;
    n->TaskInputPos += used;
    if (n->TaskInputBuffer != nullptr) n->TaskInputBuffer += used;
    n->TaskInputBufferLen -= used;
    n->TaskResult = 0;
    n->IOPos += used;
    n->IOLen -= used;
    // An empty prefix carries the failure value instead of a zero result; its IOLen stays 0.
    if (used == 0) d->TaskResult = 0xFFFFFFFFu;

    // Together with the one from Duplicate the prefix now has two references; this class's
    // destructor gives back neither.
    ++d->RefCount;
    // Replaces the marker, so a later walk goes to this prefix instead of splitting the request
    // again.
    n->PrefixDummyRequest = d;
    TRQ_MSG(LOGFS, 200, "Duplicating Prefix Dummy2 req=%p dummy=%p\n", static_cast<void*>(n),
            static_cast<void*>(d));
    // The operation runs on the prefix next; the shortened request itself is not passed to it
    // here.
    r = d;
  }
}

std::string FileRequest::FileNameText() const {
  const u8* n = FileName();
  if (n == nullptr) return std::string();
  const u16 len = FileNameLen();
  if (IsUnicode()) return StringUtils::Unicode2AsciiConvert(n, len);
  // strnlen stops at len, so a name without a terminating NUL is not read past its end.
  return std::string(reinterpret_cast<const char*>(n),
                     strnlen(reinterpret_cast<const char*>(n), static_cast<size_t>(len)));
}

// The length printed is the stored one, not that of the text: an 8-bit name of length 4 holding a,
// b, NUL, c shows as ab with FileNameLen=4.
std::string FileRequest::IdentityText() const {
  // One address at a time: the conversion may share its text buffer.
  std::string text = "Proto=" + std::string(ProtocolDefs::Name(GetProtocolType()));
  text += " ClientIP=";
  text += StringUtils::IP2Str(GetClientIP());
  text += " ServerIP=";
  text += StringUtils::IP2Str(GetServerIP());
  return text + " FileHandle=" + GetFileHandleHex() + " FileName=" + FileNameText() +
         " FileNameLen=" + std::to_string(static_cast<int>(FileNameLen()));
}
