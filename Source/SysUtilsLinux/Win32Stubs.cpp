// The Win32-style calls of the Linux build that are not file calls, and the
// fixed-result stand-ins for Win32 and appliance routines the Linux build has no
// use for.
#include <cctype>
#include <cstdio>
#include <cstring>

#include <strings.h>
#include <sys/time.h>

#include "SysUtils/Win32File.h"

namespace SysWin32 {

// Counts from the Unix epoch, not from system start, and keeps the low 32 bits. The value wraps
// about every 49.7 days, so compare two readings by unsigned subtraction.
DWORD GetTickCount() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  u64 ms = static_cast<u64>(tv.tv_sec) * 1000 + static_cast<u64>(tv.tv_usec) / 1000;
  return static_cast<DWORD>(ms & 0xFFFFFFFFu);
}

// Returns 1 even without a buffer, where Win32 returns the text's length. A text longer than the
// buffer is cut.
DWORD FormatMessage(DWORD /*flags*/, LPCVOID /*source*/, DWORD errorNumber, DWORD /*language*/,
                    LPSTR buffer, DWORD size, void* /*arguments*/) {
  if (buffer && size > 0) {
    char text[256];
    // This strerror_r returns the text, which need not lie in the local array, so the returned
    // pointer is the one to print.
    const char* message = strerror_r(static_cast<int>(errorNumber), text, sizeof text);
    std::snprintf(buffer, size, "%s", message);
  }
  return 1;
}

int getch() { return 0; }

// Flushes pending output, so that text without a newline shows while a caller polls.
int kbhit() {
  std::fflush(stdout);
  return 0;
}

BOOL InternetTimeToSystemTime(LPCSTR, SYSTEMTIME*, DWORD) { return 0; }
// A result of 1 here and in the next two does not mean that a time was stored: the output is
// untouched.
BOOL InternetTimeToSystemTimeW(const WCHAR*, SYSTEMTIME*, DWORD) { return 1; }
BOOL SystemTimeToFileTime(const SYSTEMTIME*, FILETIME*) { return 1; }
BOOL GetSystemTime(SYSTEMTIME*) { return 1; }
int WideCharToMultiByte(UINT, DWORD, const WCHAR*, int, LPSTR, int, LPCSTR, LPBOOL) { return 0; }
// Reports success without taking a lock, so it excludes nobody.
BOOL LockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) { return 1; }
BOOL UnlockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) { return 1; }
void* LocalFree(void*) { return nullptr; }
int upgradePrivileges() { return 1; }
int CompareNFSFileHandle(::FileRequest*, ::FileRequest*) { return 0; }
int GetCIFSConnectionCount() { return 0; }
int GetCIFSRequestCount() { return 0; }

void GetVobriskSN(char* buffer, int size) {
  if (buffer && size != 0) buffer[0] = '\0';
}

}  // namespace SysWin32

int _memicmp(const void* a, const void* b, size_t length) {
  return strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
}

char* _strupr(char* text) {
  if (!text) return text;
  // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}
