// The fixed-result stand-ins of the Win32-style layer, the same on every
// platform: Win32 and appliance routines the engine has no use for, and the
// console helpers.
#include <cstdio>

#include "SysUtils/Win32File.h"

namespace SysWin32 {

int getch() { return 0; }

int kbhit() {
  std::fflush(stdout);
  return 0;
}

BOOL InternetTimeToSystemTime(LPCSTR, SYSTEMTIME*, DWORD) { return 0; }
BOOL InternetTimeToSystemTimeW(const WCHAR*, SYSTEMTIME*, DWORD) { return 1; }
BOOL SystemTimeToFileTime(const SYSTEMTIME*, FILETIME*) { return 1; }
BOOL GetSystemTime(SYSTEMTIME*) { return 1; }
int WideCharToMultiByte(UINT, DWORD, const WCHAR*, int, LPSTR, int, LPCSTR, LPBOOL) { return 0; }
BOOL LockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) { return 1; }
BOOL UnlockFile(HANDLE, DWORD, DWORD, DWORD, DWORD) { return 1; }
void* LocalFree(void*) { return nullptr; }
int CompareNFSFileHandle(::FileRequest*, ::FileRequest*) { return 0; }
int GetCIFSConnectionCount() { return 0; }
int GetCIFSRequestCount() { return 0; }

void GetVobriskSN(char* buffer, int size) {
  if (buffer && size != 0) buffer[0] = '\0';
}

}  // namespace SysWin32
