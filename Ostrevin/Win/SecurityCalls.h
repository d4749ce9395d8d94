// SecurityCalls: the Win32 calls of the security layer whose effect wine does
// not have (it keeps no file security, grants root everything and encrypts
// nothing), and the system look-ups whose answers wine cannot vary (the
// service manager, the token's elevation type, domain groups, the universal
// name of a mapped drive), gathered in one table so that tests can answer
// them from a store of their own. The table holds the system's functions unless a test replaces
// them; every other call of the layer is the system's own.
//
// The layer reads the table at each call, so a replacement takes effect at
// once; replace it only while no layer operation runs (tests do it before and
// after). securityCallsReset() puts the system's functions back.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <lm.h>
#include <winnetwk.h>

struct SecurityCalls {
  BOOL(WINAPI* SetFileSecurityW)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetNamedSecurityInfoW)
  (LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  BOOL(WINAPI* MoveFileW)(LPCWSTR, LPCWSTR);
  BOOL(WINAPI* DeleteFileW)(LPCWSTR);
  // The C runtime's wide remove: 0 on success, -1 with errno.
  int (*wremove)(const wchar_t*);
  BOOL(WINAPI* EncryptFileW)(LPCWSTR);
  // Used wherever the layer reads attributes; a stand-in changes only the
  // encrypted bit (FILE_ATTRIBUTE_ENCRYPTED) of the system's answer.
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
  BOOL(WINAPI* CreateDirectoryW)(LPCWSTR, LPSECURITY_ATTRIBUTES);
  // The C runtime's wide directory creation: 0 on success, -1 with errno.
  int (*wmkdir)(const wchar_t*);
  BOOL(WINAPI* GetVolumeInformationW)
  (LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
  // GetUserNameExW with the NameUserPrincipal format: (buffer, size in and out).
  BOOL (*GetUserPrincipalName)(LPWSTR, PULONG);
  BOOL(WINAPI* LookupAccountNameW)(LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  // The start-up checks: the service manager and the token's elevation type
  // (GetTokenInformation with TokenElevationType: token, type out).
  SC_HANDLE(WINAPI* OpenSCManagerW)(LPCWSTR, LPCWSTR, DWORD);
  SC_HANDLE(WINAPI* OpenServiceW)(SC_HANDLE, LPCWSTR, DWORD);
  BOOL(WINAPI* QueryServiceConfigW)(SC_HANDLE, LPQUERY_SERVICE_CONFIGW, DWORD, LPDWORD);
  BOOL(WINAPI* CloseServiceHandle)(SC_HANDLE);
  BOOL (*GetTokenElevationType)(HANDLE, DWORD*);
  // The domain groups of the log header; their buffers are freed by
  // NetApiBufferFree of the same table.
  NET_API_STATUS(WINAPI* NetGetAnyDCName)(LPCWSTR, LPCWSTR, LPBYTE*);
  NET_API_STATUS(WINAPI* NetUserGetGroups)
  (LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD);
  NET_API_STATUS(WINAPI* NetApiBufferFree)(LPVOID);
  // The universal name of a path on a mapped drive.
  DWORD(WINAPI* WNetGetUniversalNameW)(LPCWSTR, DWORD, LPVOID, LPDWORD);
};

SecurityCalls& securityCalls();
void securityCallsReset();
