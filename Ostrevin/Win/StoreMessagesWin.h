// StoreMessages::GetUserGroups (Windows build): the user and group lines that
// the log file's header carries after its PID line. The principal name comes
// from GetUserNameExW, the groups from a domain controller of the user's
// domain (NetGetAnyDCName, NetUserGetGroups), all through SecurityCalls; every
// system buffer is freed before it returns. Posts nothing. Window thread.
#pragma once

#include <string>

namespace StoreMessages {

// "Username:\t" + principal name + CR LF + "Groups: ", then per global group,
// numbered from 1, "\t\t<n>) " + name + CR LF, and a final CR LF. A look-up
// that fails leaves its part empty (no name: no groups either).
std::wstring GetUserGroups();

}  // namespace StoreMessages
