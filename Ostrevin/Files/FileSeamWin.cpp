// The Windows bodies of the seam's file operations: the paths are the
// file-name conversion's bytes, handed to the system's wide calls.
#include "Ostrevin/Files/FileSeam.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

std::wstring wide(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size()).ToStdWstring();
}

}  // namespace

// What the system's calls answer for the failures a gate names.
int FileSeam::systemErrorOf(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_IO_DEVICE;
    case EMLINK:
      return ERROR_TOO_MANY_LINKS;
    case EOPNOTSUPP:
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void FileSeam::leaveError(int error) {
  errno = error;
  SetLastError(static_cast<DWORD>(systemErrorOf(error)));
}

// Replaces an existing `to`, as the seam's rename does on every system.
int FileSeam::rename(const std::string& from, const std::string& to) {
  if (refuse(kRename, from, to) != 0) return -1;
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const DWORD error = GetLastError();
  errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
  return -1;
}

// A read-only file's name cannot be removed while the flag is set, and the
// flag belongs to the file, not to the name: a second name's removal clears
// it through a handle, marks the name for deletion and gives the flag back
// before the handle closes, so another name of the file (a parked original's
// own) keeps it. A name nothing else holds is simply gone.
int FileSeam::remove(const std::string& path) {
  if (refuse(kRemove, path) != 0) return -1;
  const std::wstring name = wide(path);
  if (_wremove(name.c_str()) == 0) return 0;
  const int error = errno;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = error;
    return -1;
  }
  const HANDLE file =
      CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = error;
    return -1;
  }
  FILE_BASIC_INFO basic{};
  bool removed = false;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    const DWORD kept = basic.FileAttributes;
    basic.FileAttributes = kept & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                           sizeof disposition) != 0;
      basic.FileAttributes = kept;
      SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
  }
  CloseHandle(file);
  if (removed) return 0;
  errno = error;
  return -1;
}

// A second name for the file; an existing `to` is never replaced.
int FileSeam::link(const std::string& from, const std::string& to) {
  if (refuse(kLink, from, to) != 0) return -1;
  if (CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS       ? EEXIST
          : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND  ? ENOENT
          : error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? EOPNOTSUPP
                                                                            : EACCES;
  return -1;
}

// The system flushes only through a handle that may write; the open shares
// everything, so it meets no other open of the file.
int FileSeam::flush(const std::string& path) {
  if (refuse(kFlush, path) != 0) return -1;
  const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  const bool flushed = FlushFileBuffers(file) != 0;
  const bool closed = CloseHandle(file) != 0;
  if (flushed && closed) return 0;
  errno = EIO;
  return -1;
}

int FileSeam::flushOpen(int descriptor, const std::string& path) {
  if (refuse(kFlush, path) != 0) return -1;
  if (_commit(descriptor) == 0) return 0;
  errno = EIO;
  return -1;
}
