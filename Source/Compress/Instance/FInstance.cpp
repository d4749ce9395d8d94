/*
 * Starts the open of a file and the reads of its header, and keeps the name, handle, size and
 * header buffer that later steps share. Each operation is handed to the request's client endpoint;
 * if it is refused or cannot start, the matching completion is called on the spot with a failure,
 * so callers handle one kind of ending. OpenFile takes a request reference and an internal I/O
 * that its completion gives back. The remaining operations are placeholders that end the process
 * unless a derived class overrides them.
 */
#include "Compress/Instance/FInstance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Format/ProtocolDefs.h"
#include "Utils/StringUtils.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"

namespace {

// The base answer of an operation that the derived class must override. The
// process must not end with 0: that status tells the recovery program the input
// was not a container and was left alone.
[[noreturn]] void Banner(const char* name) {
  std::printf("\n ************ %s ************ \n", name);
  std::fflush(stdout);
  std::exit(FInstance::kBannerExitCode);
}

// A fresh header buffer, zero-filled so that a read shorter than 4 bytes is
// never taken for the container mark.
u8* NewHeaderBuffer() {
  u8* header = new u8[FInstance::kHeaderSize];
  std::memset(header, 0, FInstance::kHeaderSize);
  return header;
}

// The trace record of the header a read left in the buffer, whatever it holds.
void TraceReadHeader(const u8* sector) {
  FileHeaderStruct header;
  FileHeaderStruct::FromSector(sector, FInstance::kHeaderSize, &header);
  const FileIDText id(header.FileID());
  TRQ_MSG_IN("ReleaseFileHeader", LOGFS, 200,
             "read-header: fileid=%s blocksize=%u index=%u size=%lld close=%d blocklen=%u "
             "dvip=%u\n",
             id.text, header.FileBlockSize(), header.FirstIndexBlockID(),
             static_cast<long long>(header.FileSize()), static_cast<int>(header.FileClosed()),
             static_cast<unsigned>(header.BlockLength()),
             static_cast<unsigned>(header.DVInProgress()));
}

}  // namespace

FInstance::FInstance() { TRQ_MSG(LOGFS, 100, "finst=%p\n", static_cast<void*>(this)); }

// Remembers the name, ties the request to this instance and starts the open at the client
// endpoint. The outcome arrives through HandleOpenFileDone, which may run before this method
// returns.
int FInstance::OpenFile(FileRequest* req) {
  const u8* name = req->FileName();
  const u16 nameLen = req->FileNameLen();

  const bool unicode = req->IsUnicode() != 0;
  // A request without a name leaves the stored name, length and unicode flag as they are.
  if (name != nullptr && nameLen != 0) {
    // Two extra zero bytes end the name whether it is read as bytes or as UTF-16. A 10-byte name
    // takes 12 bytes, while m_FileNameLen stays 10.
    u8* copy = new u8[static_cast<size_t>(nameLen) + 2];
    std::memcpy(copy, name, nameLen);
    copy[nameLen] = 0;
    copy[nameLen + 1] = 0;
    // The old name is freed only after the copy, so the copy is still correct if the request's
    // name points into the old buffer.
    delete[] m_pFileName;
    m_pFileName = copy;
    m_FileNameLen = nameLen;
    m_FileNameIsUnicode = unicode;
  }

  OpenRequest = req;
  // The instance keeps a plain pointer to the request, and this reference keeps the request alive
  // while the pointer is in use.
  req->AddRef();
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p ServerConnectionClosed=%d %s=%d\n", static_cast<void*>(req),
          static_cast<void*>(this), req->IsServerConnectionClosed() ? 1 : 0,
          StringUtils::Unicode2AsciiConvert(m_pFileName, m_FileNameLen).c_str(),
          static_cast<int>(m_FileNameLen));
  if (::trq::GroupTraceLevel(LOGFS) >= 255) {
    ActionTracker::Params params;
    params.line = __LINE__;
    params.function = "OpenFile";
    gActionTracker.spawn(params.multiArgStart(req->ActionId, req, "OpenRequest\n"));
  }

  // The results of earlier work on the request are cleared before anything below can complete it.
  req->State = CFS_Open;
  req->IODoneLen = 0;
  req->IODone = 0;
  req->TaskDone = 0;
  req->TaskOutputLen = 0;

  // The flag and the internal I/O are set before the first possible HandleOpenFileDone. Even the
  // refusals below go through that completion, which gives the I/O back.
  m_OpenInProcess = true;
  StartInternalIO(true);

  const Handle128 zeroHandle;
  if (req->IsServerConnectionClosed()) {
    HandleOpenFileDone(req, 0, zeroHandle, 0);
    return 1;
  }
  if (LimitExceeded(req)) {
    HandleOpenFileDone(req, 0, zeroHandle, 0);
    return 1;
  }
  const int started = req->Client->OpenFile(req);
  // A started open may already have completed inside the call, so the nonzero answer is returned
  // without touching the request or the instance.
  if (started != 0) return started;
  // Not started, and no completion will come: the open ends here as failed,
  // which gives back the opening request's step and the open's internal I/O.
  HandleOpenFileDone(req, 0, zeroHandle, 0);
  return 1;
}

// Reads the header sector at offset 0 into m_pHeader. HandleReadFileDone takes the result, with
// success 0 and length 0 when the read is refused or does not start.
int FInstance::ReadHeader(FileRequest* req) {
  if (m_pHeader == nullptr) m_pHeader = NewHeaderBuffer();
  TRQ_MSG(LOGFS, 100, "finst=%p header=%p\n", static_cast<void*>(this),
          static_cast<void*>(m_pHeader));

  // A container that was swapped is not read again; an instance without a file has nothing to
  // check and may read.
  if (!req->IsServerConnectionClosed() && (m_pFile == nullptr || m_pFile->SwapDetected == 0)) {
    // Stamped before the read is issued, because its completion may run inside the call.
    req->RHTimeStamp = static_cast<u64>(gSystemClock.m_CurrentMsec);
    const int started = req->Client->ReadFile(req, m_FileHandle.Second, 0, kHeaderSize, m_pHeader);
    if (started != 0) return started;
  }
  return HandleReadFileDone(req, 0, 0);
}

// Reads the container from offset 0 in a single request sized by FileSize, so the header and what
// follows it arrive together. FileSize must be set beforehand, and the data has to fit in the
// header buffer.
int FInstance::ReadHeaderDataOneIO(FileRequest* req) {
  if (m_pHeader == nullptr) m_pHeader = NewHeaderBuffer();
  if (req->TaskInputBuffer == nullptr) req->AllocTaskInputBuffer(kOneIOInputSize);
  TRQ_MSG(LOGFS, 100, "finst=%p header=%p FileSize=%lld\n", static_cast<void*>(this),
          static_cast<void*>(m_pHeader), static_cast<long long>(FileSize));

  if (req->IsServerConnectionClosed()) return HandleReadFileDone(req, 0, 0);
  req->RHTimeStamp = static_cast<u64>(gSystemClock.m_CurrentMsec);

  u32 length = static_cast<u32>(FileSize);
  // Under protocol type 2 a 1024-byte file is requested as one full protocol block; other sizes
  // are requested as they are, so 900 asks for 900 bytes.
  if (length == 1024 && req->GetProtocolType() == 2)
    length = ProtocolDefs::BlockSize(req->GetProtocolType());
  const int started = req->Client->ReadFile(req, m_FileHandle.Second, 0, length, m_pHeader);
  if (started != 0) return started;
  return HandleReadFileDone(req, 0, 0);
}

void FInstance::ReleaseFileHeader() {
  TRQ_MSG(LOGFS, 100, "finst=%p header=%p\n", static_cast<void*>(this),
          static_cast<void*>(m_pHeader));
  // Makes a repeated release harmless, which matters because several completion roads call this
  // method.
  if (m_pHeader == nullptr) return;
  // The trace decodes the sector, so it has to come before the buffer is freed.
  if (::trq::PointOn(LOGFS, 200)) TraceReadHeader(m_pHeader);
  delete[] m_pHeader;
  // Cleared so that the next header read or write allocates a new buffer instead of using freed
  // memory.
  m_pHeader = nullptr;
}

// Stores the share name as UTF-16 whichever form it arrives in; a null or empty name changes
// nothing.
void FInstance::SetShareName(const u8* name, u16 len) {
  if (name == nullptr || len == 0) return;
  // A zero second byte marks UTF-16 already, as in 73 00 for "s", and the bytes are copied with a
  // two-byte terminator. A name such as "share" goes to the conversion below.
  if (len >= 2 && name[1] == 0) {
    u8* copy = new u8[static_cast<size_t>(len) + 2];
    std::memcpy(copy, name, len);
    copy[len] = 0;
    copy[len + 1] = 0;
    m_pShareName = copy;
    m_ShareNameLen = len;
    return;
  }
  StringUtils::Ascii2UnicodeConvert(name, len, &m_pShareName, &m_ShareNameLen);
}

// The size is stored in every case; only the log message depends on a real change and on the log
// level.
void FInstance::SetFileInstanceFileSize(i64 size) {
  if (size != FileSize && gSysLog.GroupLevel(LOGFS) >= 50) {
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "SetFileInstanceFileSize: file size changed (finst=%p FileSize-cur=%lld "
                   "FileSize-new=%lld)\n",
                   static_cast<void*>(this), static_cast<long long>(FileSize),
                   static_cast<long long>(size));
  }
  FileSize = size;
}

void FInstance::SetFileHandle(const Handle128& handle) {
  TRQ_MSG(LOGCIFS, 100, "Fid=0x%llx-0x%llx\n", static_cast<unsigned long long>(handle.First),
          static_cast<unsigned long long>(handle.Second));
  // Both halves are kept. The header reads above pass Second to the client endpoint as the handle.
  m_FileHandle = handle;
}
// Banner is declared noreturn, so the functions from here on that have a result need no return
// statement. Reaching one of them ends the process with kBannerExitCode.
u32 FInstance::GetFileSize(FileRequest*) const { Banner("GetFileSize"); }
// Both overloads print the same text, so the output alone does not tell which one was called.
i64 FInstance::GetFileSize(FileRequest*, int) const { Banner("GetFileSize"); }
u64 FInstance::GetAllocationSize(const FileRequest*) const { Banner("GetAllocationSize"); }
void FInstance::SetAllocationSize(FileRequest*, u64) { Banner("SetAllocationSize"); }
i64 FInstance::GetFileCreatedTime() const { Banner("GetFileCreatedTime"); }
i64 FInstance::GetFileAccessTime() const { Banner("GetFileAccessTime"); }
i64 FInstance::GetFileModifiedTime() const { Banner("GetFileModifiedTime"); }
i64 FInstance::GetFileChangeTime() const { Banner("GetFileChangeTime"); }
i64 FInstance::GetStorageModifiedTime() const { Banner("GetStorageModifiedTime"); }
i64 FInstance::GetStorageLastModifiedTime() const { Banner("GetStorageLastModifiedTime"); }
i64 FInstance::GetSavedFileMTime() const { Banner("GetSavedFileMTime"); }
i64 FInstance::GetLastAttribModifiedTime() const { Banner("GetLastAttribModifiedTime"); }
i64 FInstance::GetNewAttribModifiedTime() const { Banner("GetNewAttribModifiedTime"); }
i64 FInstance::GetFileOpenTimeStamp() const { Banner("GetFileOpenTimeStamp"); }
i64 FInstance::GetLastFileSize() const { Banner("GetLastFileSize"); }
i64 FInstance::GetLastFileMTime() const { Banner("GetLastFileMTime"); }
i64 FInstance::SetLastAttrib() const { Banner("SetLastAttrib"); }
void FInstance::SetFileCreatedTime(i64) { Banner("SetFileCreatedTime"); }
void FInstance::SetFileOpenTimeStamp(i64) { Banner("SetFileOpenTimeStamp"); }
void FInstance::SetFileAccessTime(i64) { Banner("SetFileAccessTime"); }
void FInstance::SetNewAttribModifiedTime(i64) { Banner("SetNewAttribModifiedTime"); }
void FInstance::SetFileModifiedTime(i64, bool) { Banner("SetFileModifiedTime"); }
void FInstance::SetFileChangeTime(i64) { Banner("SetFileChangeTime"); }
void FInstance::SetStorageModifiedTime(i64) { Banner("SetStorageModifiedTime"); }
void FInstance::SetStorageModifiedTime() { Banner("SetStorageModifiedTime"); }
u64 FInstance::GetPendingBuffersSize() const { Banner("GetPendingBuffersSize"); }
double FInstance::GetCompressionRatio() const { Banner("GetCompressionRatio"); }
i64 FInstance::GetUsedFileSize() const { Banner("GetUsedFileSize"); }
u32 FInstance::GetUsedBlocksCount() const { Banner("GetUsedBlocksCount"); }
u32 FInstance::GetFreeBlocksCount() const { Banner("GetFreeBlocksCount"); }
u32 FInstance::GetPartBlocksCount() const { Banner("GetPartBlocksCount"); }
u64 FInstance::GetUnusedSpace() const { Banner("GetUnusedSpace"); }
u32 FInstance::GetStatus() { Banner("GetStatus"); }
void FInstance::SetStatus(u32) { Banner("SetStatus"); }
void FInstance::SetReadOnly() { Banner("SetReadOnly"); }
bool FInstance::IsLastFileInstance() const { Banner("IsLastFileInstance"); }
void FInstance::SetExcelBugModifiedTime(i64, u32) { Banner("SetExcelBugModifiedTime"); }
i64 FInstance::GetExcelBugModifiedTime() const { Banner("GetExcelBugModifiedTime"); }
int FInstance::OpenExistingFile(FileRequest*, CompressFile*, const Handle128&, i64) {
  Banner("OpenExistingFile");
}
int FInstance::WriteHeader(FileRequest*, const FileHeaderStruct*) { Banner("WriteHeader"); }
bool FInstance::ReadOnlyOpen() const { Banner("ReadOnlyOpen"); }
// The getter and the setter below share one name and one banner text.
u8 FInstance::CloseFileWithoutSegment() const { Banner("CloseFileWithoutSegment"); }
void FInstance::CloseFileWithoutSegment(u8) { Banner("CloseFileWithoutSegment"); }
int FInstance::LockFile(FileRequest*) { Banner("LockFile"); }
int FInstance::UnlockFile(FileRequest*) { Banner("UnlockFile"); }
int FInstance::GrantOpen(const FileRequest*, u64) { Banner("GrantOpen"); }
int FInstance::GrantRead(FileRequest*, u64) { Banner("GrantRead"); }
int FInstance::GrantWrite(FileRequest*, u64) { Banner("GrantWrite"); }
void FInstance::RemoveShare(const FileRequest*, u64) { Banner("RemoveShare"); }
void FInstance::SetWriteError(int) { Banner("SetWriteError"); }
int FInstance::IsWriteError() const { Banner("IsWriteError"); }
u32 FInstance::GetDVInPlaceCompressionProgress() const {
  Banner("GetDVInPlaceCompressionProgress");
}

// Gives a printable name for log lines and accepts a null instance or an instance without a name,
// both of which yield an empty string.
std::string FInstance::NameForLog(const FInstance* finst) {
  if (finst == nullptr || finst->m_pFileName == nullptr) return std::string();
  if (finst->m_FileNameIsUnicode)
    return StringUtils::Unicode2AsciiConvert(finst->m_pFileName, finst->m_FileNameLen);
  // strnlen stops at the first zero byte or at the stored length, whichever comes first, so a zero
  // inside the name cuts the text there.
  return std::string(
      reinterpret_cast<const char*>(finst->m_pFileName),
      strnlen(reinterpret_cast<const char*>(finst->m_pFileName), finst->m_FileNameLen));
}
