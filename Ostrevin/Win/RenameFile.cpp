/*
 * Both operations run the same sequence under one lock: save the security of the directory and the
 * file, take both over, act, then write the saved security back. m_saved carries the descriptors
 * from GetOwnerAndAcls to RestoreOwnerAndAcls, with one slot per role, so a restore must name the
 * slot its path was saved in. Failed steps keep their error code in a local variable while the
 * restores run, and failWithError puts it back for the caller.
 */
#include "Ostrevin/Win/RenameFile.h"

#include <aclapi.h>

#include <cstdio>
#include <regex>

#include "Ostrevin/Win/RootFileWin.h"
#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/UtilsWin.h"
#include "Ostrevin/Win/WinPaths.h"
#include "Ostrevin/Win/WindowsSecurity.h"

namespace {

// With no buffer the call returns the size needed, terminator included, so a variable set to an
// empty value gives 1 and still counts as present.
bool EnvironmentHas(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) > 0; }

std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  // The first size counts the terminator and the second length does not: for "abc" they are 4 and
  // 3, and the resize drops the extra character.
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length);
  return value;
}

// The injection pattern in the toolkit's default (POSIX extended) syntax; a
// pattern that does not compile matches nothing.
bool InjectionMatches(const std::wstring& path) {
  const wchar_t* name = L"QUILLANE_INJECT_REGEX_DELETE_ERROR";
  if (!EnvironmentHas(name)) return false;
  try {
    const std::wregex pattern(EnvironmentValue(name), std::regex::extended);
    // A match anywhere in the path is enough; the pattern need not cover all of it.
    return std::regex_search(path, pattern);
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace

RenameFile::RenameFile(const std::wstring& source, const std::wstring& destination)
    : m_f1(source), m_f2(destination), m_parent(ParentOf(destination)) {}

RenameFile::RenameFile(const std::wstring& path) : m_f2(path), m_parent(ParentOf(path)) {}

RenameFile::~RenameFile() { freeSavedSecurity(); }

void RenameFile::freeSavedSecurity() {
  for (SavedSecurity& saved : m_saved) {
    // Owner, group and DACL point into the descriptor's own memory, so this one release covers all
    // four. Clearing the slot afterwards lets the destructor run after an explicit call without
    // freeing twice.
    if (saved.descriptor) LocalFree(saved.descriptor);
    saved = SavedSecurity();
  }
}

void RenameFile::report(const std::wstring& path, const wchar_t* text) {
  if (verbose) Utils::sendErrorMessageSystem(path, text);
}

bool RenameFile::failWithError(DWORD error) {
  // Reports and restores in between may change the thread's last error, so the failing step's code
  // is set again just before returning.
  SetLastError(error);
  return false;
}

bool RenameFile::GetOwnerAndAcls(const std::wstring& path, Set set) {
  // The backup-semantics flag is what lets CreateFileW open a directory, which the parent is.
  // Sharing only reads makes the open fail while another handle has the file open for writing.
  m_hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) {
    report(path, L"GetOwnerAndAcls failed");
    return false;
  }
  SavedSecurity& saved = m_saved[set];
  const DWORD result = securityCalls().GetSecurityInfo(
      m_hFile, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &saved.owner, &saved.group, &saved.dacl, nullptr, &saved.descriptor);
  CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  if (result != ERROR_SUCCESS) {
    // An emptied slot has a null DACL, which makes a later restore from it answer false instead of
    // using leftover pointers.
    saved = SavedSecurity();
    // GetSecurityInfo returns its error code, while report takes the text from the last error, so
    // the code is copied there first.
    SetLastError(result);
    report(path, L"GetSecurityInfo failed");
    return false;
  }
  return true;
}

bool RenameFile::TakeOwnership(const std::wstring& path) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // The two subauthorities, 32 and 544, build S-1-5-32-544, the local Administrators group.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &administrators)) {
    const DWORD error = GetLastError();
    report(L"CreateSid", L"AllocateAndInitializeSid failed");
    std::printf("AllocateAndInitializeSid (Admin) error %u\n", static_cast<unsigned>(error));
    return failWithError(error);
  }
  // The API takes a non-const name, so it gets a copy of the path.
  std::wstring name = path;
  const DWORD result =
      securityCalls().SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                            administrators, nullptr, nullptr, nullptr);
  FreeSid(administrators);
  if (result == ERROR_SUCCESS) return true;
  SetLastError(result);
  report(L"Set owner", L"SetNamedSecurityInfoW failed");
  return false;
}

bool RenameFile::MoveTheFile(const std::wstring& source, const std::wstring& destination) {
  if (securityCalls().MoveFileW(source.c_str(), destination.c_str())) return true;
  report(source, (L"MoveTheFile failed  moving " + source + L" to " + destination).c_str());
  return false;
}

bool RenameFile::checkSavedDacl(const SavedSecurity& saved) {
  // Both queries only prove that the saved list can be read as a whole; their results are
  // discarded. A failure here stops RestoreOwnerAndAcls before anything is written.
  ACL_SIZE_INFORMATION size;
  if (!GetAclInformation(saved.dacl, &size, sizeof size, AclSizeInformation)) {
    report(L"GetAclInformation", L"GetAclInformation failed");
    return false;
  }
  ULONG count = 0;
  EXPLICIT_ACCESS_W* entries = nullptr;
  const DWORD result = GetExplicitEntriesFromAclW(saved.dacl, &count, &entries);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    report(L"GetExplicitEntriesFromAcl", L"GetExplicitEntriesFromAcl failed");
    return false;
  }
  if (entries) LocalFree(entries);
  return true;
}

// The final write is checked too: a refused write leaves the path with the
// owner and access list of the take-over, which must not count as restored.
bool RenameFile::RestoreOwnerAndAcls(const std::wstring& path, Set set) {
  const SavedSecurity& saved = m_saved[set];
  // The DACL is null when the save failed or never ran, and also when the object had no DACL; each
  // case counts as not restored.
  if (!saved.dacl || !IsValidAcl(saved.dacl)) return false;
  if (!checkSavedDacl(saved)) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(saved.descriptor, &control, &revision);
  // The protection state has to be requested explicitly along with the DACL. With
  // SE_DACL_PROTECTED set the list stays closed to inherited entries; otherwise the unprotected
  // flag lets inheritance apply again.
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return securityCalls().SetFileSecurityW(path.c_str(), what, saved.descriptor) != 0;
}

void RenameFile::restoreAfterFailure(const std::wstring& path, Set set, const wchar_t* text) {
  if (!RestoreOwnerAndAcls(path, set) && text) report(path, text);
}

bool RenameFile::rename() {
  SecurityLockGuard guard;
  m_moved = false;
  // Both saves come before the first change, so a failure in this condition returns with nothing
  // to restore.
  if (!GetOwnerAndAcls(m_parent, kParent) || !GetOwnerAndAcls(m_f1, kSource) ||
      !TakeOwnership(m_parent)) {
    return false;
  }
  DWORD error;
  if (set_windows_security(m_parent) != 0) {
    error = GetLastError();
    report(m_parent, L"::set_windows_security for parent failed");
    restoreAfterFailure(m_parent, kParent, nullptr);
    return failWithError(error);
  }
  const bool sourceReady = TakeOwnership(m_f1);
  // sourceReady separates the two failures: TakeOwnership has already posted its own message, so
  // only a failed set_windows_security is reported here. Both cases restore the source and then
  // the directory.
  if (!sourceReady || set_windows_security(m_f1) != 0) {
    error = GetLastError();
    if (sourceReady) report(m_f1, L"::set_windows_security m_f1 failed");
    restoreAfterFailure(m_f1, kSource, nullptr);
    restoreAfterFailure(m_parent, kParent, nullptr);
    return failWithError(error);
  }
  if (!MoveTheFile(m_f1, m_f2)) {
    error = GetLastError();
    restoreAfterFailure(m_f1, kSource, nullptr);
    restoreAfterFailure(m_parent, kParent, nullptr);
    return failWithError(error);
  }
  // Set before the restores so that moved() stays true when one of them fails and rename answers
  // false.
  m_moved = true;
  // The file now lives at the destination path, so the security saved from m_f1 is written to
  // m_f2.
  if (!RestoreOwnerAndAcls(m_f2, kSource)) {
    error = GetLastError();
    report(m_f2, L"RestoreOwnerAndAcls for child failed");
    restoreAfterFailure(m_parent, kParent, nullptr);
    return failWithError(error);
  }
  if (!RestoreOwnerAndAcls(m_parent, kParent)) {
    report(m_parent, L"RestoreOwnerAndAcls for parent failed");
    return false;
  }
  return true;
}

bool RenameFile::injectedOpen(RootFileWin& file) {
  if (!InjectionMatches(m_f2)) return false;
  // RootOpenRead opens without sharing, so while this handle is held the DeleteFileW that follows
  // meets a sharing violation. The result tells deleteFile whether it has a handle to close.
  const bool opened = file.RootOpenRead(m_f2, false);
  Utils::sendErrorMessageSystem(m_f2, opened ? L"INJECT OPEN FILE SUCCEEDED"
                                             : L"INJECT OPEN FILE FAILED");
  return opened;
}

bool RenameFile::deleteFile() {
  SecurityLockGuard guard;
  if (!GetOwnerAndAcls(m_parent, kParent) || !GetOwnerAndAcls(m_f2, kDeleted) ||
      !TakeOwnership(m_parent)) {
    return false;
  }
  DWORD error;
  if (set_windows_security(m_parent) != 0) {
    error = GetLastError();
    report(m_parent, L"::set_windows_security (parent) failed");
    restoreAfterFailure(m_parent, kParent,
                        L"RestoreOwnerAndAcls failed after set_windows_security(parent) failed");
    return failWithError(error);
  }
  if (!TakeOwnership(m_f2)) {
    error = GetLastError();
    report(m_f2, L"TakeOwnership (child) failed");
    // The child is restored even though its take-over failed; its security was saved above, so
    // writing it back is harmless if nothing changed.
    restoreAfterFailure(m_f2, kDeleted,
                        L"RestoreOwnerAndAcls (child) failed after TakeOwnership (child) failed");
    restoreAfterFailure(m_parent, kParent,
                        L"RestoreOwnerAndAcls (parent) failed after TakeOwnership (child) failed");
    return failWithError(error);
  }
  if (set_windows_security(m_f2) != 0) {
    error = GetLastError();
    report(m_f2, L"::set_windows_security m_f2 (child) failed");
    restoreAfterFailure(
        m_f2, kDeleted,
        L"RestoreOwnerAndAcls (child) failed after set_windows_security (child) failed");
    restoreAfterFailure(
        m_parent, kParent,
        L"RestoreOwnerAndAcls (parent) failed after set_windows_security (child) failed");
    return failWithError(error);
  }
  RootFileWin injected;
  const bool holding = injectedOpen(injected);
  const bool deleted = securityCalls().DeleteFileW(m_f2.c_str()) != 0;
  // Read straight after the delete, before the reporting, closing and handle dump can replace it.
  error = GetLastError();
  if (!deleted) report(m_f2, L"DeleteFile failed");
  // Closed before the restores, so the injected handle no longer blocks access to the file.
  if (holding) injected.RootClose();
  if (EnvironmentHas(L"QUILLANE_DUMP_HANDLES_COMMAND")) Utils::sendDumpHandles();
  if (deleted) {
    // The file's own saved security has no target any more, so only the directory is restored. If
    // that fails the answer is false although the file is gone.
    if (RestoreOwnerAndAcls(m_parent, kParent)) return true;
    report(m_parent, L"RestoreOwnerAndAcls (parent) failed after DeleteFile succeeded");
    return false;
  }
  restoreAfterFailure(m_f2, kDeleted,
                      L"RestoreOwnerAndAcls (child) failed after DeleteFile (child) failed");
  restoreAfterFailure(m_parent, kParent,
                      L"RestoreOwnerAndAcls (parent) failed after DeleteFile (child) failed");
  return failWithError(error);
}
