/*
 * Parses option pairs into a map and dispatches on the action: list a file object's security as
 * text, restore it from such text, set the owner, or add a full-access entry. List and Restore are
 * two halves of one format, so a change to the quoting in one must be matched in the other.
 * Security is read and written through the securityCalls table, while text conversion and list
 * building call the system directly. The output string is both input and result: Restore takes its
 * listing from it, and the other actions empty it first.
 */
#include "Ostrevin/Win/SetAcl/SetAclTool.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <vector>

#include "Ostrevin/Win/SecurityCalls.h"

namespace {

enum Result : int { kDone = 0, kBadArguments = 1, kFailed = 2 };

using Options = std::map<std::wstring, std::wstring>;

// The option and value pairs after the null program-name slot; false on an
// unknown option or a missing value.
bool ParseOptions(int argc, wchar_t** argv, Options* options) {
  static const wchar_t* kKnown[] = {L"-on", L"-ot", L"-actn", L"-lst", L"-bckp", L"-ownr", L"-ace"};
  // Slot 0 is not an option, so a valid count is odd: argc 7 gives three pairs, at 1, 3 and 5. A
  // repeated option keeps its last value.
  if (argc < 1 || (argc - 1) % 2 != 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!argv[i] || !argv[i + 1]) return false;
    bool known = false;
    for (const wchar_t* name : kKnown) known = known || std::wstring(argv[i]) == name;
    if (!known) return false;
    (*options)[argv[i]] = argv[i + 1];
  }
  // A missing -ot is inserted here as an empty string and so fails the comparison.
  return options->count(L"-on") && options->count(L"-actn") && (*options)[L"-ot"] == L"file";
}

// "f:sddl;w:d,s,o,g" -> the parts asked for; 0 when the text is not of that form.
SECURITY_INFORMATION ListedParts(const std::wstring& list) {
  const std::wstring prefix = L"f:sddl;w:";
  if (list.rfind(prefix, 0) != 0 || list.size() == prefix.size()) return 0;
  SECURITY_INFORMATION parts = 0;
  // Steps over a letter and its comma together: "o,g" gives owner and group, while "og" fails the
  // comma test and gives 0.
  for (size_t i = prefix.size(); i < list.size(); i += 2) {
    switch (list[i]) {
      case L'd':
        parts |= DACL_SECURITY_INFORMATION;
        break;
      case L's':
        parts |= SACL_SECURITY_INFORMATION;
        break;
      case L'o':
        parts |= OWNER_SECURITY_INFORMATION;
        break;
      case L'g':
        parts |= GROUP_SECURITY_INFORMATION;
        break;
      default:
        return 0;
    }
    if (i + 1 < list.size() && list[i + 1] != L',') return 0;
  }
  return parts;
}

// The object's security parts through the table; the descriptor from
// LocalAlloc, null on failure.
PSECURITY_DESCRIPTOR ReadSecurity(const std::wstring& path, SECURITY_INFORMATION parts) {
  // Backup semantics are needed for CreateFileW to open a directory as well as a file.
  const HANDLE file = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = securityCalls().GetSecurityInfo(file, SE_FILE_OBJECT, parts, nullptr,
                                                       nullptr, nullptr, nullptr, &descriptor);
  CloseHandle(file);
  return result == ERROR_SUCCESS ? descriptor : nullptr;
}

int List(const Options& options, std::wstring& output) {
  output.clear();
  const auto list = options.find(L"-lst");
  const SECURITY_INFORMATION parts = list == options.end() ? 0 : ListedParts(list->second);
  // A missing -lst and a malformed one both arrive as 0, so this one test refuses both.
  if (!parts) return kBadArguments;
  const std::wstring& path = options.at(L"-on");
  PSECURITY_DESCRIPTOR descriptor = ReadSecurity(path, parts);
  if (!descriptor) return kFailed;
  wchar_t* sddl = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, parts, &sddl, nullptr);
  // Freed before the result is tested, so a failed conversion releases it too.
  LocalFree(descriptor);
  if (!converted) return kFailed;
  output = L"\"" + path + L"\"," + sddl;
  LocalFree(sddl);
  return kDone;
}

// The parts a parsed listing holds, with the DACL's protection as it was.
SECURITY_INFORMATION PartsOf(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_INFORMATION parts = 0;
  PSID sid = nullptr;
  PACL acl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  // The call also succeeds for a descriptor without an owner and then gives a null SID, so the
  // pointer must be tested as well.
  if (GetSecurityDescriptorOwner(descriptor, &sid, &defaulted) && sid)
    parts |= OWNER_SECURITY_INFORMATION;
  if (GetSecurityDescriptorGroup(descriptor, &sid, &defaulted) && sid)
    parts |= GROUP_SECURITY_INFORMATION;
  if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Exactly one protection flag goes along. "D:P(...)" sets SE_DACL_PROTECTED and keeps
    // inherited entries out; without the P the DACL is written as open to inheritance.
    parts |= DACL_SECURITY_INFORMATION |
             ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
  }
  // A listing without a SACL leaves this bit out, so the write does not touch the object's SACL.
  if (GetSecurityDescriptorSacl(descriptor, &present, &acl, &defaulted) && present)
    parts |= SACL_SECURITY_INFORMATION;
  return parts;
}

int Restore(std::wstring& output) {
  // Copied before the clear, because the caller's string is also the output.
  const std::wstring listing = output;
  output.clear();
  // A file name cannot contain a quote, so the first quote and comma end the path. For "C:\a",O:SY
  // the end is 5, the path is the 4 characters from 1, and the SDDL starts at 7. An end of 0 means
  // the opening quote is itself the closing one.
  const size_t end = listing.find(L"\",");
  if (listing.empty() || listing[0] != L'"' || end == std::wstring::npos || end < 1)
    return kBadArguments;
  const std::wstring path = listing.substr(1, end - 1);
  const std::wstring sddl = listing.substr(end + 2);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return kBadArguments;
  }
  const SECURITY_INFORMATION parts = PartsOf(descriptor);
  // With no parts there is nothing to write, and the result is kFailed.
  const BOOL written = parts && securityCalls().SetFileSecurityW(path.c_str(), parts, descriptor);
  LocalFree(descriptor);
  return written ? kDone : kFailed;
}

// The SID of "n:<account>" (up to a ';'); empty when the name is unknown.
std::vector<BYTE> AccountSid(const std::wstring& value) {
  if (value.rfind(L"n:", 0) != 0) return {};
  // For "n:Bob;p:full" the semicolon is at 5, so 5 - 2 = 3 characters are taken from position 2:
  // "Bob". Without a semicolon the rest of the text is the name.
  const std::wstring name = value.substr(
      2, value.find(L';') == std::wstring::npos ? std::wstring::npos : value.find(L';') - 2);
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD sidSize = SECURITY_MAX_SID_SIZE, domainSize = 256;
  wchar_t domain[256];
  SID_NAME_USE use;
  if (name.empty() || !securityCalls().LookupAccountNameW(nullptr, name.c_str(), sid.data(),
                                                          &sidSize, domain, &domainSize, &use)) {
    return {};
  }
  // The vector keeps the maximum SID size; the real length is in the SID itself, so use
  // GetLengthSid and not size().
  return sid;
}

int SetOwner(const Options& options, std::wstring& output) {
  output.clear();
  const auto owner = options.find(L"-ownr");
  if (owner == options.end()) return kBadArguments;
  std::vector<BYTE> sid = AccountSid(owner->second);
  if (sid.empty()) return kFailed;
  // A copy, because SetNamedSecurityInfoW takes a path it could modify.
  std::wstring path = options.at(L"-on");
  return securityCalls().SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION, sid.data(), nullptr,
                                               nullptr, nullptr) == ERROR_SUCCESS
             ? kDone
             : kFailed;
}

// A copy of `old` (may be null) with an entry allowing `sid` everything first.
PACL WithFullEntry(PACL old, PSID sid) {
  // Slightly more than needed: ACCESS_ALLOWED_ACE already counts the SID's first DWORD, and
  // AclSize includes the old list's own header.
  DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  if (old) size += old->AclSize;
  PACL acl = static_cast<PACL>(LocalAlloc(LPTR, size));
  // Access checks walk the entries in order, so the new grant is met before any existing deny
  // entry. Flags of 0 mean that children do not inherit it.
  if (!acl || !InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, sid)) {
    if (acl) LocalFree(acl);
    return nullptr;
  }
  for (DWORD i = 0; old && i < old->AceCount; ++i) {
    void* ace = nullptr;
    // MAXDWORD appends, which keeps the old entries in their order behind the new one. The
    // five-argument AddAce is the Win32 call, not the function of that name below.
    if (!GetAce(old, i, &ace) ||
        !AddAce(acl, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize)) {
      LocalFree(acl);
      return nullptr;
    }
  }
  return acl;
}

int AddAce(const Options& options, std::wstring& output) {
  output.clear();
  const auto ace = options.find(L"-ace");
  // Full access is the sole permission supported; any other text is refused before the account is
  // looked up.
  if (ace == options.end() || ace->second.find(L";p:full") == std::wstring::npos)
    return kBadArguments;
  std::vector<BYTE> sid = AccountSid(ace->second);
  if (sid.empty()) return kFailed;
  const std::wstring& path = options.at(L"-on");
  PSECURITY_DESCRIPTOR current = ReadSecurity(path, DACL_SECURITY_INFORMATION);
  if (!current) return kFailed;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  // The returned dacl points into current, which must therefore stay allocated until WithFullEntry
  // has copied the entries.
  GetSecurityDescriptorDacl(current, &present, &dacl, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(current, &control, &revision);
  PACL grown = WithFullEntry(present ? dacl : nullptr, sid.data());
  SECURITY_DESCRIPTOR descriptor;
  bool written = false;
  // The descriptor merely points to grown, so grown must not be freed before SetFileSecurityW
  // returns.
  if (grown && InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, grown, FALSE)) {
    // Carries the protection state over, so that adding an entry does not switch inheritance on or
    // off.
    const SECURITY_INFORMATION parts =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    written = securityCalls().SetFileSecurityW(path.c_str(), parts, &descriptor) != 0;
  }
  if (grown) LocalFree(grown);
  LocalFree(current);
  return written ? kDone : kFailed;
}

}  // namespace

int RunSetAclTool(int argc, wchar_t** argv, std::wstring& output) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    output.clear();
    return kBadArguments;
  }
  const std::wstring& action = options[L"-actn"];
  if (action == L"list") return List(options, output);
  // Restore gets no options: the object comes from the listing, and -on is there only because
  // ParseOptions demands it.
  if (action == L"restore") return Restore(output);
  if (action == L"setowner") return SetOwner(options, output);
  if (action == L"ace") return AddAce(options, output);
  output.clear();
  return kBadArguments;
}
