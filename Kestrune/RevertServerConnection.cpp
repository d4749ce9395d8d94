/*
 * Server side of the revert: it receives the engine's replies, copies their results into the
 * request and writes the plain bytes of each read step into the target. Replies arrive before the
 * call that caused them returns, so RevertRoad reads ReplyStatus, OrigFileSize and ReplyCompressed
 * straight after its open or read. A read reply takes its place and length from FileReadPos and
 * FileReadLen, which must describe the step before the read is issued. Write failures travel
 * separately, through gWriteError. Handlers end by passing the reply on to FileSystemServer.
 */
#include "Kestrune/RevertServerConnection.h"

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Kestrune/RevertClientConnection.h"
#include "Kestrune/RevertPlatform.h"
#include "Kestrune/RevertProgram.h"
#include "FileSystem/RevertRequest.h"
#include "Utils/SysLog.h"
#include "SysUtils/Win32File.h"
#include "Utils/trq_sequence/TracePoint.h"

RevertServerConnection::RevertServerConnection() : m_pClient(nullptr) {
  TRQ_SCOPE(LOGFS, 100);
  m_pClient = new RevertClientConnection(this);
}

RevertServerConnection::~RevertServerConnection() {
  TRQ_SCOPE(LOGFS, 100);
  delete m_pClient;
  m_pClient = nullptr;
}

// Opens read-only on behalf of the current request and returns 0 when there is none. The length is
// cut to 16 bits, so a name must stay below 65,536 bytes.
int RevertServerConnection::OpenFile(const u8* name, u32 length) {
  TRQ_SCOPE(LOGFS, 100);
  if (m_pCurrentRequest == nullptr) return 0;
  m_pCurrentRequest->OpenReadOnly = 1;
  return FileSystemServer::OpenFile(m_pCurrentRequest, name, static_cast<u16>(length), 0);
}

void RevertServerConnection::HandleOpenFileDone(FileRequest* req, int status, int compressed,
                                                u64 handle, i64 size) {
  TRQ_SCOPE(LOGFS, 100);
  auto* request = static_cast<RevertRequest*>(req);
  request->ReplyStatus = status;
  request->OrigFileSize = size;
  request->ReplyCompressed = compressed;
  // An open can end without an instance or a file, so both are checked before the time stamp is
  // set.
  if (req->finst != nullptr && req->finst->m_pFile != nullptr) req->finst->SetFileOpenTimeStamp(1);
  FileSystemServer::HandleOpenFileDone(req, status, compressed, handle, size);
}

void RevertServerConnection::HandleCloseFileReady(FileRequest* req, int status) {
  TRQ_SCOPE(LOGFS, 100);
  FileSystemServer::HandleCloseFileReady(req, status);
}

void RevertServerConnection::HandleCloseFileDone(FileRequest* req, int status) {
  TRQ_SCOPE(LOGFS, 100);
  FileSystemServer::HandleCloseFileDone(req, status);
}

void RevertServerConnection::HandleReadFileDone(FileRequest* req, int status, const u8* data,
                                                u32 length) {
  TRQ_SCOPE(LOGFS, 100);
  auto* request = static_cast<RevertRequest*>(req);
  request->ReplyStatus = status;
  // The stage keeps the zero-length read of CheckOpenedSize away from the target: it runs while
  // the stage is still the open's, so only its status is recorded.
  if (request->RevertStage == RevertRequest::kStageReading && status != 0) {
    if (data == nullptr || length < FileReadLen) {
      // The header and the index disagree about the plain size: the step
      // fails rather than leaving a short or stale piece in the target.
      TRQ_MSG(LOGFS, 1, "req=%p short reply len=%u FileReadLen=%u\n", static_cast<void*>(req),
              length, FileReadLen);
      request->ReplyStatus = 0;
    } else if (!MyWriteFile(ghWrite, FileReadPos - request->WriteBasePos, FileReadLen, data)) {
      // ReplyStatus stays nonzero here, so ReadStep still reports success; gWriteError alone tells
      // that the target is incomplete.
      gWriteError = static_cast<int>(GetLastError());
      if (gWriteError == 0) gWriteError = WriteFaultError();  // a failure never reads as success
    }
  }
  // The base class gets the engine's own status, even where ReplyStatus was cleared above for a
  // short reply.
  FileSystemServer::HandleReadFileDone(req, status, data, length);
}

void RevertServerConnection::HandleWriteFileDone(FileRequest* req, int status, u32 length) {
  TRQ_SCOPE(LOGFS, 100);
  FileSystemServer::HandleWriteFileDone(req, status, length);
}

void RevertServerConnection::HandleSetEndOfFileDone(FileRequest* req, int status) {
  TRQ_SCOPE(LOGFS, 100);
  FileSystemServer::HandleSetEndOfFileDone(req, status);
}

void RevertServerConnection::HandleGetFileSizeDone(FileRequest* req, int status, i64 size,
                                                   i64 diskSize) {
  TRQ_SCOPE(LOGFS, 100);
  FileSystemServer::HandleGetFileSizeDone(req, status, size, diskSize);
}

// Leaves the output buffer untouched.
void RevertServerConnection::CalculateFileID(const FileRequest*, u8*) const {}

void RevertServerConnection::SetFileSize(FileRequest*, i64) { TRQ_SCOPE(LOGFS, 100); }

// Writes the whole piece at an absolute offset and returns 1, or 0 with the error kept for
// GetLastError. With a plain size of 150,000, the third step writes 18,928 bytes at 131,072. A
// length of 0 only moves the file pointer.
int RevertServerConnection::MyWriteFile(HANDLE file, i64 offset, u32 length, const u8* data) {
  TRQ_SCOPE(LOGFS, 100);
  if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
    // Fetched before logging, which may itself change the last error.
    const int error = static_cast<int>(GetLastError());
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1977, "SetFilePointer Failed (error=%d)\n", error);
    KeepLastError(error);  // the caller reads the failure's own number
    return 0;
  }
  u32 done = 0;
  // One call may take fewer bytes than asked: after 40,000 of 65,536, the next pass offers the
  // remaining 25,536 from where the last one stopped.
  while (done < length) {
    DWORD written = 0;
    if (!::WriteFile(file, data + done, length - done, &written, nullptr)) {
      const int error = static_cast<int>(GetLastError());
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1978, "WriteFile Failed (error=%d)\n", error);
      KeepLastError(error);  // the caller reads the failure's own number
      return 0;
    }
    if (written == 0) {
      // No progress and no error: stop instead of spinning, as a failure.
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1978, "WriteFile Failed (error=%d)\n", WriteFaultError());
      KeepLastError(WriteFaultError());
      return 0;
    }
    done += written;
  }
  return 1;
}

// Cuts or extends the file to the given size, returning 1, or 0 with the error kept. The end is
// set at the file pointer, so the move must come first, and the pointer stays there afterwards.
int RevertServerConnection::MySetEndOfFile(HANDLE file, i64 size) {
  TRQ_SCOPE(LOGFS, 100);
  if (!SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) {
    const int error = static_cast<int>(GetLastError());
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1979, "SetFilePointer Failed (error=%d)\n", error);
    KeepLastError(error);  // the caller reads the failure's own number
    return 0;
  }
  if (!::SetEndOfFile(file)) {
    const int error = static_cast<int>(GetLastError());
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1980, "SetEndOfFile Failed (error=%d)\n", error);
    KeepLastError(error);  // the caller reads the failure's own number
    return 0;
  }
  return 1;
}
