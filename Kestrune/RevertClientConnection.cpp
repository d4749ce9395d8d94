#include "Kestrune/RevertClientConnection.h"

#include <cstdio>
#include <cstdlib>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/Handle128.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertPlatform.h"
#include "Utils/SysLog.h"
#include "SysUtils/Win32File.h"
#include "Utils/trq_sequence/TracePoint.h"

RevertClientConnection::RevertClientConnection(RevertServerConnection* server)
    : m_pServer(server), m_pReadBuffer(nullptr) {
  TRQ_SCOPE(LOGFS, 100);
  SetMaxBufferSize(kBufferSize, kBufferSize);
  m_pReadBuffer = new u8[kBufferSize];
}

RevertClientConnection::~RevertClientConnection() {
  TRQ_SCOPE(LOGFS, 100);
  delete[] m_pReadBuffer;
}

int RevertClientConnection::ReadFileBlock(FileRequest* req, u64 handle, i64 pos, u32 len) {
  TRQ_SCOPE(LOGFS, 100);
  const HANDLE fd = static_cast<HANDLE>(static_cast<u32>(handle));
  // The endpoint never asks for more than the maximum set in the constructor;
  // a larger block would overrun the buffer and is failed instead.
  bool ok = len <= kBufferSize;
  DWORD count = 0;
  if (ok) {
    // The read is made even when the positioning failed; the block fails then.
    const bool positioned = SetFilePointerEx(fd, pos, nullptr, FILE_BEGIN) != 0;
    // One system read delivers everything up to the end of a regular file;
    // the loop only guards against a short read before it.
    bool read = true;
    while (count < len) {
      DWORD got = 0;
      if (!::ReadFile(fd, m_pReadBuffer + count, len - count, &got, nullptr)) {
        read = false;
        break;
      }
      if (got == 0) break;  // end of file: the transfer ends with what it has
      count += got;
    }
    ok = positioned && read;
    if (!ok) count = 0;
  }
  TRQ_MSG(LOGFS, 100, "req=%p fd=%d pos=%lld len=%u ok=%d count=%u\n", static_cast<void*>(req), fd,
          static_cast<long long>(pos), len, ok ? 1 : 0, static_cast<unsigned>(count));
  HandleReadFileBlockDone(req, ok ? 1 : 0, m_pReadBuffer, count);
  // The completion has run in either case: a failed block is not completed a
  // second time by the caller.
  return 1;
}

int RevertClientConnection::WriteFileBlock(FileRequest*, u64, i64, u32, const u8*) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}

int RevertClientConnection::OpenFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 100);
  FInstance* instance = req->finst;
  const char* path = instance != nullptr && instance->m_pFileName != nullptr
                         ? reinterpret_cast<const char*>(instance->m_pFileName)
                         : "";
  const u8* name = static_cast<RevertRequest*>(req)->Name;
  const char* shown = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  // A FIFO or a socket would block the open or the reads; a directory or a
  // block device holds no container.
  if (KindOfPath(path) == PathKind::kOther) {
    std::printf("Error: input file '%s' is not a regular file or character device\n", shown);
    std::fflush(stdout);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1957,
                   "Input file '%s' is not a regular file or character device.\n", shown);
    std::exit(kInputNotOpenedExitCode);
  }
  const HANDLE fd = OpenContainerFile(path);
  if (fd == INVALID_HANDLE_VALUE) {
    const int error = static_cast<int>(GetLastError());
    std::printf("Error: CreateFile Failed '%s' for input file (error=%d)\n", shown, error);
    std::fflush(stdout);
    std::exit(kInputNotOpenedExitCode);
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(fd, &high);
  i64 size = static_cast<i64>((static_cast<u64>(high) << 32) | low);
  const u64 descriptor = static_cast<u64>(static_cast<i64>(fd));
  static_cast<RevertRequest*>(req)->InputHandle = descriptor;
  Handle128 handle;
  handle.First = 0;
  handle.Second = descriptor;
  // An empty file is reported with size -1.
  if (size == 0) size = -1;
  TRQ_MSG(LOGFS, 100, "req=%p fd=%d size=%lld\n", static_cast<void*>(req), fd,
          static_cast<long long>(size));
  if (instance != nullptr) instance->HandleOpenFileDone(req, 1, handle, size);
  return 1;
}

int RevertClientConnection::CloseFile(FileRequest* req, u64) {
  TRQ_SCOPE(LOGFS, 100);
  if (req->finst != nullptr) req->finst->HandleCloseFileDone(req, 1);
  return 1;
}

int RevertClientConnection::SetEndOfFile(FileRequest*, u64, i64, int) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}

int RevertClientConnection::LockFile(FileRequest*, u64, u64) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}

int RevertClientConnection::GetFileTimes(FileRequest*) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}

int RevertClientConnection::GetAccessTimes(FileRequest*) {
  TRQ_SCOPE(LOGFS, 100);
  return 1;
}
