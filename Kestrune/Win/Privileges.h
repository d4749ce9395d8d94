// Privileges: raises the privileges that let the Windows revert engine open
// any file with backup semantics (take ownership, restore, backup, change
// notify) in its process token. The Linux build raises none.
//
// Each failing step writes one numbered message to the engine log (group
// LOGFS, level 1: 1971 opening the token, 1972 looking the name up, 1973 and
// 1974 the two adjustments) and answers false. The privileges stay enabled
// until the process ends. Names are only read during the call.
#pragma once

#include <cstddef>

// Enables (or, with enable false, disables) the privilege `name` in `token`,
// or in the process token when token is null; true on success.
bool setPrivilege(void* token, const wchar_t* name, bool enable);
// setPrivilege for the four privileges in order, stopping at the first
// failure; true when all four were enabled.
bool upgradePrivileges();
// As upgradePrivileges over the given names.
bool upgradePrivilegeList(const wchar_t* const* names, std::size_t count);
