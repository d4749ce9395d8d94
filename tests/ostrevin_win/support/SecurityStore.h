// SecurityStore: the tests' stand-in for the file security that wine does not
// keep. While one exists it answers the calls of the layer's SecurityCalls
// table (and puts the system's back when it ends); the file work itself is
// always done by the real call, and the store moves or drops its entry with
// the file.
//
// What it keeps, per full path (case-insensitive, '/' and '\' alike): owner,
// group, the DACL's entries in order (allow or deny, flags, mask, SID), the
// SACL's, whether the DACL is protected from inheritance, whether the file
// is encrypted. A path it has not seen has the owner of the current user and
// a DACL allowing the user and SYSTEM everything. The current user is the
// process token's user, a member of BUILTIN\Administrators, until a test says
// otherwise. SIDs are kept as their text ("S-1-5-32-544").
//
// Calls it answers: SetFileSecurityW, GetSecurityInfo (by the handle's path),
// SetNamedSecurityInfoW, MoveFileW, DeleteFileW, the wide remove,
// EncryptFileW, the encrypted bit of GetFileAttributesW, CreateDirectoryW and
// the wide directory creation, GetVolumeInformationW (NTFS with persistent
// access lists, unless a root is marked as keeping none), the user's
// principal name (GetUserNameExW) and LookupAccountNameW of that name.
//
// Its rules:
// - Rights are checked as the system does: the DACL's entries in order that
//   name the user or one of its groups (inherit-only entries skipped); a deny
//   entry for a right not yet granted refuses; no DACL at all grants all.
// - Creating a file in D, or moving a file into D, needs FILE_ADD_FILE on D;
//   moving a file out of D or deleting one needs FILE_DELETE_CHILD on D; a
//   delete (DeleteFileW, the wide remove) also needs DELETE on the file.
//   Refusals answer ERROR_ACCESS_DENIED (the remove: -1 with errno EACCES).
// - Writing a DACL needs the owner to be the user or one of its groups, or
//   WRITE_DAC granted; else ERROR_ACCESS_DENIED.
// - The owner may be set to the user or BUILTIN\Administrators; with the
//   restore privilege (on unless a test clears it) to anyone. Else
//   ERROR_INVALID_OWNER.
// - Setting a DACL with neither protection flag takes the descriptor's
//   SE_DACL_PROTECTED bit.
// - EncryptFileW needs the file to be openable without sharing (else the
//   open's error) and marks it encrypted.
// - A missing file answers ERROR_FILE_NOT_FOUND (the remove: -1, ENOENT).
// - Creating a directory in D needs FILE_ADD_SUBDIRECTORY on D (the wide
//   creation: -1 with errno EACCES); the new directory starts with the
//   default entry.
// - Reading a SACL needs the user's SACL right (held unless a test clears
//   it); without it GetSecurityInfo answers ERROR_ACCESS_DENIED, as wine does.
// - The principal name is "tester@example.test" unless a test sets another
//   or none (then GetUserNameExW fails with ERROR_NONE_MAPPED); only that
//   name is found by LookupAccountNameW (the user's SID), others give
//   ERROR_NONE_MAPPED.
// - The service manager (OpenSCManagerW, OpenServiceW, QueryServiceConfigW,
//   CloseServiceHandle) knows the services a test sets, by name without
//   regard to case; at first "lanmanworkstation" depends on "Bowser",
//   "MRxSmb10", "MRxSmb20" and "NSI" and "mrxsmb20" starts on demand, as
//   Windows 7 has them. An unknown service answers
//   ERROR_SERVICE_DOES_NOT_EXIST, a refused manager ERROR_ACCESS_DENIED. Its
//   handles are its own tokens; it counts the open ones, and closing one it
//   did not give (or twice) answers ERROR_INVALID_HANDLE.
// - The token's elevation type is TokenElevationTypeDefault unless a test
//   sets another or a failure.
// - NetGetAnyDCName finds the controller a test gives for a domain (a null
//   domain is the machine's, which has none), else NERR_DCNotFound;
//   NetUserGetGroups answers that controller only (else ERROR_BAD_NETPATH)
//   with the account's groups (an unknown account: NERR_UserNotFound). Their
//   buffers must be given back through NetApiBufferFree; the store counts the
//   ones still out.
// - WNetGetUniversalNameW answers a path on a drive a test maps with the
//   share followed by the rest of the path; any other path ERROR_NOT_CONNECTED.
// - Scripted failures: failCall(call, path, code, skip) makes the call of
//   that kind on that path, after `skip` further calls that succeed, fail with
//   `code` without touching anything; each script fires once.
//   failServiceCall does the same for the service calls on the named
//   service ("" the manager).
//
// One store per test at a time; the layer's calls may come from any thread
// (the store serialises them).
#pragma once

#include <windows.h>
#include <lm.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

enum class StoreCall {
  kSetFileSecurity,
  kGetSecurityInfo,
  kSetNamedSecurityInfo,
  kMoveFile,
  kDeleteFile,
  kRemove,
  kEncryptFile,
  kGetFileAttributes,
  kCreateDirectory,
  kMakeDirectory,
  kGetVolumeInformation,
  kGetUserPrincipalName,
  kLookupAccountName,
  kOpenSCManager,
  kOpenService,
  kQueryServiceConfig,
  kCloseServiceHandle,
  kGetTokenElevationType,
  kNetGetAnyDCName,
  kNetUserGetGroups,
  kNetApiBufferFree,
  kWNetGetUniversalName,
  kCount
};

struct StoreAce {
  bool allow = true;
  BYTE flags = 0;
  DWORD mask = 0;
  std::wstring sid;
  bool operator==(const StoreAce&) const = default;
};

struct StoreEntry {
  std::wstring owner;
  std::wstring group;
  bool hasDacl = true;
  std::vector<StoreAce> dacl;
  std::vector<StoreAce> sacl;
  bool isProtected = false;
  bool encrypted = false;
  bool operator==(const StoreEntry&) const = default;
};

class SecurityStore {
 public:
  SecurityStore();
  ~SecurityStore();
  SecurityStore(const SecurityStore&) = delete;
  SecurityStore& operator=(const SecurityStore&) = delete;

  static constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
  static constexpr const wchar_t* kSystem = L"S-1-5-18";

  void setUser(const std::wstring& sid, const std::vector<std::wstring>& groups);
  const std::wstring& user() const { return m_user; }
  void setRestorePrivilege(bool held) { m_restorePrivilege = held; }
  void setSaclRight(bool held) { m_saclRight = held; }
  void setPrincipalName(const std::wstring& name) { m_principal = name; }
  // The volume of this root ("X:\" or "\\server\share\") keeps no access lists.
  void markNoAcls(const std::wstring& root) { m_noAcls.push_back(Key(root)); }

  // The entry of the path (a default one when it has none yet).
  StoreEntry entry(const std::wstring& path);
  void set(const std::wstring& path, const StoreEntry& entry);
  bool known(const std::wstring& path);

  void failCall(StoreCall call, const std::wstring& path, DWORD code, int skip = 0);

  void setService(const std::wstring& name, DWORD startType,
                  const std::vector<std::wstring>& dependencies);
  void removeService(const std::wstring& name);
  void setManagerAccess(bool granted) { m_managerAccess = granted; }
  void failServiceCall(StoreCall call, const std::wstring& service, DWORD code, int skip = 0);
  // Service-manager handles given and not yet closed.
  int openServiceHandles() const;
  // The elevation type the token reads as; a non-zero failure makes the read
  // fail with that code instead.
  void setElevationType(DWORD type, DWORD failure = 0);
  // A controller ("\\dc1") for the domain, and an account's global groups.
  void setDomainController(const std::wstring& domain, const std::wstring& controller);
  void setDomainGroups(const std::wstring& account, const std::vector<std::wstring>& groups);
  // NetAPI buffers given and not yet freed.
  int netBuffersOut() const;
  // Paths on drive ("M:") have the universal name share ("\\server\share") + rest.
  void mapDrive(const std::wstring& drive, const std::wstring& share);
  // How many calls of that kind the store answered (failed ones included).
  int calls(StoreCall call) const { return m_calls[static_cast<int>(call)]; }
  // Calls of SetFileSecurityW, GetSecurityInfo and SetNamedSecurityInfoW.
  int securityCalls() const;

  static std::wstring Key(const std::wstring& path);

  // The table's entries (public for the table only).
  BOOL setFileSecurity(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
  DWORD getSecurityInfo(HANDLE file, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                        PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
  DWORD setNamedSecurityInfo(LPWSTR path, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl);
  BOOL moveFile(LPCWSTR source, LPCWSTR destination);
  BOOL deleteFile(LPCWSTR path);
  int remove(const wchar_t* path);
  BOOL encryptFile(LPCWSTR path);
  DWORD getFileAttributes(LPCWSTR path);
  BOOL createDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
  int makeDirectory(const wchar_t* path);
  BOOL getVolumeInformation(LPCWSTR root, LPDWORD flags, LPWSTR fileSystem, DWORD size);
  BOOL getUserPrincipalName(LPWSTR buffer, PULONG size);
  BOOL lookupAccountName(LPCWSTR name, PSID sid, LPDWORD sidSize, LPWSTR domain, LPDWORD domainSize,
                         PSID_NAME_USE use);
  SC_HANDLE openManager(DWORD access);
  SC_HANDLE openService(SC_HANDLE manager, LPCWSTR name);
  BOOL queryServiceConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                          LPDWORD needed);
  BOOL closeServiceHandle(SC_HANDLE handle);
  BOOL getTokenElevationType(HANDLE token, DWORD* type);
  NET_API_STATUS netGetAnyDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer);
  NET_API_STATUS netUserGetGroups(LPCWSTR server, LPCWSTR account, DWORD level, LPBYTE* buffer,
                                  LPDWORD read, LPDWORD total);
  NET_API_STATUS netApiBufferFree(LPVOID buffer);
  DWORD wnetGetUniversalName(LPCWSTR path, DWORD level, LPVOID buffer, LPDWORD size);

 private:
  struct Script {
    StoreCall call;
    std::wstring key;
    DWORD code;
    int skip;
  };

  bool scripted(StoreCall call, const std::wstring& key, DWORD* code);
  StoreEntry& at(const std::wstring& key);
  bool isUserOrGroup(const std::wstring& sid) const;
  bool grants(const StoreEntry& entry, DWORD desired) const;
  DWORD checkOwner(const std::wstring& owner) const;
  DWORD checkDaclWrite(const StoreEntry& entry) const;
  DWORD checkDelete(const std::wstring& key);
  void moveEntries(const std::wstring& from, const std::wstring& to);
  void dropEntries(const std::wstring& key);
  DWORD checkCreate(const std::wstring& path);
  struct Service {
    DWORD startType = SERVICE_DEMAND_START;
    std::vector<std::wstring> dependencies;
  };
  static std::wstring ServiceKey(const std::wstring& name);
  SC_HANDLE newServiceHandle(const std::wstring& service);
  LPBYTE newNetBuffer(size_t bytes);

  mutable std::recursive_mutex m_mutex;
  std::map<std::wstring, StoreEntry> m_entries;
  std::vector<Script> m_scripts;
  int m_calls[static_cast<int>(StoreCall::kCount)] = {};
  std::wstring m_user;
  std::vector<std::wstring> m_groups;
  bool m_restorePrivilege = true;
  bool m_saclRight = true;
  std::wstring m_principal = L"tester@example.test";
  std::vector<std::wstring> m_noAcls;
  std::map<std::wstring, Service> m_services;
  bool m_managerAccess = true;
  std::map<SC_HANDLE, std::wstring> m_serviceHandles;
  uintptr_t m_nextServiceHandle = 0x5C000;
  DWORD m_elevationType = TokenElevationTypeDefault;
  DWORD m_elevationFailure = 0;
  std::map<std::wstring, std::wstring> m_controllers;
  std::map<std::wstring, std::vector<std::wstring>> m_domainGroups;
  std::map<void*, std::vector<BYTE>> m_netBuffers;
  std::map<std::wstring, std::wstring> m_drives;
};

// Text of a SID and back; the process token's user.
std::wstring SidText(PSID sid);
std::wstring TokenUserSid();
