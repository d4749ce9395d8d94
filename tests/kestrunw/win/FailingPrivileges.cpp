// The privilege raise of the test build kestrunw_privilege_failure: the list
// starts with a privilege that wine's token lacks, so the first adjustment
// fails (1973) and the program must refuse to go on without -P. It ends with
// that privilege again: a raise going on past the first failure would log a
// second 1973.
#include "Kestrune/Win/EnginePrivileges.h"

#include "Kestrune/Win/Privileges.h"

bool RaiseEnginePrivileges() {
  static const wchar_t* const kList[] = {L"SeCreateTokenPrivilege",  L"SeTakeOwnershipPrivilege",
                                         L"SeRestorePrivilege",      L"SeBackupPrivilege",
                                         L"SeChangeNotifyPrivilege", L"SeCreateTokenPrivilege"};
  return upgradePrivilegeList(kList, sizeof kList / sizeof kList[0]);
}
