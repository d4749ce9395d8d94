/*
 * Forwards the layer's messages to the current SecurityHost, and asks the system for the number of
 * the process's threads and for a file's owner. The System senders also pass on the thread's last
 * error as a number.
 */
#include "Ostrevin/Win/UtilsWin.h"

#include <aclapi.h>
#include <tlhelp32.h>

#include "Ostrevin/Win/SecurityHost.h"

namespace Utils {

void sendErrorMessage(const std::wstring& path, const std::wstring& text) {
  SecurityHost::current().error(path, text);
}

void sendErrorMessageSystem(const std::wstring& path, const std::wstring& text) {
  // Saved first, since SecurityHost::current() could already replace the last error.
  const DWORD code = GetLastError();
  SecurityHost::current().errorSystem(path, text, code);
}

void sendWarningMessage(const std::wstring& path, const std::wstring& text) {
  SecurityHost::current().warning(path, text);
}

void sendFatalErrorMessage(const std::wstring& path, const std::wstring& text) {
  SecurityHost::current().fatal(path, text);
}

void sendFatalErrorMessageSystem(const std::wstring& path, const std::wstring& text) {
  const DWORD code = GetLastError();
  SecurityHost::current().fatalSystem(path, text, code);
}

void sendAlert(const std::wstring& text, const std::wstring& caption, int style) {
  SecurityHost::current().alert(text, caption, style);
}

void sendDumpHandles() { SecurityHost::current().dumpHandles(); }

int CountThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize holds the structure's size.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // A thread snapshot covers the whole system, whatever process id it was given, so each entry's
    // owner is compared.
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

bool GetFileOwner(const std::wstring& path, std::wstring* account) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool found = owner != nullptr;
  if (found && account) {
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, owner, name, &nameLength, domain, &domainLength, &use)) {
      *account = std::wstring(domain) + L"\\" + name;
    } else {
      // The owner has no name that can be looked up, as with a deleted account; the result is
      // still true.
      account->clear();
    }
  }
  // The owner SID points into the descriptor, so this must come after the account look-up.
  LocalFree(descriptor);
  return found;
}

}  // namespace Utils
