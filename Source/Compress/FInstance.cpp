/*
 * Supplies base bodies for instance operations that a derived class has to replace. A call that
 * lands here prints a banner with the operation's name on standard output and ends the process, so
 * none of these bodies returns to its caller. The process exits with status 0, so the banner, not
 * the status, shows what happened.
 */
#include "FInstance.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The base answer of an operation that the derived class must override.
[[noreturn]] void Banner(const char* name) {
  // The name is the one clue to the missing override; std::exit flushes standard output, so the
  // text is not lost in the buffer.
  std::printf("\n ************ %s ************ \n", name);
  std::exit(0);
}

}  // namespace

// Banner is [[noreturn]], which is why these bodies need no return statement even where a value is
// due. An override has to match in parameters and const to replace one.
u32 FInstance::GetFileSize(FileRequest*) const { Banner("GetFileSize"); }
// Prints the same name as the overload above, so the banner does not tell which of the two was
// called.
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
// Shares its banner with the overload that takes a time.
void FInstance::SetStorageModifiedTime() { Banner("SetStorageModifiedTime"); }
u64 FInstance::GetPendingBuffersSize() const { Banner("GetPendingBuffersSize"); }
double FInstance::GetCompressionRatio() const { Banner("GetCompressionRatio"); }
i64 FInstance::GetUsedFileSize() const { Banner("GetUsedFileSize"); }
u32 FInstance::GetUsedBlocksCount() const { Banner("GetUsedBlocksCount"); }
u32 FInstance::GetFreeBlocksCount() const { Banner("GetFreeBlocksCount"); }
u32 FInstance::GetPartBlocksCount() const { Banner("GetPartBlocksCount"); }
u64 FInstance::GetUnusedSpace() const { Banner("GetUnusedSpace"); }
// Not const, unlike the getters around it; a const version in a derived class would be a different
// function and leave this one in place.
u32 FInstance::GetStatus() { Banner("GetStatus"); }
void FInstance::SetStatus(u32) { Banner("SetStatus"); }
void FInstance::SetReadOnly() { Banner("SetReadOnly"); }
bool FInstance::IsLastFileInstance() const { Banner("IsLastFileInstance"); }
void FInstance::SetExcelBugModifiedTime(i64, u32) { Banner("SetExcelBugModifiedTime"); }
i64 FInstance::GetExcelBugModifiedTime() const { Banner("GetExcelBugModifiedTime"); }
int FInstance::OpenExistingFile(FileRequest*, CompressFile*, const Handle128&, i64) { Banner("OpenExistingFile"); }
int FInstance::WriteHeader(FileRequest*, const FileHeaderStruct*) { Banner("WriteHeader"); }
// CompressFile counts writers by this answer when an instance is attached and detached, so an
// override has to give the same answer both times.
bool FInstance::ReadOnlyOpen() const { Banner("ReadOnlyOpen"); }
u8 FInstance::CloseFileWithoutSegment() const { Banner("CloseFileWithoutSegment"); }
void FInstance::CloseFileWithoutSegment(u8) { Banner("CloseFileWithoutSegment"); }
int FInstance::LockFile(FileRequest*) { Banner("LockFile"); }
int FInstance::UnlockFile(FileRequest*) { Banner("UnlockFile"); }
int FInstance::GrantOpen(const FileRequest*, u64) { Banner("GrantOpen"); }
int FInstance::GrantRead(FileRequest*, u64) { Banner("GrantRead"); }
int FInstance::GrantWrite(FileRequest*, u64) { Banner("GrantWrite"); }
void FInstance::RemoveShare(const FileRequest*, u64) { Banner("RemoveShare"); }
void FInstance::SetWriteError(int) { Banner("SetWriteError"); }
// CompressFile refuses writes when this is exactly 1, and runs the segment's close only when it is
// 0.
int FInstance::IsWriteError() const { Banner("IsWriteError"); }
u32 FInstance::GetDVInPlaceCompressionProgress() const { Banner("GetDVInPlaceCompressionProgress"); }
