/*
 * Finds the user's SID through the token, builds a one-entry access list for it and writes that
 * list to the path. set_windows_security owns the token, the user buffer and the list, and
 * releases them at one exit, after the write that needs them.
 */
#include "Ostrevin/Win/WindowsSecurity.h"

#include <windows.h>

#include <cerrno>

#include "Ostrevin/Win/SecurityCalls.h"

namespace {

HANDLE OpenUserToken() {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return token;
  // Only a thread without a token falls back to the process token; after any other error the
  // process's user might be the wrong one.
  if (GetLastError() != ERROR_NO_TOKEN) return nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return token;
  return nullptr;
}

// The token's user, from the process heap (zero-filled); null on failure.
TOKEN_USER* QueryTokenUser(HANDLE token) {
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return nullptr;
  }
  // The SID lies in this same block, behind the structure, so user->User.Sid is valid only until
  // the block is freed.
  auto* user = static_cast<TOKEN_USER*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (!user) return nullptr;
  if (!GetTokenInformation(token, TokenUser, user, size, &size)) {
    HeapFree(GetProcessHeap(), 0, user);
    return nullptr;
  }
  return user;
}

// Builds the one-entry list for `sid` and writes it; the errno rules of the
// header.
int WriteUserOnlyDacl(const std::wstring& path, PSID sid, ACL** list) {
  // The descriptor keeps only a pointer to the list, so the list is left for the caller to free
  // after the write.
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    errno = EINVAL;
    return -1;
  }
  // The list header takes 8 bytes and the entry 8 before its SID, so 24 leaves 8 to spare: a
  // 28-byte SID gives 52.
  const DWORD length = GetLengthSid(sid) + 24;
  *list = static_cast<ACL*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length));
  if (!*list) {
    errno = ENOMEM;
    return -1;
  }
  if (!InitializeAcl(*list, length, ACL_REVISION2) ||
      !AddAccessAllowedAce(*list, ACL_REVISION2, 0xFFFFFFFF, sid) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, *list, FALSE)) {
    errno = EINVAL;
    return -1;
  }
  if (!securityCalls().SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor)) {
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EINVAL;
    return -1;
  }
  return 0;
}

}  // namespace

int set_windows_security(const std::wstring& path) {
  const HANDLE token = OpenUserToken();
  if (!token) return -1;
  TOKEN_USER* user = QueryTokenUser(token);
  int result = -1;
  ACL* list = nullptr;
  if (user) result = WriteUserOnlyDacl(path, user->User.Sid, &list);
  // Keep the failed call's error through the clean-up.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (list) HeapFree(GetProcessHeap(), 0, list);
  if (user) HeapFree(GetProcessHeap(), 0, user);
  SetLastError(error);
  return result;
}
