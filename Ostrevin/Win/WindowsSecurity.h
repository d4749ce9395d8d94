// set_windows_security: replaces the access list of a file or directory as a
// whole by one entry that allows the current user every right (mask
// 0xFFFFFFFF); the user is the calling thread's token's, or the process
// token's when the thread has none. Nothing else of the descriptor changes.
//
// 0 on success, -1 on failure. errno on failure: 13 when the system refused
// the new list with access denied, 22 for any other refusal or when the list
// could not be built, 12 when it could not be allocated; a token or user
// query that fails leaves errno alone. The thread's last error stays that of
// the failed call. Reports nothing: its callers do. Callers hold
// globalCriticalSectionForSecurity.
#pragma once

#include <string>

int set_windows_security(const std::wstring& path);
