/*
 * Answers Windows security, service and network calls for tests from memory. The constructor
 * points the call table's entries at the Store functions, which forward through g_store to the
 * live store. File calls turn the path into a key, let scripted() decide on a forced failure,
 * check rights against the stored entries, and only then touch the disk and bring the entries in
 * line with it. Service, token and domain calls are answered from tables the tests fill. The calls
 * hold the recursive mutex, and helpers such as at(), grants() and scripted() rely on that.
 */
#include "tests/ostrevin_win/support/SecurityStore.h"

#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include <direct.h>
#include <winnetwk.h>

#include "Ostrevin/Win/SecurityCalls.h"

namespace {

// The table holds plain function pointers, which carry no object, so the Store functions find the
// store here. The constructor sets it and the destructor clears it, so only one store can be in
// use at a time.
SecurityStore* g_store = nullptr;

// The mask at() gives to a fresh entry's two accounts, and the rights grants() adds when an entry
// carries GENERIC_ALL.
constexpr DWORD kAllRights = 0x1F01FF;

// The table's entries, forwarding to the store in place.
BOOL WINAPI StoreSetFileSecurity(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd) {
  return g_store->setFileSecurity(path, what, sd);
}
DWORD WINAPI StoreGetSecurityInfo(HANDLE file, SE_OBJECT_TYPE, SECURITY_INFORMATION what,
                                  PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                  PSECURITY_DESCRIPTOR* sd) {
  return g_store->getSecurityInfo(file, what, owner, group, dacl, sacl, sd);
}
DWORD WINAPI StoreSetNamedSecurityInfo(LPWSTR path, SE_OBJECT_TYPE, SECURITY_INFORMATION what,
                                       PSID owner, PSID group, PACL dacl, PACL sacl) {
  return g_store->setNamedSecurityInfo(path, what, owner, group, dacl, sacl);
}
BOOL WINAPI StoreMoveFile(LPCWSTR source, LPCWSTR destination) {
  return g_store->moveFile(source, destination);
}
BOOL WINAPI StoreDeleteFile(LPCWSTR path) { return g_store->deleteFile(path); }
int StoreRemove(const wchar_t* path) { return g_store->remove(path); }
BOOL WINAPI StoreEncryptFile(LPCWSTR path) { return g_store->encryptFile(path); }
DWORD WINAPI StoreGetFileAttributes(LPCWSTR path) { return g_store->getFileAttributes(path); }
BOOL WINAPI StoreCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  return g_store->createDirectory(path, attributes);
}
int StoreMakeDirectory(const wchar_t* path) { return g_store->makeDirectory(path); }
// Only the flags and the file system name are passed on; the volume name, serial number and
// component length outputs are left untouched.
BOOL WINAPI StoreGetVolumeInformation(LPCWSTR root, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags,
                                      LPWSTR fileSystem, DWORD size) {
  return g_store->getVolumeInformation(root, flags, fileSystem, size);
}
BOOL StoreGetUserPrincipalName(LPWSTR buffer, PULONG size) {
  return g_store->getUserPrincipalName(buffer, size);
}
BOOL WINAPI StoreLookupAccountName(LPCWSTR, LPCWSTR name, PSID sid, LPDWORD sidSize, LPWSTR domain,
                                   LPDWORD domainSize, PSID_NAME_USE use) {
  return g_store->lookupAccountName(name, sid, sidSize, domain, domainSize, use);
}

SC_HANDLE WINAPI StoreOpenSCManager(LPCWSTR, LPCWSTR, DWORD access) {
  return g_store->openManager(access);
}
SC_HANDLE WINAPI StoreOpenService(SC_HANDLE manager, LPCWSTR name, DWORD) {
  return g_store->openService(manager, name);
}
BOOL WINAPI StoreQueryServiceConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                                    LPDWORD needed) {
  return g_store->queryServiceConfig(service, config, size, needed);
}
BOOL WINAPI StoreCloseServiceHandle(SC_HANDLE handle) {
  return g_store->closeServiceHandle(handle);
}
BOOL StoreGetTokenElevationType(HANDLE token, DWORD* type) {
  return g_store->getTokenElevationType(token, type);
}
NET_API_STATUS WINAPI StoreNetGetAnyDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer) {
  return g_store->netGetAnyDCName(server, domain, buffer);
}
NET_API_STATUS WINAPI StoreNetUserGetGroups(LPCWSTR server, LPCWSTR account, DWORD level,
                                            LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total) {
  return g_store->netUserGetGroups(server, account, level, buffer, read, total);
}
NET_API_STATUS WINAPI StoreNetApiBufferFree(LPVOID buffer) {
  return g_store->netApiBufferFree(buffer);
}
DWORD WINAPI StoreWNetGetUniversalName(LPCWSTR path, DWORD level, LPVOID buffer, LPDWORD size) {
  return g_store->wnetGetUniversalName(path, level, buffer, size);
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Copies text with its NUL to *at and returns where it went.
wchar_t* PutText(wchar_t*& at, const std::wstring& text) {
  // `at` is a reference, so it moves past the text and its NUL, ready for the next one: "NSI"
  // moves it by 4 characters. The caller must have counted that room beforehand.
  wchar_t* start = at;
  wmemcpy(at, text.c_str(), text.size() + 1);
  at += text.size() + 1;
  return start;
}

// Works on keys as Key() makes them. "c:\dir\sub" gives "c:\dir", and "c:\dir" gives "c:\" with
// its backslash kept, since that is the root's key. The root is its own parent, and so is a key
// without a backslash.
std::wstring ParentKey(const std::wstring& key) {
  const size_t cut = key.find_last_of(L'\\');
  if (cut == std::wstring::npos) return key;
  if (cut == 2 && key[1] == L':') return key.substr(0, 3);
  return key.substr(0, cut);
}

// Asks the disk itself, not the store's table, so a scripted attribute failure has no effect here
// and no call is counted.
bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A null list and an empty one both give no entries. Callers tell them apart through hasDacl,
// because a null list grants everything and an empty one grants nothing.
std::vector<StoreAce> ParseAcl(PACL acl) {
  std::vector<StoreAce> entries;
  if (!acl) return entries;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) break;
    auto* header = static_cast<ACE_HEADER*>(raw);
    // Allowed, denied, audit and alarm entries share the layout of the allowed one.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    StoreAce entry;
    // Whatever is not a denied entry counts as allowed, audit entries too; those keep their
    // success and failure bits in `flags`, where BuildAcl looks for them.
    entry.allow = header->AceType != ACCESS_DENIED_ACE_TYPE;
    entry.flags = header->AceFlags;
    entry.mask = ace->Mask;
    // SidStart is the first part of the SID, which runs on past the end of the structure, so its
    // address serves as the SID.
    entry.sid = SidText(&ace->SidStart);
    entries.push_back(entry);
  }
  return entries;
}

// A list made of the entries, from LocalAlloc; null when one SID is bad.
PACL BuildAcl(const std::vector<StoreAce>& entries, bool audit) {
  std::vector<PSID> sids;
  DWORD size = sizeof(ACL);
  for (const StoreAce& entry : entries) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(entry.sid.c_str(), &sid)) break;
    sids.push_back(sid);
    // The structure already contains the SID's first DWORD, so that is taken off before the whole
    // SID is added. For a 12-byte SID the entry takes 12 - 4 + 12 = 20 bytes, and a list with this
    // one entry 8 + 20 = 28.
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  }
  PACL acl = nullptr;
  // The loop above stops at the first text that is no SID, so a shorter list here means one was
  // bad and no partial list is built.
  if (sids.size() == entries.size()) {
    acl = static_cast<PACL>(LocalAlloc(LPTR, size));
    InitializeAcl(acl, size, ACL_REVISION);
    for (size_t i = 0; i < entries.size(); ++i) {
      const StoreAce& e = entries[i];
      if (audit) {
        // The success and failure bits go in as separate arguments, so they are taken out of the
        // flags and passed as the last two values.
        AddAuditAccessAceEx(acl, ACL_REVISION,
                            e.flags & ~(SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG),
                            e.mask, sids[i], (e.flags & SUCCESSFUL_ACCESS_ACE_FLAG) != 0,
                            (e.flags & FAILED_ACCESS_ACE_FLAG) != 0);
      } else if (e.allow) {
        AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sids[i]);
      } else {
        AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.mask, sids[i]);
      }
    }
  }
  // The Add calls have copied the SIDs into the list, so these are freed whether or not a list was
  // made.
  for (PSID sid : sids) LocalFree(sid);
  return acl;
}

// A self-relative descriptor of the entry's parts asked for, from LocalAlloc.
PSECURITY_DESCRIPTOR BuildDescriptor(const StoreEntry& entry, SECURITY_INFORMATION what) {
  // The absolute form only points at the owner, the group and the lists. They must live until the
  // self-relative copy is made and can be freed after that.
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  if ((what & OWNER_SECURITY_INFORMATION) && ConvertStringSidToSidW(entry.owner.c_str(), &owner))
    SetSecurityDescriptorOwner(&absolute, owner, FALSE);
  if ((what & GROUP_SECURITY_INFORMATION) && ConvertStringSidToSidW(entry.group.c_str(), &group))
    SetSecurityDescriptorGroup(&absolute, group, FALSE);
  if (what & DACL_SECURITY_INFORMATION) {
    if (entry.hasDacl) dacl = BuildAcl(entry.dacl, false);
    // With hasDacl false the list is marked present but null, which means access for everyone,
    // just as grants() treats it. An entry with hasDacl and no items gives an empty list instead,
    // which lets nobody in.
    SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE);
    SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED,
                                 entry.isProtected ? SE_DACL_PROTECTED : 0);
  }
  if (what & SACL_SECURITY_INFORMATION) {
    sacl = BuildAcl(entry.sacl, true);
    SetSecurityDescriptorSacl(&absolute, TRUE, sacl, FALSE);
  }
  DWORD length = 0;
  // The first call has no room to write and only reports the length; the second one fills the
  // block.
  MakeSelfRelativeSD(&absolute, nullptr, &length);
  PSECURITY_DESCRIPTOR relative = LocalAlloc(LPTR, length);
  MakeSelfRelativeSD(&absolute, relative, &length);
  for (void* part : {static_cast<void*>(owner), static_cast<void*>(group), static_cast<void*>(dacl),
                     static_cast<void*>(sacl)}) {
    if (part) LocalFree(part);
  }
  return relative;
}

// An empty result means the handle has no path or the path did not fit. The path comes with a
// "\\?\" prefix, which Key() removes.
std::wstring HandlePath(HANDLE file) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(file, buffer, MAX_PATH * 4, 0);
  if (length == 0 || length >= MAX_PATH * 4) return std::wstring();
  return std::wstring(buffer, length);
}

}  // namespace

// The store keeps and compares SIDs as text, so this is the way in for each SID a caller passes.
// Null or invalid SIDs give an empty text.
std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return std::wstring();
  std::wstring result(text);
  LocalFree(text);
  return result;
}

std::wstring TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  BYTE buffer[512];
  DWORD size = 0;
  std::wstring sid;
  // The SID pointer leads into `buffer`, so it is turned into text before the buffer goes out of
  // scope.
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
    sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  CloseHandle(token);
  return sid;
}

// Starts with the real user of the process and the administrators as its only group. Two services
// are registered so that service queries have something to find without further setup.
SecurityStore::SecurityStore() : m_user(TokenUserSid()), m_groups{kAdministrators} {
  g_store = this;
  // The leading :: is needed: without it the name would mean the member securityCalls(), which
  // returns a count and not the table.
  SecurityCalls& calls = ::securityCalls();
  calls.SetFileSecurityW = StoreSetFileSecurity;
  calls.GetSecurityInfo = StoreGetSecurityInfo;
  calls.SetNamedSecurityInfoW = StoreSetNamedSecurityInfo;
  calls.MoveFileW = StoreMoveFile;
  calls.DeleteFileW = StoreDeleteFile;
  calls.wremove = StoreRemove;
  calls.EncryptFileW = StoreEncryptFile;
  calls.GetFileAttributesW = StoreGetFileAttributes;
  calls.CreateDirectoryW = StoreCreateDirectory;
  calls.wmkdir = StoreMakeDirectory;
  calls.GetVolumeInformationW = StoreGetVolumeInformation;
  calls.GetUserPrincipalName = StoreGetUserPrincipalName;
  calls.LookupAccountNameW = StoreLookupAccountName;
  calls.OpenSCManagerW = StoreOpenSCManager;
  calls.OpenServiceW = StoreOpenService;
  calls.QueryServiceConfigW = StoreQueryServiceConfig;
  calls.CloseServiceHandle = StoreCloseServiceHandle;
  calls.GetTokenElevationType = StoreGetTokenElevationType;
  calls.NetGetAnyDCName = StoreNetGetAnyDCName;
  calls.NetUserGetGroups = StoreNetUserGetGroups;
  calls.NetApiBufferFree = StoreNetApiBufferFree;
  calls.WNetGetUniversalNameW = StoreWNetGetUniversalName;
  setService(L"lanmanworkstation", SERVICE_AUTO_START,
             {L"Bowser", L"MRxSmb10", L"MRxSmb20", L"NSI"});
  setService(L"mrxsmb20", SERVICE_DEMAND_START, {});
}

SecurityStore::~SecurityStore() {
  // The table is reset first, because the Store functions use g_store without checking it for
  // null.
  securityCallsReset();
  g_store = nullptr;
}

// Applies to later checks and to entries made from now on. Entries that already exist keep their
// owner and their list, so a test can make files as one user and go on as another.
void SecurityStore::setUser(const std::wstring& sid, const std::vector<std::wstring>& groups) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_user = sid;
  m_groups = groups;
}

// Gives the different spellings of a path one key, so that a call by name and a call by handle
// reach the same entry. "C:/Dir/Sub/" and "\\?\C:\Dir\Sub" both become "c:\dir\sub".
std::wstring SecurityStore::Key(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buffer, nullptr);
  // A path that cannot be made full, or is too long for the buffer, is used as given.
  std::wstring key = length && length < MAX_PATH * 4 ? std::wstring(buffer, length) : path;
  // Slashes are turned before the prefix and the trailing backslashes are looked for, since both
  // steps know only the backslash. The trimming stops at 3 characters so that "c:\" keeps its
  // backslash.
  for (wchar_t& c : key) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  if (key.rfind(L"\\\\?\\", 0) == 0) key.erase(0, 4);
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  return key;
}

// Makes the entry on first sight: owned by the current user, with full rights for that user and
// the system account. Code that must not create entries searches m_entries itself, as known() and
// getFileAttributes() do.
StoreEntry& SecurityStore::at(const std::wstring& key) {
  auto found = m_entries.find(key);
  if (found != m_entries.end()) return found->second;
  StoreEntry fresh;
  fresh.owner = m_user;
  fresh.group = m_user;
  fresh.dacl = {StoreAce{true, 0, kAllRights, m_user}, StoreAce{true, 0, kAllRights, kSystem}};
  return m_entries.emplace(key, fresh).first->second;
}

StoreEntry SecurityStore::entry(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  return at(Key(path));
}

// Replaces the entry as a whole, without any rights check, and the path need not exist on the
// disk.
void SecurityStore::set(const std::wstring& path, const StoreEntry& entry) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_entries[Key(path)] = entry;
}

bool SecurityStore::known(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  return m_entries.count(Key(path)) > 0;
}

// Queues one failure for this call on this path. The first `skip` matching calls pass normally,
// the next one fails with `code`, and then the script is used up. For a repeated failure a test
// adds several scripts.
void SecurityStore::failCall(StoreCall call, const std::wstring& path, DWORD code, int skip) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_scripts.push_back(Script{call, Key(path), code, skip});
}

int SecurityStore::securityCalls() const {
  return calls(StoreCall::kSetFileSecurity) + calls(StoreCall::kGetSecurityInfo) +
         calls(StoreCall::kSetNamedSecurityInfo);
}

// Counts the call and tells whether a script answers it. Each counted call must come here exactly
// once, as a second visit would count twice and use up a skip; calls without scripts raise their
// counter themselves.
bool SecurityStore::scripted(StoreCall call, const std::wstring& key, DWORD* code) {
  ++m_calls[static_cast<int>(call)];
  for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
    if (it->call != call || it->key != key) continue;
    // The first matching script decides alone, so later ones for the same call and path wait until
    // it is gone. With skip 2, the first two calls return here (2 to 1, 1 to 0) and the third one
    // fails.
    if (it->skip-- > 0) return false;
    *code = it->code;
    m_scripts.erase(it);
    return true;
  }
  return false;
}

bool SecurityStore::isUserOrGroup(const std::wstring& sid) const {
  if (sid == m_user) return true;
  for (const std::wstring& group : m_groups) {
    if (sid == group) return true;
  }
  return false;
}

// Walks the list in order, as Windows does: a right is settled by the first matching entry that
// names it. Entries for other accounts and those meant only for inheritance are passed over.
// Rights still open at the end count as refused.
bool SecurityStore::grants(const StoreEntry& entry, DWORD desired) const {
  if (!entry.hasDacl) return true;
  DWORD granted = 0;
  for (const StoreAce& ace : entry.dacl) {
    if ((ace.flags & INHERIT_ONLY_ACE) || !isUserOrGroup(ace.sid)) continue;
    // The generic right is spelled out here, because the callers ask for specific bits such as
    // DELETE that GENERIC_ALL alone does not contain.
    const DWORD mask = (ace.mask & GENERIC_ALL) ? (ace.mask | kAllRights) : ace.mask;
    if (!ace.allow) {
      // A denial counts only for rights not granted yet. If DELETE was allowed by an earlier
      // entry, a later denial of DELETE changes nothing; in the opposite order the denial wins.
      if (mask & desired & ~granted) return false;
      continue;
    }
    granted |= mask & desired;
    if (granted == desired) return true;
  }
  return false;
}

// Without the restore privilege a file can be given only to the user itself or to the
// administrators. Any other SID, the empty text of a missing one included, is refused as an
// invalid owner.
DWORD SecurityStore::checkOwner(const std::wstring& owner) const {
  if (m_restorePrivilege || owner == m_user || owner == kAdministrators) return ERROR_SUCCESS;
  return ERROR_INVALID_OWNER;
}

// The owner may change the list even when the list gives no such right, so a user who is locked
// out of an owned file can still repair it.
DWORD SecurityStore::checkDaclWrite(const StoreEntry& entry) const {
  if (isUserOrGroup(entry.owner) || grants(entry, WRITE_DAC)) return ERROR_SUCCESS;
  return ERROR_ACCESS_DENIED;
}

// Asks for both rights, the parent's right to delete children and DELETE on the item itself. A
// test can therefore block a deletion from either side.
DWORD SecurityStore::checkDelete(const std::wstring& key) {
  if (!grants(at(ParentKey(key)), FILE_DELETE_CHILD) || !grants(at(key), DELETE))
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Carries the entry and everything below it to the new name. Moving "c:\a" to "c:\b" turns
// "c:\a\x" into "c:\b\x".
void SecurityStore::moveEntries(const std::wstring& from, const std::wstring& to) {
  std::map<std::wstring, StoreEntry> moved;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // The added backslash keeps "c:\ab" from being taken for something below "c:\a".
    if (it->first == from || it->first.rfind(from + L"\\", 0) == 0) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  // Put back only after the walk, so the loop never meets an entry it has just renamed.
  for (auto& [key, entry] : moved) m_entries[key] = entry;
}

// Once the name is free, whatever is made there next starts with a fresh entry from at() and not
// with the old rights.
void SecurityStore::dropEntries(const std::wstring& key) { m_entries.erase(key); }

BOOL SecurityStore::setFileSecurity(LPCWSTR path, SECURITY_INFORMATION what,
                                    PSECURITY_DESCRIPTOR descriptor) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  // A scripted code takes precedence; the existence check on the disk runs only when no script
  // answered.
  if (!scripted(StoreCall::kSetFileSecurity, key, &code) && !Exists(path))
    code = ERROR_FILE_NOT_FOUND;
  StoreEntry& entry = at(key);
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr, sacl = nullptr;
  if (what & OWNER_SECURITY_INFORMATION) {
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    if (code == ERROR_SUCCESS) code = checkOwner(SidText(owner));
  }
  // Judged by the owner and list from before this call: a new owner given in the same call does
  // not help yet. The checks come before the writes, so a refused call leaves the stored owner,
  // group and lists unchanged.
  if ((what & DACL_SECURITY_INFORMATION) && code == ERROR_SUCCESS) code = checkDaclWrite(entry);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  if (owner) entry.owner = SidText(owner);
  if ((what & GROUP_SECURITY_INFORMATION) &&
      GetSecurityDescriptorGroup(descriptor, &group, &defaulted) && group) {
    entry.group = SidText(group);
  }
  if (what & DACL_SECURITY_INFORMATION) {
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    entry.hasDacl = present && dacl;
    entry.dacl = ParseAcl(present ? dacl : nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // An explicit request bit decides first, protected before unprotected. Without either, the
    // control bits of the given descriptor decide.
    entry.isProtected = (what & PROTECTED_DACL_SECURITY_INFORMATION) ? true
                        : (what & UNPROTECTED_DACL_SECURITY_INFORMATION)
                            ? false
                            : (control & SE_DACL_PROTECTED) != 0;
  }
  if ((what & SACL_SECURITY_INFORMATION) &&
      GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
    entry.sacl = ParseAcl(present ? sacl : nullptr);
  }
  return TRUE;
}

DWORD SecurityStore::getSecurityInfo(HANDLE file, SECURITY_INFORMATION what, PSID* owner,
                                     PSID* group, PACL* dacl, PACL* sacl,
                                     PSECURITY_DESCRIPTOR* descriptor) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring path = HandlePath(file);
  if (path.empty()) return ERROR_INVALID_HANDLE;
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kGetSecurityInfo, key, &code)) return code;
  // Reading the audit list needs a right of its own, apart from the entry's access list; tests
  // switch it with m_saclRight.
  if ((what & SACL_SECURITY_INFORMATION) && !m_saclRight) return ERROR_ACCESS_DENIED;
  // The pointers handed out below lead into this one block. The caller has to keep the descriptor
  // as long as it uses them and release it with LocalFree.
  PSECURITY_DESCRIPTOR built = BuildDescriptor(at(key), what);
  BOOL present = FALSE, defaulted = FALSE;
  if (owner) GetSecurityDescriptorOwner(built, owner, &defaulted);
  if (group) GetSecurityDescriptorGroup(built, group, &defaulted);
  if (dacl) GetSecurityDescriptorDacl(built, &present, dacl, &defaulted);
  if (sacl) GetSecurityDescriptorSacl(built, &present, sacl, &defaulted);
  if (descriptor) {
    *descriptor = built;
  } else {
    LocalFree(built);
  }
  return ERROR_SUCCESS;
}

// The counterpart of setFileSecurity with separate parts instead of a descriptor. It returns its
// error code directly and does not set the last error.
DWORD SecurityStore::setNamedSecurityInfo(LPWSTR path, SECURITY_INFORMATION what, PSID owner,
                                          PSID group, PACL dacl, PACL sacl) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  if (!scripted(StoreCall::kSetNamedSecurityInfo, key, &code) && !Exists(path))
    code = ERROR_FILE_NOT_FOUND;
  StoreEntry& entry = at(key);
  if ((what & OWNER_SECURITY_INFORMATION) && code == ERROR_SUCCESS)
    code = checkOwner(SidText(owner));
  if ((what & DACL_SECURITY_INFORMATION) && code == ERROR_SUCCESS) code = checkDaclWrite(entry);
  if (code != ERROR_SUCCESS) return code;
  if (what & OWNER_SECURITY_INFORMATION) entry.owner = SidText(owner);
  if (what & GROUP_SECURITY_INFORMATION) entry.group = SidText(group);
  if (what & DACL_SECURITY_INFORMATION) {
    entry.hasDacl = dacl != nullptr;
    entry.dacl = ParseAcl(dacl);
    // No descriptor means no control bits to fall back on, so without either request bit the
    // protection stays as it was.
    if (what & PROTECTED_DACL_SECURITY_INFORMATION) entry.isProtected = true;
    if (what & UNPROTECTED_DACL_SECURITY_INFORMATION) entry.isProtected = false;
  }
  if (what & SACL_SECURITY_INFORMATION) entry.sacl = ParseAcl(sacl);
  return ERROR_SUCCESS;
}

BOOL SecurityStore::moveFile(LPCWSTR source, LPCWSTR destination) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring from = Key(source), to = Key(destination);
  DWORD code = ERROR_SUCCESS;
  if (!scripted(StoreCall::kMoveFile, from, &code)) {
    // The target's directory must allow adding the right kind of item, and the source's directory
    // must allow taking one out. A missing source skips the check, so that the real call below
    // reports the error.
    const DWORD add = IsDirectory(source) ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE;
    if (Exists(source) &&
        (!grants(at(ParentKey(to)), add) || !grants(at(ParentKey(from)), FILE_DELETE_CHILD))) {
      code = ERROR_ACCESS_DENIED;
    }
  }
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  // The real move comes first; if it fails, its last error stands and the entries keep their old
  // keys.
  if (!::MoveFileW(source, destination)) return FALSE;
  moveEntries(from, to);
  return TRUE;
}

BOOL SecurityStore::deleteFile(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  // Rights are checked only for a file that exists. For a missing one the real call gives the
  // system's own error.
  if (!scripted(StoreCall::kDeleteFile, key, &code) && Exists(path)) code = checkDelete(key);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  if (!::DeleteFileW(path)) return FALSE;
  dropEntries(key);
  return TRUE;
}

// Same course as deleteFile, but with the C library's manners: -1 on failure and the reason in
// errno as well.
int SecurityStore::remove(const wchar_t* path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  if (!scripted(StoreCall::kRemove, key, &code) && Exists(path)) code = checkDelete(key);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    // Only "file not found" becomes ENOENT; any other code, scripted ones included, becomes
    // EACCES.
    errno = code == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    return -1;
  }
  if (::_wremove(path) != 0) return -1;
  dropEntries(key);
  return 0;
}

// Only marks the entry; the file's bytes stay as they are. The mark shows up afterwards as the
// encrypted attribute in getFileAttributes.
BOOL SecurityStore::encryptFile(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kEncryptFile, key, &code)) {
    SetLastError(code);
    return FALSE;
  }
  // Opened with no sharing, so the call fails when the file is missing, read-only or still held
  // open elsewhere. The backup flag is what allows a directory to be opened.
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  at(key).encrypted = true;
  return TRUE;
}

DWORD SecurityStore::getFileAttributes(LPCWSTR path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(path);
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kGetFileAttributes, key, &code)) {
    SetLastError(code);
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  // Looked up without at(), so merely asking for attributes does not create an entry.
  const auto found = m_entries.find(key);
  const bool encrypted = found != m_entries.end() && found->second.encrypted;
  // The encrypted bit comes from the store alone: it is added for marked entries and taken out
  // otherwise, whatever the disk reports. The other bits are the real ones.
  return encrypted ? (attributes | FILE_ATTRIBUTE_ENCRYPTED)
                   : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ENCRYPTED));
}

DWORD SecurityStore::checkCreate(const std::wstring& path) {
  const std::wstring key = Key(path);
  // Existence is tested before rights, so an existing directory gives ERROR_ALREADY_EXISTS even
  // where its parent would refuse a new one.
  if (Exists(path)) return ERROR_ALREADY_EXISTS;
  if (!grants(at(ParentKey(key)), FILE_ADD_SUBDIRECTORY)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

BOOL SecurityStore::createDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  DWORD code = ERROR_SUCCESS;
  if (!scripted(StoreCall::kCreateDirectory, Key(path), &code)) code = checkCreate(path);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  if (!::CreateDirectoryW(path, attributes)) return FALSE;
  // An entry may be left under this name from an earlier item or query; dropping it gives the new
  // directory fresh rights.
  dropEntries(Key(path));
  return TRUE;
}

int SecurityStore::makeDirectory(const wchar_t* path) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  DWORD code = ERROR_SUCCESS;
  if (!scripted(StoreCall::kMakeDirectory, Key(path), &code)) code = checkCreate(path);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    // EEXIST is kept apart from the rest, so a caller can tell a directory that is already there
    // from a refusal.
    errno = code == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
  }
  if (::_wmkdir(path) != 0) return -1;
  dropEntries(Key(path));
  return 0;
}

BOOL SecurityStore::getVolumeInformation(LPCWSTR root, LPDWORD flags, LPWSTR fileSystem,
                                         DWORD size) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring key = Key(root);
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kGetVolumeInformation, key, &code)) {
    SetLastError(code);
    return FALSE;
  }
  // A root listed in m_noAcls is shown as a FAT volume without access lists, any other as NTFS
  // with them. The disk is not asked.
  bool noAcls = false;
  for (const std::wstring& marked : m_noAcls) noAcls = noAcls || marked == key;
  if (flags) *flags = noAcls ? 0 : (FILE_PERSISTENT_ACLS | FILE_CASE_PRESERVED_NAMES);
  // More than 4 characters are needed because "NTFS" takes 5 with its NUL; in a smaller buffer the
  // name is left out and the call still succeeds.
  if (fileSystem && size > 4) wcscpy(fileSystem, noAcls ? L"FAT" : L"NTFS");
  return TRUE;
}

BOOL SecurityStore::getUserPrincipalName(LPWSTR buffer, PULONG size) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kGetUserPrincipalName)];
  if (m_principal.empty()) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  // The size counts the NUL on the way in but not after success. For a name of 10 characters a
  // size of 10 fails and asks for 11, and 11 succeeds and reports 10.
  if (*size <= m_principal.size()) {
    *size = static_cast<ULONG>(m_principal.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  wcscpy(buffer, m_principal.c_str());
  *size = static_cast<ULONG>(m_principal.size());
  return TRUE;
}

BOOL SecurityStore::lookupAccountName(LPCWSTR name, PSID sid, LPDWORD sidSize, LPWSTR domain,
                                      LPDWORD domainSize, PSID_NAME_USE use) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kLookupAccountName)];
  PSID user = nullptr;
  // Only the principal name set for the user is known, compared exactly, and it leads to the
  // current user's SID. An empty principal stands for an account without such a name.
  if (m_principal.empty() || m_principal != name ||
      !ConvertStringSidToSidW(m_user.c_str(), &user)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const DWORD length = GetLengthSid(user);
  // "EXAMPLE" has 7 characters, so the domain buffer needs at least 8 with the NUL. Nothing is
  // copied unless both buffers are large enough.
  const bool fits = *sidSize >= length && *domainSize > 7;
  if (fits) {
    CopySid(length, sid, user);
    wcscpy(domain, L"EXAMPLE");
    *domainSize = 7;
    *use = SidTypeUser;
  }
  *sidSize = length;
  LocalFree(user);
  if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return fits;
}

// Service scripts share m_scripts with the path scripts; the prefix keeps the two kinds of keys
// apart. The empty name stands for the service manager itself.
std::wstring SecurityStore::ServiceKey(const std::wstring& name) {
  return L"service:" + Lower(name);
}

void SecurityStore::setService(const std::wstring& name, DWORD startType,
                               const std::vector<std::wstring>& dependencies) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_services[Lower(name)] = Service{startType, dependencies};
}

void SecurityStore::removeService(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_services.erase(Lower(name));
}

// Works like failCall, with a service in place of the path; an empty service name aims at the
// manager's own open and close.
void SecurityStore::failServiceCall(StoreCall call, const std::wstring& service, DWORD code,
                                    int skip) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_scripts.push_back(Script{call, ServiceKey(service), code, skip});
}

int SecurityStore::openServiceHandles() const {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  return static_cast<int>(m_serviceHandles.size());
}

// The handles are plain numbers, 0x10 apart, that mean something only to this store. The name kept
// with each tells what it opened, and an empty name marks a manager handle.
SC_HANDLE SecurityStore::newServiceHandle(const std::wstring& service) {
  const auto handle = reinterpret_cast<SC_HANDLE>(m_nextServiceHandle);
  m_nextServiceHandle += 0x10;
  m_serviceHandles[handle] = service;
  return handle;
}

SC_HANDLE SecurityStore::openManager(DWORD) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  DWORD code = ERROR_SUCCESS;
  // scripted() stands first so that the call is counted even when m_managerAccess is off. A
  // scripted code then wins over the general refusal.
  if (scripted(StoreCall::kOpenSCManager, ServiceKey(L""), &code) || !m_managerAccess) {
    SetLastError(code != ERROR_SUCCESS ? code : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return newServiceHandle(L"");
}

SC_HANDLE SecurityStore::openService(SC_HANDLE manager, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const std::wstring service = Lower(name ? name : L"");
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kOpenService, ServiceKey(service), &code)) {
    SetLastError(code);
    return nullptr;
  }
  const auto it = m_serviceHandles.find(manager);
  // Only an open manager handle will do; a service's handle carries a name and is refused like an
  // unknown one.
  if (it == m_serviceHandles.end() || !it->second.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (m_services.count(service) == 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return newServiceHandle(service);
}

BOOL SecurityStore::queryServiceConfig(SC_HANDLE handle, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                                       LPDWORD needed) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const auto it = m_serviceHandles.find(handle);
  const std::wstring service = it == m_serviceHandles.end() ? L"" : it->second;
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kQueryServiceConfig, ServiceKey(service), &code)) {
    SetLastError(code);
    return FALSE;
  }
  // Both an unknown handle and a manager handle arrive here with an empty name, and neither has a
  // configuration.
  if (service.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Service& facts = m_services[service];
  // The strings follow the record: four empty ones and the dependency list,
  // each name with its NUL and one more NUL at the end.
  size_t characters = 4 + 1;
  // For "lanmanworkstation" as the constructor sets it, the names take 7 + 9 + 9 + 4 = 29
  // characters. With the 5 fixed NULs that makes 34, or 68 bytes after the record.
  for (const std::wstring& name : facts.dependencies) characters += name.size() + 1;
  const DWORD bytes =
      static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + characters * sizeof(wchar_t));
  *needed = bytes;
  if (!config || size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *config = QUERY_SERVICE_CONFIGW{};
  config->dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
  config->dwStartType = facts.startType;
  config->dwErrorControl = SERVICE_ERROR_NORMAL;
  // The strings are laid down right behind the record in the caller's buffer, in the amount
  // counted above, so a new string here must be added to that count too.
  wchar_t* at = reinterpret_cast<wchar_t*>(config + 1);
  config->lpBinaryPathName = PutText(at, L"");
  config->lpLoadOrderGroup = PutText(at, L"");
  config->lpServiceStartName = PutText(at, L"");
  config->lpDisplayName = PutText(at, L"");
  config->lpDependencies = at;
  for (const std::wstring& name : facts.dependencies) PutText(at, name);
  *at = L'\0';
  return TRUE;
}

BOOL SecurityStore::closeServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  const auto it = m_serviceHandles.find(handle);
  if (it == m_serviceHandles.end()) {
    // An unknown handle has no service to look up a script by, so scripted() is not reached and
    // the call is counted here.
    ++m_calls[static_cast<int>(StoreCall::kCloseServiceHandle)];
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied, because erasing the handle below destroys the stored name that the script lookup still
  // needs.
  const std::wstring service = it->second;
  // The handle is gone even when the close reports a failure.
  m_serviceHandles.erase(it);
  DWORD code = ERROR_SUCCESS;
  if (scripted(StoreCall::kCloseServiceHandle, ServiceKey(service), &code)) {
    SetLastError(code);
    return FALSE;
  }
  return TRUE;
}

// A `failure` other than 0 makes the query fail with that code, and the type is then not reported.
void SecurityStore::setElevationType(DWORD type, DWORD failure) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_elevationType = type;
  m_elevationFailure = failure;
}

BOOL SecurityStore::getTokenElevationType(HANDLE, DWORD* type) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kGetTokenElevationType)];
  if (m_elevationFailure != 0) {
    SetLastError(m_elevationFailure);
    return FALSE;
  }
  *type = m_elevationType;
  return TRUE;
}

void SecurityStore::setDomainController(const std::wstring& domain,
                                        const std::wstring& controller) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_controllers[Lower(domain)] = controller;
}

void SecurityStore::setDomainGroups(const std::wstring& account,
                                    const std::vector<std::wstring>& groups) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_domainGroups[Lower(account)] = groups;
}

// Buffers given out and not yet freed; 0 after a run shows that the code under test released each
// one.
int SecurityStore::netBuffersOut() const {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  return static_cast<int>(m_netBuffers.size());
}

LPBYTE SecurityStore::newNetBuffer(size_t bytes) {
  // At least one byte, so that an empty answer still has a non-null address of its own to be freed
  // by.
  std::vector<BYTE> block(bytes ? bytes : 1, 0);
  LPBYTE start = block.data();
  // Moving the vector hands over its memory without relocating it, so `start` stays valid and
  // serves as the key under which netApiBufferFree finds the block.
  m_netBuffers[start] = std::move(block);
  return start;
}

NET_API_STATUS SecurityStore::netGetAnyDCName(LPCWSTR, LPCWSTR domain, LPBYTE* buffer) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kNetGetAnyDCName)];
  *buffer = nullptr;
  // A null domain is answered like an unknown one, with the output pointer already set to null.
  const auto it = domain ? m_controllers.find(Lower(domain)) : m_controllers.end();
  if (it == m_controllers.end()) return NERR_DCNotFound;
  *buffer = newNetBuffer((it->second.size() + 1) * sizeof(wchar_t));
  wcscpy(reinterpret_cast<wchar_t*>(*buffer), it->second.c_str());
  return NERR_Success;
}

NET_API_STATUS SecurityStore::netUserGetGroups(LPCWSTR server, LPCWSTR account, DWORD level,
                                               LPBYTE* buffer, LPDWORD read, LPDWORD total) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kNetUserGetGroups)];
  *buffer = nullptr;
  *read = *total = 0;
  bool known = false;
  for (const auto& controller : m_controllers) {
    // The server must be one of the controllers set for a domain, in the same form apart from
    // case, leading backslashes included.
    known = known || (server && Lower(server) == Lower(controller.second));
  }
  if (!known) return ERROR_BAD_NETPATH;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const auto it = account ? m_domainGroups.find(Lower(account)) : m_domainGroups.end();
  if (it == m_domainGroups.end()) return NERR_UserNotFound;
  // One block, as the system gives it: the records, then their names.
  const std::vector<std::wstring>& groups = it->second;
  size_t characters = 0;
  for (const std::wstring& name : groups) characters += name.size() + 1;
  *buffer = newNetBuffer(groups.size() * sizeof(GROUP_USERS_INFO_0) + characters * sizeof(wchar_t));
  // The records hold only pointers to the names, and the names lie behind the last record in the
  // same block, so one free releases it all. For "Users" and "Staff" that is two records and 6 + 6
  // = 12 characters.
  auto* records = reinterpret_cast<GROUP_USERS_INFO_0*>(*buffer);
  wchar_t* at = reinterpret_cast<wchar_t*>(records + groups.size());
  for (size_t i = 0; i < groups.size(); ++i) records[i].grui0_name = PutText(at, groups[i]);
  *read = *total = static_cast<DWORD>(groups.size());
  return NERR_Success;
}

NET_API_STATUS SecurityStore::netApiBufferFree(LPVOID buffer) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kNetApiBufferFree)];
  if (!buffer) return NERR_Success;
  // A pointer that was not given out here, or was freed before, is not in the table and gives an
  // error, which makes a double free visible.
  return m_netBuffers.erase(buffer) ? NERR_Success : ERROR_INVALID_PARAMETER;
}

// The lookup uses the first two characters of a path, so the drive has to be given as a letter and
// a colon, such as "Z:", without a backslash.
void SecurityStore::mapDrive(const std::wstring& drive, const std::wstring& share) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_drives[Lower(drive)] = share;
}

DWORD SecurityStore::wnetGetUniversalName(LPCWSTR path, DWORD level, LPVOID buffer, LPDWORD size) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  ++m_calls[static_cast<int>(StoreCall::kWNetGetUniversalName)];
  const std::wstring text = path ? path : L"";
  const auto it = text.size() >= 2 ? m_drives.find(Lower(text.substr(0, 2))) : m_drives.end();
  if (it == m_drives.end()) return ERROR_NOT_CONNECTED;
  if (level != REMOTE_NAME_INFO_LEVEL) return ERROR_INVALID_LEVEL;
  // With "Z:" mapped to "\\server\share", the path "Z:\docs\a.txt" gives
  // "\\server\share\docs\a.txt" as the universal name, the share as the connection and
  // "\docs\a.txt" as the rest.
  const std::wstring universal = it->second + text.substr(2);
  const std::wstring rest = text.substr(2);
  // The 3 stands for the NULs of the three strings. In the example above that is 25 + 14 + 11 + 3
  // = 53 characters, or 106 bytes behind the record.
  const DWORD bytes = static_cast<DWORD>(sizeof(REMOTE_NAME_INFOW) +
                                         (universal.size() + it->second.size() + rest.size() + 3) *
                                             sizeof(wchar_t));
  // A caller can ask with a null buffer first, read the needed size, and call again with enough
  // room.
  if (!buffer || *size < bytes) {
    *size = bytes;
    return ERROR_MORE_DATA;
  }
  auto* info = static_cast<REMOTE_NAME_INFOW*>(buffer);
  wchar_t* at = reinterpret_cast<wchar_t*>(info + 1);
  info->lpUniversalName = PutText(at, universal);
  info->lpConnectionName = PutText(at, it->second);
  info->lpRemainingPath = PutText(at, rest);
  return NO_ERROR;
}
