/*
 * Builds the table of system calls in SystemCalls and keeps one process-wide copy, which
 * securityCalls hands out by reference, so an entry assigned through it is what the next caller
 * reads. Small wrappers adapt calls that have no matching signature of their own.
 * securityCallsReset rebuilds the whole table, undoing any number of replacements at once.
 */
#include "Ostrevin/Win/SecurityCalls.h"

#define SECURITY_WIN32
#include <secext.h>

#include <direct.h>

#include <cstdio>

namespace {

int SystemRemove(const wchar_t* path) { return ::_wremove(path); }
int SystemMkdir(const wchar_t* path) { return ::_wmkdir(path); }
BOOL SystemPrincipalName(LPWSTR buffer, PULONG size) {
  return ::GetUserNameExW(NameUserPrincipal, buffer, size) != 0;
}
BOOL SystemElevationType(HANDLE token, DWORD* type) {
  DWORD length = 0;
  return ::GetTokenInformation(token, TokenElevationType, type, sizeof *type, &length);
}

SecurityCalls SystemCalls() {
  // The initialisers are positional and must follow the struct's field order; two swapped
  // functions of the same type would still compile.
  return SecurityCalls{::SetFileSecurityW,      ::GetSecurityInfo,
                       ::SetNamedSecurityInfoW, ::MoveFileW,
                       ::DeleteFileW,           SystemRemove,
                       ::EncryptFileW,          ::GetFileAttributesW,
                       ::CreateDirectoryW,      SystemMkdir,
                       ::GetVolumeInformationW, SystemPrincipalName,
                       ::LookupAccountNameW,    ::OpenSCManagerW,
                       ::OpenServiceW,          ::QueryServiceConfigW,
                       ::CloseServiceHandle,    SystemElevationType,
                       ::NetGetAnyDCName,       ::NetUserGetGroups,
                       ::NetApiBufferFree,      ::WNetGetUniversalNameW};
}

SecurityCalls g_calls = SystemCalls();

}  // namespace

SecurityCalls& securityCalls() { return g_calls; }

void securityCallsReset() { g_calls = SystemCalls(); }
