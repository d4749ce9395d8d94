#include "SysUtils/Win32File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read-write for the owner, read-write-execute for the group, read for others.
constexpr mode_t kNewFileMode = 0674;

// Joins the two halves of a Win32 distance into one signed 64-bit value.
i64 JoinDistance(LONG low, LONG high) {
  u64 joined = (static_cast<u64>(static_cast<u32>(high)) << 32) | static_cast<u32>(low);
  return static_cast<i64>(joined);
}

// lseek64 restricted to the three Win32 move methods; SEEK_DATA and SEEK_HOLE
// share the whence space and must not be reachable through a move method.
off64_t Seek(HANDLE handle, i64 distance, DWORD method) {
  if (method > FILE_END) {
    errno = EINVAL;
    return -1;
  }
  return lseek64(handle, distance, static_cast<int>(method));
}

}  // namespace

namespace SysWin32 {

HANDLE CreateFile(LPCSTR path, DWORD access, DWORD /*share*/, LPSECURITY_ATTRIBUTES /*security*/,
                  DWORD disposition, DWORD /*flags*/, HANDLE /*templateFile*/) {
  if (!path) {
    errno = EFAULT;
    return INVALID_HANDLE_VALUE;
  }
  int flags;
  if (disposition == OPEN_EXISTING) {
    struct stat64 st;
    if (stat64(path, &st) != 0) return INVALID_HANDLE_VALUE;
    // No O_CREAT: a file removed after the check must not come back empty.
    flags = 0;
  } else if (disposition == OPEN_ALWAYS) {
    flags = O_CREAT;
  } else {
    flags = O_CREAT | O_TRUNC;
  }
  if (access == GENERIC_READ)
    flags |= O_RDONLY;
  else if (access == GENERIC_WRITE)
    flags |= O_WRONLY;
  else
    flags |= O_RDWR;
  flags |= O_LARGEFILE;
  int fd;
  do {
    fd = open(path, flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD countRead,
              LPOVERLAPPED overlapped) {
  if (overlapped) {
    errno = EINVAL;
    return 0;
  }
  ssize_t got;
  do {
    got = read(handle, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (countRead) *countRead = 0;
    return 0;
  }
  if (countRead) *countRead = static_cast<DWORD>(got);
  return 1;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD countWritten,
               LPOVERLAPPED overlapped) {
  if (overlapped) {
    errno = EINVAL;
    return 0;
  }
  ssize_t put;
  do {
    put = write(handle, data, size);
  } while (put < 0 && errno == EINTR);
  if (put < 0) {
    if (countWritten) *countWritten = 0;
    return 0;
  }
  if (countWritten) *countWritten = static_cast<DWORD>(put);
  return 1;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  i64 distance = distanceHigh ? JoinDistance(distanceLow, *distanceHigh)
                              : static_cast<i64>(static_cast<u32>(distanceLow));
  off64_t pos = Seek(handle, distance, method);
  if (pos < 0) return INVALID_SET_FILE_POINTER;
  u64 newPos = static_cast<u64>(pos);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<u32>(newPos >> 32));
  return static_cast<DWORD>(newPos & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE handle, i64 distance, i64* newPosition, DWORD method) {
  off64_t pos = Seek(handle, distance, method);
  if (pos < 0) return 0;
  if (newPosition) *newPosition = pos;
  return 1;
}

BOOL SetEndOfFile(HANDLE handle) {
  off64_t pos = lseek64(handle, 0, SEEK_CUR);
  if (pos < 0) return 0;
  return ftruncate64(handle, pos) == 0 ? 1 : 0;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  struct stat64 st;
  if (fstat64(handle, &st) != 0) return 0;
  u64 size = static_cast<u64>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileInformationByHandle(HANDLE handle, _BY_HANDLE_FILE_INFORMATION* info) {
  struct stat64 st;
  if (fstat64(handle, &st) != 0) return 0;
  if (!info) {
    errno = EFAULT;
    return 0;
  }
  u64 size = static_cast<u64>(st.st_size);
  info->dwFileAttributes = static_cast<DWORD>(st.st_mode & 0777);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  // Not repeated on EINTR: Linux has released the descriptor by then.
  return close(handle) == 0 ? 1 : 0;
}

BOOL DeleteFile(LPCSTR path) {
  if (!path) {
    errno = EFAULT;
    return 0;
  }
  std::printf("try to purge %s   .....deleted\n", path);
  if (unlink(path) != 0) return 0;
  std::printf(".....deleted\n");
  return 1;
}

void* FindFirstFile(LPCSTR path, _WIN32_FIND_DATAW* /*data*/) {
  if (!path) {
    errno = EFAULT;
    return nullptr;
  }
  return opendir(path);
}

BOOL FindNextFile(void* handle, _WIN32_FIND_DATAW* data) {
  if (!handle) {
    errno = EINVAL;
    return 0;
  }
  struct dirent* entry = readdir(static_cast<DIR*>(handle));
  if (!entry) return 0;
  if (data) {
    // The name goes in as 8-bit text; the field holds 2 * MAX_PATH bytes, more
    // than any directory entry's name with its terminator.
    static_assert(sizeof(data->cFileName) > sizeof(entry->d_name));
    char* name = reinterpret_cast<char*>(data->cFileName);
    std::snprintf(name, sizeof(data->cFileName), "%s", entry->d_name);
  }
  return 1;
}

BOOL FindClose(void* handle) {
  if (handle) closedir(static_cast<DIR*>(handle));
  return 1;
}

BOOL IsFileExist(LPCSTR path) {
  if (!path) return 0;
  struct stat64 st;
  return stat64(path, &st) == 0 ? 1 : 0;
}

DWORD GetLastError() { return static_cast<DWORD>(errno); }

}  // namespace SysWin32
