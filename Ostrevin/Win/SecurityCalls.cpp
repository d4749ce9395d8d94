#include "Ostrevin/Win/SecurityCalls.h"

#include <cstdio>

namespace {

int SystemRemove(const wchar_t* path) { return ::_wremove(path); }

SecurityCalls SystemCalls() {
  return SecurityCalls{::SetFileSecurityW, ::GetSecurityInfo, ::SetNamedSecurityInfoW,
                       ::MoveFileW,        ::DeleteFileW,     SystemRemove,
                       ::EncryptFileW,     ::GetFileAttributesW};
}

SecurityCalls g_calls = SystemCalls();

}  // namespace

SecurityCalls& securityCalls() { return g_calls; }

void securityCallsReset() { g_calls = SystemCalls(); }
