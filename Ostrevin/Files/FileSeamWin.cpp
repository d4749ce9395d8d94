// The Windows bodies of the seam's file operations: the paths are the
// file-name conversion's bytes, handed to the system's wide calls.
#include "Ostrevin/Files/FileSeam.h"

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

int FileSeam::remove(const std::string& path) {
  if (refuse(kRemove, path) != 0) return -1;
  return _wremove(wide(path).c_str());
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
