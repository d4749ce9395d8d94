/*
 * These Win32 helpers report their outcome as a plain return value. The privilege calls form a
 * chain: upgradePrivileges hands a fixed list to enablePrivileges, which runs setPrivilege once
 * per name until one fails. deleteFile escalates from a plain removal through RemoveRO to
 * RenameFile. setFileEncryption swaps the handle inside the caller's RootFileWin, so the object
 * stays usable while the file is encrypted by path.
 */
#include "Ostrevin/Win/GeneralWin.h"

#include <cstdio>
#include <cstring>

#include "Ostrevin/Win/RenameFile.h"
#include "Ostrevin/Win/RootFileWin.h"
#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/UtilsWin.h"

namespace General {

namespace {

// The toolkit's wxOK | wxICON_EXCLAMATION.
constexpr int kWarningStyle = 0x104;

// Shared exit for the failures of setPrivilege: it also closes the token, which is null only when
// the process token could not be opened.
bool PrivilegeFailed(HANDLE token) {
  Utils::sendAlert(
      L"You do not seem to have privileges of the Domain Admin, and you may be "
      L"restricted as to files that will be copied",
      L"WARNING", kWarningStyle);
  if (token) CloseHandle(token);
  return false;
}

// One adjustment; the thread's last error decides, so a privilege the
// account lacks (ERROR_NOT_ALL_ASSIGNED on a successful call) fails.
bool Adjust(HANDLE token, TOKEN_PRIVILEGES* state, DWORD length, TOKEN_PRIVILEGES* previous,
            DWORD* previousLength) {
  SetLastError(ERROR_SUCCESS);
  AdjustTokenPrivileges(token, FALSE, state, length, previous, previousLength);
  return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

int isCompressed(HANDLE file) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  DWORD got = 0;
  const BOOL read = ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  static const unsigned char kSignature[4] = {'C', 'M', 'P', 0x03};
  // Zero means a match, so the result reads inverted as a truth value. A three-byte file gives got
  // == 3 and therefore 1.
  return read && got == 4 && std::memcmp(bytes, kSignature, 4) == 0 ? 0 : 1;
}

bool setPrivilege(HANDLE token, const std::wstring& name, int enable) {
  if (!token &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return PrivilegeFailed(nullptr);
  }
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &luid)) return PrivilegeFailed(token);
  TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Luid = luid;
  state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous{};
  DWORD previousLength = sizeof previous;
  if (!Adjust(token, &state, sizeof state, &previous, &previousLength)) {
    return PrivilegeFailed(token);
  }
  // The previous state lists only what the first adjustment changed, so its count is 0 for a
  // privilege that was already enabled. Count and LUID are filled in again so that the second
  // adjustment names the privilege in either case.
  previous.PrivilegeCount = 1;
  previous.Privileges[0].Luid = luid;
  if (enable) {
    previous.Privileges[0].Attributes |= SE_PRIVILEGE_ENABLED;
  } else {
    // Only the enabled bit is cleared and the others stay: 0x3 (enabled by default, enabled)
    // becomes 0x1.
    previous.Privileges[0].Attributes &= ~static_cast<DWORD>(SE_PRIVILEGE_ENABLED);
  }
  if (!Adjust(token, &previous, previousLength, nullptr, nullptr)) return PrivilegeFailed(token);
  CloseHandle(token);
  return true;
}

bool enablePrivileges(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (!setPrivilege(nullptr, name, 1)) return false;
  }
  return true;
}

bool upgradePrivileges() {
  return enablePrivileges({L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege", L"SeBackupPrivilege",
                           L"SeChangeNotifyPrivilege"});
}

bool RemoveRO(const std::wstring& path) {
  const DWORD attributes = securityCalls().GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Utils::sendErrorMessageSystem(path, L"Could not get file attributes");
    return false;
  }
  // The other attributes are written back unchanged: 0x21 (archive, read-only) becomes 0x20.
  if (!SetFileAttributesW(path.c_str(),
                          attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    Utils::sendErrorMessageSystem(path, L"Could not set file attributes");
    return false;
  }
  return true;
}

bool deleteFile(const std::wstring& path) {
  if (securityCalls().wremove(path.c_str()) == 0) return true;
  // The result is ignored because the next removal decides; a file whose attributes cannot be
  // changed still reaches the forced delete.
  RemoveRO(path);
  if (securityCalls().wremove(path.c_str()) == 0) return true;
  RenameFile forced(path);
  return forced.deleteFile();
}

bool setFileEncryption(const std::wstring& source, const std::wstring& destination,
                       RootFileWin& file) {
  const DWORD sourceAttributes = securityCalls().GetFileAttributesW(source.c_str());
  if (sourceAttributes == INVALID_FILE_ATTRIBUTES) {
    Utils::sendErrorMessageSystem(source, L"Could not get file attributes");
    return false;
  }
  if (!(sourceAttributes & FILE_ATTRIBUTE_ENCRYPTED)) return true;
  const DWORD destinationAttributes = securityCalls().GetFileAttributesW(destination.c_str());
  if (destinationAttributes == INVALID_FILE_ATTRIBUTES ||
      (destinationAttributes & FILE_ATTRIBUTE_ENCRYPTED)) {
    return true;
  }
  // EncryptFileW needs the file to itself, and RootFileWin opens its handle without sharing, so
  // the handle has to go first.
  file.closeHandleOnly();
  if (!securityCalls().EncryptFileW(destination.c_str())) {
    Utils::sendErrorMessage(source, L"Could not set encryption for destination file " +
                                        destination + L". The source file is ");
  }
  // The reopen also follows a refused encryption, since the handle is closed by then. Appending
  // continues after the data already written.
  if (file.RootOpenAppend(destination)) return true;
  Utils::sendErrorMessageSystem(destination, L"Could not reopen file after encryption set");
  return false;
}

}  // namespace General
