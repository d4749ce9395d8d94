// The Win32-style file calls of the Windows build, over the system's own calls.
// The layer's handle is the C runtime's descriptor of the Win32 handle, so that
// it keeps the layer's type (a signed 32-bit value, -1 invalid) on both builds.
#include "SysUtils/Win32Api.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "SysUtilsWin/WideText.h"

// The system's macros that would rename the layer's own functions.
#undef CreateFile
#undef DeleteFile
#undef FindFirstFile
#undef FindNextFile

namespace {

// Spelt here, outside the layer's namespace, where the macro's HANDLE is the
// system's.
const ::HANDLE kNoSystemHandle = INVALID_HANDLE_VALUE;

// The layer's creation dispositions (its own values, not Win32's).
constexpr SysWin32::DWORD kLayerOpenExisting = 63;
constexpr SysWin32::DWORD kLayerOpenAlways = 64;

::HANDLE SystemHandle(SysWin32::HANDLE handle) {
  return reinterpret_cast<::HANDLE>(_get_osfhandle(handle));
}

::DWORD SystemDisposition(SysWin32::DWORD disposition) {
  if (disposition == kLayerOpenExisting) return OPEN_EXISTING;
  if (disposition == kLayerOpenAlways) return OPEN_ALWAYS;
  return CREATE_ALWAYS;
}

// Exactly read, exactly write, or both (any other value), as on Linux.
::DWORD SystemAccess(SysWin32::DWORD access) {
  if (access == 0x80000000u || access == 0x40000000u) return access;
  return GENERIC_READ | GENERIC_WRITE;
}

// Moves by a 64-bit distance with one of the three methods; -1 on failure.
i64 Seek(SysWin32::HANDLE handle, i64 distance, SysWin32::DWORD method) {
  if (method > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(SystemHandle(handle), move, &now, method)) return -1;
  return now.QuadPart;
}

// Directory listing: the system's search handle and its first entry, which
// FindNextFile hands out before it asks for more.
struct Listing {
  ::HANDLE search;
  WIN32_FIND_DATAW entry;
  bool pending;
};

}  // namespace

namespace SysWin32 {

// The caller's share mode is not applied, as on Linux: the engine's files are
// shared for everything.
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                  HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::wstring wide = WidenUtf8(path);
  const ::DWORD systemAccess = SystemAccess(access);
  ::HANDLE file = CreateFileW(wide.c_str(), systemAccess,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              SystemDisposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == kNoSystemHandle) return -1;
  const int mode = systemAccess == GENERIC_READ ? _O_RDONLY : 0;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), mode | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return -1;
  }
  return fd;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD countRead,
              LPOVERLAPPED overlapped) {
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ::DWORD got = 0;
  const bool read = ::ReadFile(SystemHandle(handle), buffer, size, &got, nullptr) != 0;
  if (countRead) *countRead = read ? static_cast<DWORD>(got) : 0;
  // A pipe whose writer has gone ends like a file.
  return read || ::GetLastError() == ERROR_BROKEN_PIPE ? 1 : 0;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD countWritten,
               LPOVERLAPPED overlapped) {
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ::DWORD put = 0;
  if (!::WriteFile(SystemHandle(handle), data, size, &put, nullptr)) {
    if (countWritten) *countWritten = 0;
    return 0;
  }
  if (countWritten) *countWritten = static_cast<DWORD>(put);
  return 1;
}

// Without distanceHigh the low word is taken unsigned, as the layer defines it.
DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
  const i64 distance =
      distanceHigh ? static_cast<i64>((static_cast<u64>(static_cast<u32>(*distanceHigh)) << 32) |
                                      static_cast<u32>(distanceLow))
                   : static_cast<i64>(static_cast<u32>(distanceLow));
  const i64 pos = Seek(handle, distance, method);
  if (pos < 0) return 0xFFFFFFFFu;
  const u64 newPos = static_cast<u64>(pos);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<u32>(newPos >> 32));
  return static_cast<DWORD>(newPos & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE handle, i64 distance, i64* newPosition, DWORD method) {
  const i64 pos = Seek(handle, distance, method);
  if (pos < 0) return 0;
  if (newPosition) *newPosition = pos;
  return 1;
}

BOOL SetEndOfFile(HANDLE handle) { return ::SetEndOfFile(SystemHandle(handle)) ? 1 : 0; }

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(SystemHandle(handle), &size)) return 0;
  const u64 bytes = static_cast<u64>(size.QuadPart);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(bytes >> 32);
  return static_cast<DWORD>(bytes & 0xFFFFFFFFu);
}

// Fills the attributes (the system's) and the two size fields only.
BOOL GetFileInformationByHandle(HANDLE handle, _BY_HANDLE_FILE_INFORMATION* info) {
  ::BY_HANDLE_FILE_INFORMATION system;
  if (!::GetFileInformationByHandle(SystemHandle(handle), &system)) return 0;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  info->dwFileAttributes = system.dwFileAttributes;
  info->nFileSizeHigh = system.nFileSizeHigh;
  info->nFileSizeLow = system.nFileSizeLow;
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (_get_osfhandle(handle) == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return _close(handle) == 0 ? 1 : 0;
}

BOOL DeleteFile(LPCSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::printf("try to purge %s   .....deleted\n", path);
  if (!DeleteFileW(WidenUtf8(path).c_str())) return 0;
  std::printf(".....deleted\n");
  return 1;
}

// Opens the directory path for listing; the record is not filled.
void* FindFirstFile(LPCSTR path, _WIN32_FIND_DATAW*) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring pattern = WidenUtf8(path) + L"\\*";
  auto* listing = new Listing{};
  listing->search = FindFirstFileW(pattern.c_str(), &listing->entry);
  if (listing->search == kNoSystemHandle) {
    delete listing;
    return nullptr;
  }
  listing->pending = true;
  return listing;
}

// Copies the entry's name as 8-bit (UTF-8) text into data->cFileName.
BOOL FindNextFile(void* handle, _WIN32_FIND_DATAW* data) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto* listing = static_cast<Listing*>(handle);
  if (!listing->pending && !FindNextFileW(listing->search, &listing->entry)) return 0;
  listing->pending = false;
  if (data) {
    char* name = reinterpret_cast<char*>(data->cFileName);
    const int size = static_cast<int>(sizeof(data->cFileName));
    if (::WideCharToMultiByte(CP_UTF8, 0, listing->entry.cFileName, -1, name, size, nullptr,
                              nullptr) == 0)
      name[0] = '\0';
  }
  return 1;
}

BOOL FindClose(void* handle) {
  if (!handle) return 1;
  auto* listing = static_cast<Listing*>(handle);
  ::FindClose(listing->search);
  delete listing;
  return 1;
}

BOOL IsFileExist(LPCSTR path) {
  if (!path) return 0;
  return GetFileAttributesW(WidenUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

DWORD GetLastError() { return static_cast<DWORD>(::GetLastError()); }

}  // namespace SysWin32
