/*
 * Carries times, owner, security and attributes from one file or directory to another.
 * GetAttributes has to fill the times first; SetAttributes then opens both paths, sets owner and
 * times, closes the handles and does the remaining steps by path. copySecurity tries a direct
 * descriptor copy before it turns to text listings. Each MySetAcl tool there is bound to a string
 * of the caller, through which listings are read, edited and loaded back.
 */
#include "Ostrevin/Win/CopyAttributes.h"

#include <aclapi.h>

#include "Ostrevin/Win/MySetAcl.h"
#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/UtilsWin.h"
#include "Ostrevin/Win/WinPaths.h"

namespace {

// The volume root of X:\... or \\server\share\...; empty when neither.
std::wstring VolumeRoot(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2) + L"\\";
  size_t start = path.find_first_not_of(L"\\/");
  if (start == std::wstring::npos) return std::wstring();
  const size_t server = path.find_first_of(L"\\/", start);
  if (server == std::wstring::npos) return std::wstring();
  const size_t share = path.find_first_of(L"\\/", server + 1);
  // In \\srv\share\f the separators are found at 5 and 11, so 5 characters from position 6 give
  // the share and the root is \\srv\share\. Without a separator after the share, the rest of the
  // path is taken.
  return L"\\\\" + path.substr(start, server - start) + L"\\" +
         path.substr(server + 1,
                     share == std::wstring::npos ? std::wstring::npos : share - server - 1) +
         L"\\";
}

// Lists with the full parts, else DACL and group (then *full = false).
void ListWithFallback(MySetAcl& tool, const std::wstring& text, bool* full) {
  tool.listFull();
  // An empty text counts as a failed full listing. The flag is cleared but not set here, so one
  // flag passed through several calls ends false if any of them fell back.
  if (!text.empty()) return;
  tool.listDaclAndGroup();
  *full = false;
}

// Owner, group and DACL read from the source and written on the destination.
bool CopyDirectly(const std::wstring& source, const std::wstring& destination) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory as well as a file.
  const HANDLE file = CreateFileW(source.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // owner, group and dacl point into descriptor, so the one LocalFree below releases them all.
  const DWORD read = securityCalls().GetSecurityInfo(file, SE_FILE_OBJECT, parts, &owner, &group,
                                                     &dacl, nullptr, &descriptor);
  CloseHandle(file);
  if (read != ERROR_SUCCESS) return false;
  const bool written =
      securityCalls().SetFileSecurityW(destination.c_str(), parts, descriptor) != 0;
  LocalFree(descriptor);
  return written;
}

// The parent's saved listing applied again.
bool RestoreListing(MySetAcl& tool, std::wstring& text, const std::wstring& listing) {
  // The tool holds the address of this string, so the listing must be in it before loadText.
  text = listing;
  tool.loadText();
  return tool.restore();
}

// Step of SetAttributes: the three times onto an open handle.
bool SetTimes(HANDLE file, const ATTRIBUTES_FILE_INFO& info) {
  // Times that GetAttributes did not fill give false, which SetAttributes reports as kTimesNotSet,
  // so zeroed times are not applied.
  return info.valid && SetFileTime(file, &info.creation, &info.lastAccess, &info.lastWrite);
}

// Returns the code it was given, so a caller can post and leave in one statement. With systemText
// the last error must still be that of the failed call.
int Fail(const std::wstring& path, const wchar_t* text, bool systemText, int code) {
  if (systemText) {
    Utils::sendErrorMessageSystem(path, text);
  } else {
    Utils::sendErrorMessage(path, text);
  }
  return code;
}

}  // namespace

namespace CopyAttributes {

int GetAttributes(const std::wstring& path, ATTRIBUTES_FILE_INFO& info) {
  SecurityLockGuard guard;
  // Cleared before the search, so a reused struct does not keep old times as valid after a
  // failure.
  info.valid = 0;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    Utils::sendErrorMessageSystem(path, L"Error opening file: ");
    return 1;
  }
  FindClose(search);
  info.creation = found.ftCreationTime;
  info.lastAccess = found.ftLastAccessTime;
  info.lastWrite = found.ftLastWriteTime;
  info.valid = 1;
  return 0;
}

bool volumeHasPersistentAcls(const std::wstring& path) {
  const std::wstring root = VolumeRoot(path);
  if (root.empty()) return false;
  DWORD flags = 0;
  wchar_t fileSystem[64];
  if (!securityCalls().GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags,
                                             fileSystem, 64)) {
    return false;
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

int copyOwner(HANDLE source, const std::wstring& destination) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      securityCalls().GetSecurityInfo(source, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) {
    // GetSecurityInfo returns its error instead of setting the last error, so it is stored for a
    // caller that asks GetLastError.
    SetLastError(read);
    return 5;
  }
  int result = 6;
  if (!IsValidSecurityDescriptor(descriptor)) {
    SetLastError(ERROR_INVALID_FUNCTION);
  } else if (securityCalls().SetFileSecurityW(destination.c_str(), OWNER_SECURITY_INFORMATION,
                                              descriptor)) {
    result = 0;
  }
  LocalFree(descriptor);
  return result;
}

int SetAttributes(const std::wstring& source, const std::wstring& destination, CA_TYPE type,
                  bool copy, const ATTRIBUTES_FILE_INFO& info) {
  if (!copy) return kDone;
  SecurityLockGuard guard;
  const bool both = volumeHasPersistentAcls(source) && volumeHasPersistentAcls(destination);
  // FILE_WRITE_ATTRIBUTES is needed because the times are set through this handle when source and
  // destination are the same path.
  const HANDLE from =
      CreateFileW(source.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (from == INVALID_HANDLE_VALUE) {
    return Fail(source,
                type == CA_DIRECTORY ? L"Could not open directory"
                                     : L"Could not open file with CreateFileW",
                true, kSourceNotOpened);
  }
  // On one and the same path only the times need putting back. The second open below would fail
  // here, as it asks for write access and no sharing while this handle is open.
  if (source == destination && info.valid) {
    const bool set = SetTimes(from, info);
    CloseHandle(from);
    return set ? kDone : Fail(destination, L"Could not set file times", false, kTimesNotSet);
  }
  const HANDLE to = CreateFileW(destination.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    // CloseHandle may change the last error, which the system text of the message needs.
    const DWORD error = GetLastError();
    CloseHandle(from);
    SetLastError(error);
    return Fail(destination, L"Could not open destination file", true, kDestinationNotOpened);
  }
  // A refused owner does not end the run here; copySecurity covers the owner again and its failure
  // does.
  if (both) copyOwner(from, destination);
  CloseHandle(from);
  const bool timesSet = SetTimes(to, info);
  CloseHandle(to);
  if (!timesSet) return Fail(destination, L"Could not set file times", false, kTimesNotSet);
  if (both && !copySecurity(source, destination)) {
    return Fail(destination, L"Could not set security info (You may need to be Domain Admin)",
                false, kSecurityNotCopied);
  }
  // The attributes come after the destination was opened and written, since a file marked
  // read-only cannot be opened with GENERIC_WRITE.
  const DWORD attributes = securityCalls().GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Fail(source, L"Could not get file attributes", true, kAttributesNotRead);
  // SetFileAttributesW cannot turn encryption on, so a directory gets it through EncryptFileW. A
  // failure is posted and the run goes on.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_ENCRYPTED) &&
      !securityCalls().EncryptFileW(destination.c_str())) {
    Utils::sendErrorMessageSystem(destination, L"Could not set encryption");
  }
  if (!SetFileAttributesW(destination.c_str(), attributes))
    return Fail(destination, L"Could not set file attributes", true, kAttributesNotSet);
  return kDone;
}

}  // namespace CopyAttributes

bool copySecurity(const std::wstring& source, const std::wstring& destination) {
  bool full = true;
  // Declared before the tools, which keep the addresses of these strings.
  std::wstring sourceText, destinationText;
  MySetAcl sourceTool(source, &sourceText), destinationTool(destination, &destinationText);
  ListWithFallback(sourceTool, sourceText, &full);
  ListWithFallback(destinationTool, destinationText, &full);
  const size_t sourceEnd = sourceText.find(L"\",");
  const size_t destinationEnd = destinationText.find(L"\",");
  // Requiring at least 1 keeps destinationEnd - 1 from wrapping around. This check precedes every
  // write, so a listing without a quoted path gives false with the destination untouched.
  if (sourceEnd == std::wstring::npos || destinationEnd == std::wstring::npos || sourceEnd < 1 ||
      destinationEnd < 1) {
    return false;
  }
  // Keeps the source's opening character and entries but swaps the path: "C:\a",rest with a
  // destination listing of "D:\b",other has both ends at 5 and becomes "D:\b",rest.
  const std::wstring renamed = sourceText.substr(0, 1) +
                               destinationText.substr(1, destinationEnd - 1) +
                               sourceText.substr(sourceEnd);
  sourceTool.buffer() = renamed;

  if (CopyDirectly(source, destination)) return true;
  if (sourceTool.restore()) return true;

  std::wstring parentText;
  MySetAcl parentTool(ParentOf(destination), &parentText);
  ListWithFallback(parentTool, parentText, &full);
  // A separate copy, because parentText stays bound to the tool that changes the parent next.
  const std::wstring parentListing = parentText;
  // From here on the parent may be altered, so each return below first puts its listing back.
  parentTool.setOwnerToUser();
  // If any of the three listings fell back to DACL and group, full is false and no entry is added.
  if (full && !parentTool.addUserAce()) {
    RestoreListing(parentTool, parentText, parentListing);
    return false;
  }
  if (!RestoreListing(sourceTool, sourceText, renamed)) {
    RestoreListing(parentTool, parentText, parentListing);
    return false;
  }
  // False here can also mean that the destination got its security but the parent's listing could
  // not be put back.
  return RestoreListing(parentTool, parentText, parentListing);
}
