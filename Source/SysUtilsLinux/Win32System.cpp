// The Win32-style calls of the Linux build that are not file calls: the tick
// count, the error texts, the privileges (none to raise) and the C runtime's
// case-insensitive helpers that only Windows has.
#include <cctype>
#include <cstdio>
#include <cstring>

#include <strings.h>
#include <sys/time.h>

#include "SysUtils/Win32File.h"

namespace SysWin32 {

DWORD GetTickCount() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  u64 ms = static_cast<u64>(tv.tv_sec) * 1000 + static_cast<u64>(tv.tv_usec) / 1000;
  return static_cast<DWORD>(ms & 0xFFFFFFFFu);
}

DWORD FormatMessage(DWORD /*flags*/, LPCVOID /*source*/, DWORD errorNumber, DWORD /*language*/,
                    LPSTR buffer, DWORD size, void* /*arguments*/) {
  if (buffer && size > 0) {
    char text[256];
    const char* message = strerror_r(static_cast<int>(errorNumber), text, sizeof text);
    std::snprintf(buffer, size, "%s", message);
  }
  return 1;
}

int upgradePrivileges() { return 1; }

}  // namespace SysWin32

int _memicmp(const void* a, const void* b, size_t length) {
  return strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), length);
}

char* _strupr(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}
