// FInstance: the base of an open-file instance, one object per open of a file,
// as the server endpoint and the compressed file see it.
//
// Owns the header buffer (m_pHeader), the copy of the file name and of the share
// name, and one reference of OpenRequest and of ClosePendingRequest while they
// are set. Borrows the attached compressed file (m_pFile), which is shared by
// all instances of one container. The server endpoint owns the instance.
//
// The virtual operations are the interface between the server endpoint, the
// compressed file and the instance. The base answers the ones it does not
// implement with a banner on standard output and ends the process with
// kBannerExitCode: never 0, which tells the recovery program that the input was
// not a container and was left alone. The one concrete class,
// CompressFileInstance, overrides all of them.
//
// Issuing operations (OpenFile, ReadHeader, ReadHeaderDataOneIO) return 0 when
// nothing was started and no completion will come, non-zero when a completion
// has been or will be delivered (it may arrive inside the call).
#pragma once

#include <string>

#include "Utils/FileIDType.h"
#include "Compress/Format/Handle128.h"
#include "SysUtils/SysTypes.h"
#include "Utils/trq_sequence/TracePoint.h"

class CompressFile;
class FileRequest;
struct FileHeaderStruct;

enum FI_Type_ : i32 {
  FI_Type_Compressed = 0,
  FI_Type_Transparent = 1,
  FI_Type_DVInPlace = 2,
};

class FInstance {
 public:
  // Exit status of an operation that reached its base body.
  static constexpr int kBannerExitCode = 124;
  // Size of the header buffer m_pHeader.
  static constexpr u32 kHeaderSize = 512;
  // Size of the task input buffer that ReadHeaderDataOneIO gives a request.
  static constexpr u32 kOneIOInputSize = 0x20000;

  // Every field zero, null or false; writes a trace record.
  FInstance();
  virtual ~FInstance() = default;
  FInstance(const FInstance&) = delete;
  FInstance& operator=(const FInstance&) = delete;

  // --- Virtual operations, in slot order after the destructor ---
  virtual bool LimitExceeded(FileRequest* req) const = 0;
  virtual void Release() = 0;
  virtual int CloseFile(FileRequest* req) = 0;
  virtual int ReadFile(FileRequest* req, i64 pos, u32 len) = 0;
  virtual int WriteFile(FileRequest* req, i64 pos, u32 len, const u8* data) = 0;
  virtual int SetEndOfFile(FileRequest* req, i64 size) = 0;
  virtual int HandleOpenFileDone(FileRequest* req, int succeed, const Handle128& handle,
                                 i64 size) = 0;
  virtual int HandleCloseFileDone(FileRequest* req, int succeed) = 0;
  virtual int HandleReadFileDone(FileRequest* req, int succeed, u32 dataLen) = 0;
  virtual int HandleWriteFileDone(FileRequest* req, int succeed, u32 dataLen) = 0;
  virtual int HandleSetEndOfFileDone(FileRequest* req, int succeed) = 0;
  virtual int HandleSetAllocationSizeDone(FileRequest* req, bool succeed) = 0;
  virtual bool IsIndexLoadInProgress() const = 0;
  virtual void StopInternalIO(bool trace) = 0;
  virtual bool CloseFileInProcess() const { return m_CloseFileInProcess; }
  virtual u32 GetFileSize(FileRequest* req) const;
  virtual i64 GetFileSize(FileRequest* req, int flag) const;
  virtual u64 GetAllocationSize(const FileRequest* req) const;
  virtual void SetAllocationSize(FileRequest* req, u64 size);
  virtual i64 GetFileCreatedTime() const;
  virtual i64 GetFileAccessTime() const;
  virtual i64 GetFileModifiedTime() const;
  virtual i64 GetFileChangeTime() const;
  virtual i64 GetStorageModifiedTime() const;
  virtual i64 GetStorageLastModifiedTime() const;
  virtual i64 GetSavedFileMTime() const;
  virtual i64 GetLastAttribModifiedTime() const;
  virtual i64 GetNewAttribModifiedTime() const;
  virtual i64 GetFileOpenTimeStamp() const;
  virtual i64 GetLastFileSize() const;
  virtual i64 GetLastFileMTime() const;
  virtual i64 SetLastAttrib() const;
  virtual void SetFileCreatedTime(i64 value);
  virtual void SetFileOpenTimeStamp(i64 value);
  virtual void SetFileAccessTime(i64 value);
  virtual void SetNewAttribModifiedTime(i64 value);
  virtual void SetFileModifiedTime(i64 value, bool valid);
  virtual void SetFileChangeTime(i64 value);
  virtual void SetStorageModifiedTime(i64 value);
  virtual void SetStorageModifiedTime();
  virtual u64 GetPendingBuffersSize() const;
  virtual double GetCompressionRatio() const;
  virtual i64 GetUsedFileSize() const;
  virtual u32 GetUsedBlocksCount() const;
  virtual u32 GetFreeBlocksCount() const;
  virtual u32 GetPartBlocksCount() const;
  virtual u64 GetUnusedSpace() const;
  virtual u32 GetStatus();
  virtual void SetStatus(u32 status);
  virtual void SetReadOnly();
  virtual bool IsLastFileInstance() const;
  virtual void SetExcelBugModifiedTime(i64 value, u32 clientIP);
  virtual i64 GetExcelBugModifiedTime() const;
  virtual int OpenExistingFile(FileRequest* req, CompressFile* file, const Handle128& handle,
                               i64 size);
  virtual int WriteHeader(FileRequest* req, const FileHeaderStruct* header);
  virtual bool ReadOnlyOpen() const;
  virtual u8 CloseFileWithoutSegment() const;
  virtual void CloseFileWithoutSegment(u8 value);
  virtual int LockFile(FileRequest* req);
  virtual int UnlockFile(FileRequest* req);
  virtual int GrantOpen(const FileRequest* req, u64 id);
  virtual int GrantRead(FileRequest* req, u64 id);
  virtual int GrantWrite(FileRequest* req, u64 id);
  virtual void RemoveShare(const FileRequest* req, u64 id);
  virtual void SetWriteError(int value);
  virtual int IsWriteError() const;
  virtual u32 GetDVInPlaceCompressionProgress() const;

  // --- Non-virtual operations ---
  // First step of an open: keeps the name and the request (one reference),
  // starts the client open.
  // Returns the client endpoint's answer, or 1 when the open failed at once
  // (closed connection, LimitExceeded, a client open that was not started)
  // through HandleOpenFileDone(req, 0, 0, 0).
  int OpenFile(FileRequest* req);
  // Reads the 512-byte header into m_pHeader (zero-filled when allocated);
  // completes in HandleReadFileDone, at once as failed when it cannot be issued.
  int ReadHeader(FileRequest* req);
  // Reads the header and the first block of a small container in one read; the
  // caller has set the request's state to CFS_ReadHeaderData1IO.
  int ReadHeaderDataOneIO(FileRequest* req);
  // Frees the header buffer (when there is one).
  void ReleaseFileHeader();
  // Keeps a UTF-16 copy of the share name (nothing for a null or empty name).
  // The instance's file name as ASCII text for log and trace lines; empty for
  // no instance or no name.
  static std::string NameForLog(const FInstance* finst);
  void SetShareName(const u8* name, u16 len);
  void SetFileInstanceFileSize(i64 size);
  void SetFileHandle(const Handle128& handle);

  // One more engine-initiated I/O on the instance (traced when `trace` is set).
  void StartInternalIO(bool trace) {
    if (trace)
      TRQ_MSG(LOGFS, 100, "finst=%p InternalIO=%d\n", static_cast<void*>(this), InternalIO);
    ++InternalIO;
  }
  // The instance's handle; writes a trace record with its two halves.
  const Handle128& FileHandle() const {
    TRQ_MSG(LOGCIFS, 100, "Fid=0x%llx-0x%llx\n",
            static_cast<unsigned long long>(m_FileHandle.First),
            static_cast<unsigned long long>(m_FileHandle.Second));
    return m_FileHandle;
  }

  // --- Fields, in order ---
  // Size of the file on the storage side as the open reported it.
  i64 FileSize = 0;
  // Engine-initiated I/O steps under way on this instance.
  i32 InternalIO = 0;
  // The server endpoint has let go of the instance.
  bool Deleted = false;
  // The 512-byte header buffer (owned).
  u8* m_pHeader = nullptr;
  Handle128 m_FileHandle;
  // Copy of the opening request's name and two zero bytes (owned).
  u8* m_pFileName = nullptr;
  u16 m_FileNameLen = 0;
  bool m_FileNameIsUnicode = false;
  // Share name in UTF-16 with a zero unit appended (owned).
  u8* m_pShareName = nullptr;
  u16 m_ShareNameLen = 0;
  // The opening request and a close waiting for I/O; one reference each.
  FileRequest* OpenRequest = nullptr;
  FileRequest* ClosePendingRequest = nullptr;
  // A close of the instance has started.
  bool m_CloseFileInProcess = false;
  // Set by OpenFile, cleared by the server endpoint's open reply.
  bool m_OpenInProcess = false;
  FI_Type_ FIType = FI_Type_Compressed;
  // The attached compressed file (borrowed, shared).
  CompressFile* m_pFile = nullptr;
};
