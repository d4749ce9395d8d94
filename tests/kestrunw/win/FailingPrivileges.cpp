// The privilege raise of the test build kestrunw_privilege_failure: the list
// starts with a privilege that wine's token lacks, so the first adjustment
// fails (1973) and the program must refuse to go on without -P.
#include "Kestrune/Win/EnginePrivileges.h"

#include "Kestrune/Win/Privileges.h"

bool RaiseEnginePrivileges() {
  static const wchar_t* const kList[] = {L"SeCreateTokenPrivilege", L"SeTakeOwnershipPrivilege",
                                         L"SeRestorePrivilege", L"SeBackupPrivilege",
                                         L"SeChangeNotifyPrivilege"};
  return upgradePrivilegeList(kList, sizeof kList / sizeof kList[0]);
}
