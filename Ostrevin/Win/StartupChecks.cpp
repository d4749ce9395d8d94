/*
 * Finds out whether UAC and SMB2 are on and turns the two answers into warning text with steps for
 * the user. isUacEnabled reads the elevation type of the process token; getSmb2State reads the
 * configuration of two services through the service manager. Both return small codes, which
 * uacAndSmb2Text maps to text without asking the system anything, so it can be run with any pair
 * of codes. An empty text means that both were found off.
 */
#include "Ostrevin/Win/StartupChecks.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "Ostrevin/Win/SecurityCalls.h"

namespace Utils {

namespace {

// One numbering serves both checks: isUacEnabled answers 0, 1 or 3, and getSmb2State answers 0, 2,
// 3 or 4. uacAndSmb2Text depends on these values.
constexpr int kUacOff = 0;
constexpr int kUacOn = 1;
constexpr int kSmb2Off = 0;
constexpr int kSmb2On = 2;
constexpr int kNoAccess = 3;
constexpr int kQueryFailed = 4;

// What the check needs of one service's configuration.
struct ServiceFacts {
  std::wstring firstDependency;
  DWORD startType = 0;
};

// Reads the configuration of an open service: a sizing call, then a
// zero-filled buffer of the size it reported.
bool QueryConfiguration(SC_HANDLE service, ServiceFacts* facts) {
  const SecurityCalls& calls = securityCalls();
  DWORD needed = 0;
  // This call is meant to fail: only ERROR_INSUFFICIENT_BUFFER with a size that holds at least the
  // structure makes the cast below valid.
  if (calls.QueryServiceConfigW(service, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(QUERY_SERVICE_CONFIGW)) {
    return false;
  }
  // The strings of the configuration lie in this same buffer, so what is needed must be copied
  // into facts before it goes out of scope.
  std::vector<BYTE> buffer(needed, 0);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!calls.QueryServiceConfigW(service, config, needed, &needed)) return false;
  // The dependency list is a run of NUL-terminated names; only the first counts.
  if (config->lpDependencies) facts->firstDependency = config->lpDependencies;
  facts->startType = config->dwStartType;
  return true;
}

// Opens the named service for a configuration query, reads it and closes it:
// 0, or kNoAccess when it cannot be opened, kQueryFailed when the query or
// the close fails.
int ReadService(SC_HANDLE manager, const wchar_t* name, ServiceFacts* facts) {
  const SecurityCalls& calls = securityCalls();
  const SC_HANDLE service = calls.OpenServiceW(manager, name, SERVICE_QUERY_CONFIG);
  if (!service) return kNoAccess;
  const bool read = QueryConfiguration(service, facts);
  // Closed even after a failed read; a failed close alone also makes the result kQueryFailed.
  const bool closed = calls.CloseServiceHandle(service);
  return read && closed ? 0 : kQueryFailed;
}

// The name in 8-bit characters, compared without regard to case.
bool IsBowser(const std::wstring& name) {
  if (name.empty()) return false;
  // The length -1 makes the size include the terminating NUL, which _stricmp needs: "bowser" takes
  // 7 bytes.
  const int size = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::vector<char> narrow(size, '\0');
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  return _stricmp(narrow.data(), "bowser") == 0;
}

void AddLines(std::wstring* text, std::initializer_list<const wchar_t*> lines) {
  for (const wchar_t* line : lines) {
    text->append(line);
    text->push_back(L'\n');
  }
}

void AddUacSteps(std::wstring* text) {
  AddLines(text, {L"1. Click Start, Control Panel, System and Security, Change User Account "
                  L"Control settings",
                  L"2. Select \"Never notify.\"",
                  L"3. Restart Varnholt Zephyrine data recovery utility."});
}

void AddSmb2Steps(std::wstring* text) {
  AddLines(text, {L"1. Click Start, All Programs, Accessories, Command Prompt.",
                  L"2. Run: \"sc config lanmanworkstation depend= bowser/mrxsmb10/nsi\".",
                  L"3. Run: \"sc config mrxsmb20 start= disabled\".", L"4. Reboot the system."});
}

void AddNote(std::wstring* text) {
  AddLines(text, {L"",
                  L"NOTE: This utility is only supported in Windows Vista and Windows 7. It is "
                  L"not supported in Windows Server 2008, Windows 8 or Windows Server 2012."});
}

// One warning: what was found, why it matters, how to mend it, the steps,
// and the note block unless told otherwise.
void AddWarning(std::wstring* text, const wchar_t* found, const wchar_t* verdict,
                const wchar_t* mend, void (*steps)(std::wstring*), bool note) {
  // The steps come as a function, so the same list can follow differently worded findings.
  AddLines(text, {found, verdict, mend});
  steps(text);
  if (note) AddNote(text);
}

const wchar_t* const kUnsupportedHere =
    L"Varnholt Zephyrine data recovery utility is not supported in this configuration.";
const wchar_t* const kUnsupportedWithUac =
    L"Varnholt Zephyrine data recovery utility is not supported when UAC is enabled.";
const wchar_t* const kUnsupportedWithSmb2 =
    L"Varnholt Zephyrine data recovery utility is not supported when SMB2 is enabled.";
const wchar_t* const kEnsureSmb2Off = L"To ensure that SMB2 is disabled in Windows 7:";

const wchar_t* const kSmb2NoAdmin =
    L"Cannot validate the state of SMB2 support since the running user has no administrative "
    L"priveleges.";
const wchar_t* const kSmb2UnderUac =
    L"Cannot validate the state of SMB2 support when Windows User Access Control (UAC) is enabled.";
const wchar_t* const kSmb2Error = L"Error found while validating the state of SMB2 support.";

}  // namespace

// The low byte of GetVersion is the major version: 6.1 gives 6 and passes, 5.1 gives 5 and does
// not.
bool isVistaOrLater() { return (GetVersion() & 0xFF) > 5; }

int isUacEnabled() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return kNoAccess;
  DWORD type = 0;
  const bool read = securityCalls().GetTokenElevationType(token, &type);
  CloseHandle(token);
  if (!read) return kNoAccess;
  // The full and limited types belong to the two halves of a logon that UAC has split, so either
  // one counts as on.
  return type == TokenElevationTypeDefault ? kUacOff : kUacOn;
}

int getSmb2State() {
  const SecurityCalls& calls = securityCalls();
  // Full access to the service manager needs administrator rights, so an ordinary user ends here
  // with kNoAccess; the wording chosen in uacAndSmb2Text relies on this.
  const SC_HANDLE manager = calls.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return kNoAccess;
  ServiceFacts workstation, smb20;
  int result = ReadService(manager, L"lanmanworkstation", &workstation);
  if (result == 0) result = ReadService(manager, L"mrxsmb20", &smb20);
  // The manager is closed whatever the reads gave, and a failed close never replaces an earlier
  // error.
  if (!calls.CloseServiceHandle(manager) && result == 0) result = kQueryFailed;
  if (result != 0) return result;
  const bool clientOff = IsBowser(workstation.firstDependency);
  const bool driverOff = smb20.startType == SERVICE_DISABLED;
  // Both changes must be in place: "bowser" as first dependency with start type 4 (disabled) gives
  // 0, but with start type 3 gives 2.
  return clientOff && driverOff ? kSmb2Off : kSmb2On;
}

std::wstring uacAndSmb2Text(int u, int s) {
  std::wstring text;
  if (u == kUacOn) {
    AddWarning(&text, L"Windows User Access Control (UAC) is enabled.", kUnsupportedHere,
               L"To disable UAC in Windows 7:", AddUacSteps, true);
  } else if (u != kUacOff) {
    // Any code but 0 and 1 lands here, such as kNoAccess when the token could not be read.
    AddWarning(
        &text, L"Error found while validating the state of Windows User Access Control (UAC).",
        kUnsupportedWithUac, L"To ensure that UAC is disabled in Windows 7:", AddUacSteps, false);
  }
  if (s == kSmb2On) {
    AddWarning(&text, L"SMB2 is enabled.", kUnsupportedHere, L"To disable SMB2 in Windows 7:",
               AddSmb2Steps, true);
  } else if (s == kNoAccess) {
    // The UAC answer picks the likely reason for the refusal: with UAC off the user lacks rights,
    // with UAC on it is UAC, and otherwise the general error is shown. So u = 1 and s = 3 gives
    // two warnings, both naming UAC.
    const wchar_t* found = u == kUacOff ? kSmb2NoAdmin : u == kUacOn ? kSmb2UnderUac : kSmb2Error;
    AddWarning(&text, found, kUnsupportedWithSmb2, kEnsureSmb2Off, AddSmb2Steps, true);
  } else if (s != kSmb2Off) {
    // Catches the remaining codes, such as kQueryFailed, so an unknown state is reported and not
    // taken for off.
    AddWarning(&text, kSmb2Error, kUnsupportedWithSmb2, kEnsureSmb2Off, AddSmb2Steps, true);
  }
  return text;
}

std::wstring checkUacAndSmb2() {
  const int u = isUacEnabled();
  const int s = getSmb2State();
  return uacAndSmb2Text(u, s);
}

}  // namespace Utils
