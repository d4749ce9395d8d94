// The Win32-style calls of the Windows build that are not file calls: the tick
// count, the error texts and the privileges. _memicmp and _strupr are the C
// runtime's own.
#include "SysUtils/Win32Api.h"

#include <cstdio>

#include <windows.h>

#undef FormatMessage

namespace SysWin32 {

// Milliseconds since the epoch, cut to 32 bits, as the layer defines it.
DWORD GetTickCount() {
  ::FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const u64 ticks = (static_cast<u64>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // File times count 100 ns from 1601; the epoch lies 11644473600 s later.
  const u64 ms = ticks / 10000 - 11644473600000ull;
  return static_cast<DWORD>(ms & 0xFFFFFFFFu);
}

// The system's text for a Win32 code, without its final line break.
DWORD FormatMessage(DWORD, LPCVOID, DWORD errorNumber, DWORD, LPSTR buffer, DWORD size, void*) {
  if (buffer && size > 0) {
    buffer[0] = '\0';
    ::DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, errorNumber, 0, buffer, size, nullptr);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
      buffer[--length] = '\0';
  }
  return 1;
}

// Raising the process's privileges belongs to the Windows engine program
// (Kestrune/Win/Privileges, with its log messages), which calls its own; this
// layer keeps no raise of its own, so a caller here is refused loudly.
int upgradePrivileges() {
  std::printf("Error: upgradePrivileges() is not available in this build.\n");
  return 0;
}

}  // namespace SysWin32
