/*
 * Passes the raise to upgradePrivileges and returns its answer unchanged.
 */
#include "Kestrune/Win/EnginePrivileges.h"

#include "Kestrune/Win/Privileges.h"

bool RaiseEnginePrivileges() { return upgradePrivileges(); }
