/*
 * Builds the user and group lines from two look-ups, the first feeding the second: the principal
 * name is cut at its '@', and the two halves serve as account and domain for the group query. A
 * look-up that fails gives empty text and no error, so the caller gets the fixed labels in either
 * case.
 */
#include "Ostrevin/Win/StoreMessagesWin.h"

#include <windows.h>
#include <lm.h>

#include <vector>

#include "Ostrevin/Win/SecurityCalls.h"

namespace StoreMessages {

namespace {

const wchar_t* const kLineEnd = L"\r\n";

// The principal name: a call without buffer that answers ERROR_MORE_DATA
// with the length, then a call with that much room. Empty otherwise.
std::wstring PrincipalName() {
  const SecurityCalls& calls = securityCalls();
  ULONG size = 0;
  // The sizing call is meant to fail; success, another error or a zero length all end in an empty
  // name.
  if (calls.GetUserPrincipalName(nullptr, &size) || GetLastError() != ERROR_MORE_DATA ||
      size == 0) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(size + 1, L'\0');
  ULONG length = size;
  if (!calls.GetUserPrincipalName(buffer.data(), &length)) return std::wstring();
  // The second call rewrites length, and the clamp keeps the string inside the buffer.
  if (length > size) length = size;
  return std::wstring(buffer.data(), length);
}

// The global groups of the account that a controller of the domain reports,
// one "\t\t<n>) <name>" line each.
std::wstring GroupLines(const std::wstring& account, const std::wstring& domain) {
  const SecurityCalls& calls = securityCalls();
  LPBYTE controller = nullptr;
  // A null domain asks for a controller of the primary domain.
  if (calls.NetGetAnyDCName(nullptr, domain.empty() ? nullptr : domain.c_str(), &controller) !=
      NERR_Success) {
    if (controller) calls.NetApiBufferFree(controller);
    return std::wstring();
  }
  LPBYTE groups = nullptr;
  DWORD read = 0, total = 0;
  const NET_API_STATUS status =
      calls.NetUserGetGroups(reinterpret_cast<LPCWSTR>(controller), account.c_str(), 0, &groups,
                             MAX_PREFERRED_LENGTH, &read, &total);
  std::wstring lines;
  if (status == NERR_Success && groups) {
    const auto* entries = reinterpret_cast<const GROUP_USERS_INFO_0*>(groups);
    for (DWORD i = 0; i < read; ++i) {
      lines += L"\t\t" + std::to_wstring(i + 1) + L") ";
      if (entries[i].grui0_name) lines += entries[i].grui0_name;
      lines += kLineEnd;
    }
  }
  // Freed whatever the status, because a list can also come back with a status other than success.
  if (groups) calls.NetApiBufferFree(groups);
  calls.NetApiBufferFree(controller);
  return lines;
}

}  // namespace

std::wstring GetUserGroups() {
  const std::wstring name = PrincipalName();
  std::wstring text = L"Username:\t" + name + kLineEnd + L"Groups: ";
  if (!name.empty()) {
    // "ann@corp" gives account "ann" and domain "corp"; without an '@', substr takes the whole
    // name as the account.
    const size_t at = name.find(L'@');
    const std::wstring account = name.substr(0, at);
    const std::wstring domain = at == std::wstring::npos ? std::wstring() : name.substr(at + 1);
    text += GroupLines(account, domain);
  }
  return text + kLineEnd;
}

}  // namespace StoreMessages
