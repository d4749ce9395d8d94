/*
 * Enables named privileges one at a time in a Windows access token. upgradePrivileges hands its
 * fixed list to upgradePrivilegeList, which calls setPrivilege with a null token for each name, so
 * each call opens and closes the process token itself. A failure ends the list, and privileges
 * enabled before it stay enabled.
 */
#include "Kestrune/Win/Privileges.h"

#include <windows.h>

#include "Utils/SysLog.h"

namespace {

const wchar_t* const kEnginePrivileges[] = {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege",
                                            L"SeBackupPrivilege", L"SeChangeNotifyPrivilege"};

// Closes the token when this call opened it.
bool Fail(HANDLE token, bool opened) {
  if (opened) CloseHandle(token);
  return false;
}

}  // namespace

// Adjusts twice: the first call enables the privilege and fetches its previous attributes, the
// second writes those attributes back with only the enabled bit changed. A token passed in by the
// caller is left open on every path.
bool setPrivilege(void* given, const wchar_t* name, bool enable) {
  HANDLE token = given;
  const bool opened = token == nullptr;
  if (opened &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1971,
                   "OpenProcessToken failed, You do not seem to have privileges of the\n\tDomain "
                   "Admin, and you may be restricted as to files that will be copied\n");
    return false;
  }
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1972,
                   "LookupPrivilegeValue failed, You do not seem to have privileges of the\n"
                   "\tDomain Admin, and you may be restricted as to files that will be copied\n");
    return Fail(token, opened);
  }
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Luid = luid;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous{};
  DWORD previousSize = sizeof previous;  // 16 bytes: one privilege
  AdjustTokenPrivileges(token, FALSE, &wanted, sizeof wanted, &previous, &previousSize);
  // AdjustTokenPrivileges can return nonzero although the token lacks the privilege, so the last
  // error decides, not the return value.
  if (GetLastError() != ERROR_SUCCESS) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1973,
                   "AdjustTokenPrivileges failed, You do not seem to have privileges of the\n"
                   "\tDomain Admin, and you may be restricted as to files that will be copied\n");
    return Fail(token, opened);
  }
  // The previous state lists only privileges that the first call changed. One that was already
  // enabled comes back with count 0, so count and LUID are filled in again.
  previous.PrivilegeCount = 1;
  previous.Privileges[0].Luid = luid;
  if (enable) {
    previous.Privileges[0].Attributes |= SE_PRIVILEGE_ENABLED;
  } else {
    previous.Privileges[0].Attributes &= ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
  }
  AdjustTokenPrivileges(token, FALSE, &previous, previousSize, nullptr, nullptr);
  if (GetLastError() != ERROR_SUCCESS) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1974,
                   "AdjustTokenPrivileges-2 failed, You do not seem to have privileges of the\n"
                   "\tDomain Admin, and you may be restricted as to files that will be copied\n");
    return Fail(token, opened);
  }
  if (opened) CloseHandle(token);
  return true;
}

bool upgradePrivilegeList(const wchar_t* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!setPrivilege(nullptr, names[i], true)) return false;
  }
  return true;
}

bool upgradePrivileges() {
  return upgradePrivilegeList(kEnginePrivileges,
                              sizeof kEnginePrivileges / sizeof kEnginePrivileges[0]);
}
