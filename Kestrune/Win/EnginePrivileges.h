// EnginePrivileges: the privilege raise that the Windows revert engine's main
// makes unless -P is given. The shipped program raises the four privileges of
// Privileges.h (EnginePrivileges.cpp); a test build links another body whose
// list fails, to prove the program's answer to a failed raise.
#pragma once

// True when the privileges were raised; each failing step has logged its
// message (1971 to 1974).
bool RaiseEnginePrivileges();
