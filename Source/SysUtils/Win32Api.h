// Win32Api: the Win32-style file and system calls, as free functions with the
// Win32 names and argument lists in the namespace SysWin32 (engine code includes
// SysUtils/Win32File.h, which brings them into the global namespace).
//
// Linux: over POSIX descriptors opened for large-file (64-bit) access. A failed
// call reports failure only through its result and errno; GetLastError() returns
// errno unchanged, so callers see POSIX error numbers (2 for a missing file).
// Windows: over the system's calls on the C runtime descriptor of a Win32 handle,
// paths converted from UTF-8 to UTF-16; GetLastError() answers Win32 codes (2 for
// a missing file, 112 for a full disk). The creation dispositions keep this
// layer's meaning on both.
//
// The calls keep no state. Nothing here logs. Paths and
// buffers are only used during the call. A handle returned by CreateFile stays
// valid until CloseHandle; a directory handle from FindFirstFile until FindClose.
//
// ReadFile and WriteFile repeat a call that a signal interrupted (EINTR), so an
// interrupt is never reported as a failure. A short count is not an error: 0 at
// the end of a file, and a partial write is reported through the count with
// result 1 (the caller writes the rest).
#pragma once

#include <cstddef>

#include "SysUtils/Win32Types.h"

class FileRequest;

namespace SysWin32 {

// ---- File calls ----

// Opens path. disposition OPEN_EXISTING (63): the file must exist and is neither
// created nor emptied (-1 with errno from stat when it is missing); OPEN_ALWAYS
// (64): opened, created when missing; any other value: created or emptied. access
// exactly GENERIC_READ opens read-only, exactly GENERIC_WRITE write-only, any
// other value read-write. New files get mode 0674 less the umask. share,
// security, flags and templateFile are accepted and ignored. Returns the
// descriptor or INVALID_HANDLE_VALUE.
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                  DWORD disposition, DWORD flags, HANDLE templateFile);

// One read of at most size bytes. With a non-null overlapped argument returns 0
// at once (errno EINVAL). On failure returns 0 and stores 0 in *countRead; else
// stores the count (when countRead is given) and returns 1.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD countRead, LPOVERLAPPED overlapped);

// As ReadFile, with one write of at most size bytes.
BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD countWritten,
               LPOVERLAPPED overlapped);

// Moves the position by the 64-bit distance *distanceHigh:distanceLow (without
// distanceHigh by distanceLow taken unsigned) from the start, the current
// position or the end (method 0, 1, 2). On success stores the new position's
// high 32 bits in *distanceHigh and returns its low 32 bits; on failure returns
// INVALID_SET_FILE_POINTER and leaves *distanceHigh unchanged. A method other
// than 0, 1 or 2 fails with EINVAL.
DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method);

// Moves the position by distance; stores the new position in *newPosition when
// given. 1 on success, 0 on failure.
BOOL SetFilePointerEx(HANDLE handle, i64 distance, i64* newPosition, DWORD method);

// Sets the file's length to the current position (cutting or extending it).
BOOL SetEndOfFile(HANDLE handle);

// Returns the low 32 bits of the file size and stores the high 32 bits in
// *sizeHigh when given; on failure returns 0 and stores nothing.
DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh);

// Sets dwFileAttributes to the permission bits (mode & 0777) and the two size
// fields; other fields are left untouched. 1 on success, 0 on failure.
BOOL GetFileInformationByHandle(HANDLE handle, _BY_HANDLE_FILE_INFORMATION* info);

// Closes the descriptor. 1 on success, 0 on failure.
BOOL CloseHandle(HANDLE handle);

// Prints "try to purge <path>   .....deleted" on standard output, removes the
// file, and on success prints ".....deleted" again and returns 1; else 0.
BOOL DeleteFile(LPCSTR path);

// Opens the directory path; returns its stream as the handle, or null. The record
// is not filled.
void* FindFirstFile(LPCSTR path, _WIN32_FIND_DATAW* data);

// Reads the next entry of the directory and copies its name as 8-bit text into
// data->cFileName. 1 when an entry was read, 0 at the end (or for a null handle).
BOOL FindNextFile(void* handle, _WIN32_FIND_DATAW* data);

// Closes the directory stream (a null handle is ignored); returns 1.
BOOL FindClose(void* handle);

// 1 when the path exists (any kind of file), else 0.
BOOL IsFileExist(LPCSTR path);

// ---- Other calls ----

// The calling thread's last error number (errno).
DWORD GetLastError();

// Milliseconds since the epoch, cut to 32 bits.
DWORD GetTickCount();

// Writes the system's text for errorNumber into buffer (at most size bytes with
// its terminator) when both are given; returns 1. The other arguments are ignored.
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD errorNumber, DWORD language, LPSTR buffer,
                    DWORD size, void* arguments);

// 0 without reading.
int getch();

// Flushes standard output and returns 0.
int kbhit();

// ---- Stubs with a fixed result; they write nothing through their pointers ----

BOOL InternetTimeToSystemTime(LPCSTR text, SYSTEMTIME* time, DWORD reserved);         // 0
BOOL InternetTimeToSystemTimeW(const WCHAR* text, SYSTEMTIME* time, DWORD reserved);  // 1
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);                // 1
BOOL GetSystemTime(SYSTEMTIME* time);                                                 // 1
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, LPSTR multi,
                        int multiSize, LPCSTR defaultChar,
                        LPBOOL usedDefault);  // 0
// No lock is taken; both return 1.
BOOL LockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow,
                DWORD lengthHigh);
void* LocalFree(void* memory);  // null; nothing is freed
int upgradePrivileges();        // 1: the Linux build raises no privileges
int CompareNFSFileHandle(::FileRequest* a, ::FileRequest* b);  // 0
int GetCIFSConnectionCount();                                  // 0
int GetCIFSRequestCount();                                     // 0

// The unit's serial number: the Linux build has none, so it writes an empty text
// (one zero byte) when buffer is given and size is not 0.
void GetVobriskSN(char* buffer, int size);

}  // namespace SysWin32
