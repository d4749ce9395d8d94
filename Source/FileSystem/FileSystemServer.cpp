/*
 * Routes file requests to the instance behind them and keeps the maps through which instances and
 * size-cache records are found again. OpenFile creates the instance and stores it in the request;
 * the read, write, close, size, lock and share calls then forward to that pointer, so it must be
 * set first. Outcomes come back through the Done replies, which tidy up the instance and give back
 * one reference on the request. Close and erase replies also drop the instance's locks and
 * registrations.
 */
#include "FileSystem/FileSystemServer.h"

#include <utility>

#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "FileSystem/FileSystemManagers.h"
#include "FileSystem/SizeCacheDBFile.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// The %llx trace formats need exactly unsigned long long, whatever type u64 is built on.
unsigned long long H(u64 half) { return static_cast<unsigned long long>(half); }

// The entry points act on the request's instance; a request without one has
// nothing to act on and is refused (no completion follows).
bool HasInstance(const FileRequest* req) {
  if (req->finst != nullptr) return true;
  TRQ_MSG(LOGFS, 1, "req=%p has no instance\n", P(req));
  return false;
}

}  // namespace

FileSystemServer::~FileSystemServer() {
  // Taken out first, so that nothing a release does can see a half-emptied map.
  std::map<Handle128, FInstance*> instances;
  instances.swap(fileInstanceMap);
  for (auto& entry : instances) entry.second->Release();
  instances.clear();
  openFileInstanceMap.clear();
  // Size-cache records are not reference counted here: the map owns them, so they are deleted
  // instead of released.
  for (auto& entry : sizeCacheDBFileMap) delete entry.second;
  sizeCacheDBFileMap.clear();
}

// --- Entry points ---

int FileSystemServer::OpenFile(FileRequest* req, const u8*, u32, int noSplit) {
  TRQ_SCOPE(LOGFS, 100);
  auto* instance = new CompressFileInstance(req);
  // Only this protocol type enters the open map. The map is keyed by the instance pointer, so
  // setting the handle after registration does not disturb the entry.
  if (req->GetProtocolType() == 1) {
    AddOpenFileInstance(instance);
    if (req->HasClientHandle != 0) instance->SetFileHandle(req->ClientHandle);
  }
  // Must precede the instance's OpenFile: a completion may arrive inside that call, and the
  // replies find the instance through req->finst.
  req->finst = instance;
  if (gCfgParams.SplitFileEnabled != 0 && noSplit != 0) instance->SplitFileInstanceDisableSplit();
  return instance->OpenFile(req);
}

// The handle argument is ignored; the instance already attached to the request decides which file
// is read. The same holds for the write, close, end-of-file and size calls below.
int FileSystemServer::ReadFile(FileRequest* req, u64, i64 pos, u32 len) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->ReadFile(req, pos, len);
}

int FileSystemServer::WriteFile(FileRequest* req, u64, i64 pos, u32 len, const u8* data) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->WriteFile(req, pos, len, data);
}

// The instance stays registered while the close runs; HandleCloseFileDone removes it. The request
// is not touched after the forwarded call, as it may already have been released.
int FileSystemServer::CloseFile(FileRequest* req, u64) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->CloseFile(req);
}

int FileSystemServer::SetEndOfFile(FileRequest* req, u64, i64 pos) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->SetEndOfFile(req, pos);
}

u32 FileSystemServer::GetFileSize(FileRequest* req, u64) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->GetFileSize(req);
}

// The extra flag selects this overload, whose result is not limited to 32 bits like the one above.
i64 FileSystemServer::GetFileSize(FileRequest* req, u64, int flag) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->GetFileSize(req, flag);
}

int FileSystemServer::LockFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->LockFile(req);
}

int FileSystemServer::UnlockFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 100);
  if (!HasInstance(req)) return 0;
  return req->finst->UnlockFile(req);
}

int FileSystemServer::GrantOpen(const FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 100);
  // Traced before the instance check, so that a request without an instance still leaves its id in
  // the trace.
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p id=0x%llx\n", P(req), P(req->finst), H(id));
  if (!HasInstance(req)) return 0;
  return req->finst->GrantOpen(req, id);
}

int FileSystemServer::GrantRead(FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p id=0x%llx\n", P(req), P(req->finst), H(id));
  if (!HasInstance(req)) return 0;
  return req->finst->GrantRead(req, id);
}

int FileSystemServer::GrantWrite(FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p id=0x%llx\n", P(req), P(req->finst), H(id));
  if (!HasInstance(req)) return 0;
  return req->finst->GrantWrite(req, id);
}

void FileSystemServer::RemoveShare(const FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p id=0x%llx\n", P(req), P(req->finst), H(id));
  if (!HasInstance(req)) return;
  req->finst->RemoveShare(req, id);
}

int FileSystemServer::FlushSizeCacheDBFile(FileRequest*) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}

// --- Registries ---

ManagersFactory& FileSystemServer::Managers() {
  // Built on the first call; C++ guarantees that concurrent first calls still construct it only
  // once.
  static FileSystemManagers managers;
  return managers;
}

// Takes no reference of its own: the one that DelFileInstance or the destructor gives back must
// already be held. An instance whose handle has a zero second half is not entered, and on a
// duplicate handle the first instance stays.
void FileSystemServer::AddFileInstance(FInstance* instance) {
  TRQ_SCOPE(LOGFS, 100);
  const Handle128& handle = instance->FileHandle();
  if (handle.Second == 0) return;
  if (!fileInstanceMap.emplace(handle, instance).second)
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1703, "AddFileInstance() Item Already Exist\n");
}

void FileSystemServer::AddOpenFileInstance(FInstance* instance) {
  TRQ_SCOPE(LOGFS, 100);
  // Adding the same instance twice changes nothing, and it is logged only once the instance has a
  // handle.
  if (!openFileInstanceMap.emplace(instance, instance).second && instance->FileHandle().Second != 0)
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1707, "AddOpenFileInstance() Item Already Exist\n");
}

void FileSystemServer::DelFileInstance(FInstance* instance) {
  TRQ_SCOPE(LOGFS, 100);
  const Handle128 handle = instance->FileHandle();
  // AddFileInstance never enters a handle with a zero second half, so finding no entry for one is
  // not an error.
  if (handle.Second != 0) {
    // Only this instance's own entry goes: an instance that lost a duplicate
    // registration must not take the registered one's entry with it.
    auto it = fileInstanceMap.find(handle);
    if (it != fileInstanceMap.end() && it->second == instance)
      fileInstanceMap.erase(it);
    else
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1704, "DelFileInstance() Item Not Found\n");
  }
  openFileInstanceMap.erase(instance);
  // Comes last because it may destroy the instance; by then neither map may still point at it.
  instance->Release();
}

// The pointer is borrowed: no reference is added for the caller.
FInstance* FileSystemServer::GetFileInstance(const Handle128& handle) const {
  auto it = fileInstanceMap.find(handle);
  if (it != fileInstanceMap.end()) return it->second;
  TRQ_MSG(LOGFS, 100, "File handle/pid+tid+fid 0x%llx-0x%llx not found\n", H(handle.First),
          H(handle.Second));
  return nullptr;
}

// Walks all open instances, because the map is keyed by pointer and a handle may be set after
// registration. With fileIdMode set, only the low 32 bits of the second half count: 0x700000012
// matches 0x12, while the full comparison would reject that pair.
FInstance* FileSystemServer::GetOpenFileInstance(const Handle128& handle, int fileIdMode) const {
  for (const auto& entry : openFileInstanceMap) {
    const Handle128& own = entry.second->FileHandle();
    const bool match = fileIdMode != 0
                           ? static_cast<u32>(own.Second) == static_cast<u32>(handle.Second)
                           : own == handle;
    if (match) return entry.second;
  }
  TRQ_MSG(LOGFS, 100, "File handle - uid+tid+fid 0x%llx-0x%llx not found\n", H(handle.First),
          H(handle.Second));
  return nullptr;
}

void FileSystemServer::PrintFileInstanceList() const {
  for (const auto& entry : fileInstanceMap)
    TRQ_MSG(LOGFS, 100, "File handle=0x%llx-0x%llx finst=%p\n", H(entry.first.First),
            H(entry.first.Second), P(entry.second));
}

void FileSystemServer::AddSizeCacheDBFileInstance(CSizeCacheDBFile* record) {
  TRQ_SCOPE(LOGFS, 100);
  if (record == nullptr || record->FileHandle.Second == 0) return;
  auto it = sizeCacheDBFileMap.find(record->FileHandle);
  if (it != sizeCacheDBFileMap.end()) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1705, "AddSizeCacheDBFileInstance() Item Already Exist\n");
    // The newest record wins here, whereas AddFileInstance keeps the first.
    it->second = record;
    return;
  }
  sizeCacheDBFileMap.emplace(record->FileHandle, record);
}

void FileSystemServer::DelSizeCacheDBFileInstance(CSizeCacheDBFile* record) {
  TRQ_SCOPE(LOGFS, 100);
  if (record == nullptr) return;
  auto it = sizeCacheDBFileMap.find(record->FileHandle);
  // The entry goes only if it is this very record, so a newer record under the same handle stays
  // registered. The record itself is deleted either way, and callers must drop their pointers to
  // it.
  if (it != sizeCacheDBFileMap.end() && it->second == record) sizeCacheDBFileMap.erase(it);
  delete record;
}

bool FileSystemServer::ComparingFileTimes(i64, i64, i64 reqTime, i64 fileTime) const {
  // Seconds become nanoseconds, widened first because even 5 s gives 5000000000, which does not
  // fit 32 bits.
  const u64 threshold = static_cast<u64>(gCfgParams.FileTimeThresholdSec) * 1000000000ull;
  TRQ_MSG(LOGFS, 100, "reqMT=0x%llx fileMT=0x%llx modifyTresh=0x%llx\n",
          H(static_cast<u64>(reqTime)), H(static_cast<u64>(fileTime)), H(threshold));
  // The exact distance: a signed 64-bit difference would wrap for times far
  // apart and make them look close.
  const u64 distance = reqTime >= fileTime ? static_cast<u64>(reqTime) - static_cast<u64>(fileTime)
                                           : static_cast<u64>(fileTime) - static_cast<u64>(reqTime);
  // The bound is exclusive: with a threshold of 2 s, a distance of 1999999999 passes and
  // 2000000000 does not. A threshold of 0 rejects even equal times.
  return distance < threshold;
}

// --- Replies ---

void FileSystemServer::HandleOpenFileDone(FileRequest* req, int, int, u64, i64) {
  TRQ_SCOPE(LOGFS, 100);
  if (FInstance* instance = req->finst; instance != nullptr) {
    // Cleared before StopInternalIO, so that whatever that call sets going sees the open as
    // finished.
    instance->m_OpenInProcess = false;
    instance->StopInternalIO(true);
  }
  // The last step, since the request may be gone once this reference is given back.
  req->Release();
}

// Keeps the request's reference; HandleCloseFileDone gives it back.
void FileSystemServer::HandleCloseFileReady(FileRequest*, int) { TRQ_SCOPE(LOGFS, 100); }

void FileSystemServer::HandleCloseFileDone(FileRequest* req, int) {
  TRQ_SCOPE(LOGFS, 100);
  if (FInstance* instance = req->finst; instance != nullptr) {
    // The locks go first, while the instance and its handle are still there to identify them;
    // DelFileInstance may destroy the instance.
    if (instance->FIType == FI_Type_Compressed && instance->m_pFile != nullptr)
      instance->m_pFile->RemoveFileLocks(req, instance->FileHandle().Second);
    DelFileInstance(instance);
    // Keeps later steps on the request from reaching an instance whose reference was given back.
    req->finst = nullptr;
  }
  req->Release();
}

void FileSystemServer::HandleEraseFileDone(FileRequest* req, int) {
  TRQ_SCOPE(LOGFS, 100);
  if (FInstance* instance = req->finst; instance != nullptr) {
    // Unlike the close reply, this drops the locks for an instance of any type that has a file.
    if (instance->m_pFile != nullptr)
      instance->m_pFile->RemoveFileLocks(req, instance->FileHandle().Second);
    DelFileInstance(instance);
    req->finst = nullptr;
  }
  req->Release();
}

void FileSystemServer::HandleReadFileDone(FileRequest* req, int, const u8*, u32) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->IOData != nullptr) req->ReleaseIOData();
  if (req->finst != nullptr) req->finst->StopInternalIO(true);
  req->Release();
}

void FileSystemServer::HandleWriteFileDone(FileRequest* req, int, u32) {
  TRQ_SCOPE(LOGFS, 100);
  // While PendingWrite is set, the I/O data stays attached to the request; a read reply has no
  // such exception.
  if (req->IOData != nullptr && req->PendingWrite == 0) req->ReleaseIOData();
  if (req->finst != nullptr) req->finst->StopInternalIO(true);
  req->Release();
}

void FileSystemServer::HandleSetEndOfFileDone(FileRequest* req, int) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->finst != nullptr) req->finst->StopInternalIO(true);
  req->Release();
}

void FileSystemServer::HandleSetAllocationSizeDone(FileRequest* req, int) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->finst != nullptr) req->finst->StopInternalIO(true);
  req->Release();
}

void FileSystemServer::HandleGetFileSizeDone(FileRequest* req, int, i64, i64) {
  TRQ_SCOPE(LOGFS, 100);
  req->Release();
}

void FileSystemServer::HandleLockFileDone(FileRequest* req, int status) {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 100, "req=%p status=%d\n", P(req), status);
  // FileSystemClient::HandleLockFileDone releases the request once more after sending a held
  // reply; that is the storage lock's own reference, not this one.
  req->Release();
}

// --- Hooks ---

int FileSystemServer::CompareFileTimes(const FileRequest*, i64, i64) const { return 0; }

// The base looks at neither request and gives the same answer for every pair.
int FileSystemServer::CompareNFSFileID(const FileRequest*, const FileRequest*) const { return 1; }

void FileSystemServer::DVInPlaceProceedPending(FileRequest*, const u8*, u32) {}

int FileSystemServer::LoadSizeCacheDBFileDone(FileRequest* req, int succeeded) {
  TRQ_SCOPE(LOGFS, 100);
  if (req == nullptr) return 1;
  if (succeeded != 0) {
    // From here the map owns the record, while the request keeps a borrowed pointer to it.
    AddSizeCacheDBFileInstance(req->SizeCacheDBFile);
  } else {
    delete req->SizeCacheDBFile;
    req->SizeCacheDBFile = nullptr;
    // A non-zero SizeCacheDBIO makes FileSystemClient leave transfer ends unreported to the
    // instance, so it must not outlive the record.
    req->SizeCacheDBIO = 0;
  }
  return 1;
}

int FileSystemServer::FlushSizeCacheDBFileDone(FileRequest* req, int) {
  TRQ_SCOPE(LOGFS, 100);
  if (req == nullptr) return 1;
  // Runs whatever the flush's outcome: the record is unregistered and deleted even after a
  // failure.
  DelSizeCacheDBFileInstance(req->SizeCacheDBFile);
  // The record is gone; the request must not point at it any more.
  req->SizeCacheDBFile = nullptr;
  req->SizeCacheDBIO = 0;
  return 1;
}

void FileSystemServer::UnloadSizeCacheDBFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 100);
  if (req == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1705, "UnloadSizeCacheDBFile(FS) Request=nil\n");
    return;
  }
  if (req->SizeCacheDBFile == nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1705,
                   "UnloadSizeCacheDBFile(FS) Request->SizeCacheDBFile=nil\n");
    return;
  }
  // Only detaches the request. The record stays registered and alive for others, unlike after
  // FlushSizeCacheDBFileDone.
  req->SizeCacheDBFile = nullptr;
  req->SizeCacheDBIO = 0;
}

void FileSystemServer::RemoveFileFromSizeCache(FileRequest*) {}

// The base neither closes anything nor releases the request.
void FileSystemServer::CloseFileOnError(FileRequest*) {}
