// Win32Types: the Win32 type names, constants and records that the engine code is
// written against, with this layer's own values, in the namespace SysWin32 so that
// the Windows body can include the system's own declarations beside them (engine
// code sees them through SysUtils/Win32File.h).
//
// A file handle is the layer's own, a signed 32-bit descriptor (POSIX on Linux,
// the C runtime's over a Win32 handle on Windows); INVALID_HANDLE_VALUE (-1) is
// what a failed CreateFile returns. Boolean results are 32-bit: 1 for
// success, 0 for failure. The creation dispositions differ from Windows: 63 opens
// an existing file, 64 opens or creates, every other value creates or empties.
// Move methods are 0, 1, 2 (the POSIX whence values and the Win32 methods alike). The records are in-memory Win32
// layouts (not on-disk); the file calls fill only the fields they document.
#pragma once

#include "SysUtils/SysTypes.h"

namespace SysWin32 {

using BOOL = i32;
using DWORD = u32;
using LONG = i32;
using UINT = u32;
using WORD = u16;
using WCHAR = char16_t;
using HANDLE = int;
using PLONG = LONG*;
using LPDWORD = DWORD*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBOOL = BOOL*;
using LPSECURITY_ATTRIBUTES = void*;
using LPOVERLAPPED = void*;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

// Share modes (accepted and ignored by CreateFile).
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;

// Creation dispositions of this layer. Any value other than OPEN_EXISTING and
// OPEN_ALWAYS creates the file or empties an existing one.
inline constexpr DWORD OPEN_EXISTING = 63;
inline constexpr DWORD OPEN_ALWAYS = 64;
inline constexpr DWORD CREATE_ALWAYS = 2;

// Move methods (POSIX whence values).
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr int MAX_PATH = 260;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using BY_HANDLE_FILE_INFORMATION = _BY_HANDLE_FILE_INFORMATION;
static_assert(sizeof(_BY_HANDLE_FILE_INFORMATION) == 52);

struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using WIN32_FIND_DATAW = _WIN32_FIND_DATAW;
static_assert(sizeof(_WIN32_FIND_DATAW) == 592);

}  // namespace SysWin32
