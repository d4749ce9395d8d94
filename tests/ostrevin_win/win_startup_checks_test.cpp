// The start-up checks: the warning text for every pair of check results, the
// checks as wine answers them, and the SMB2 and UAC checks through the
// stand-in's service manager and token.
#include <gtest/gtest.h>

#include <string>

#include "Ostrevin/Win/StartupChecks.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"

namespace {

// These strings are joined from one another while the program starts. Within one source file that
// happens in order of definition, so the steps and the note must stay above the texts that use
// them.
const std::wstring kUacSteps =
    L"1. Click Start, Control Panel, System and Security, Change User Account Control settings\n"
    L"2. Select \"Never notify.\"\n"
    L"3. Restart Varnholt Zephyrine data recovery utility.\n";
const std::wstring kSmb2Steps =
    L"1. Click Start, All Programs, Accessories, Command Prompt.\n"
    L"2. Run: \"sc config lanmanworkstation depend= bowser/mrxsmb10/nsi\".\n"
    L"3. Run: \"sc config mrxsmb20 start= disabled\".\n"
    L"4. Reboot the system.\n";
// The leading newline puts a blank line between the last step and the note.
const std::wstring kNote =
    L"\n"
    L"NOTE: This utility is only supported in Windows Vista and Windows 7. It is not supported in "
    L"Windows Server 2008, Windows 8 or Windows Server 2012.\n";
const std::wstring kSmb2Advice =
    L"Varnholt Zephyrine data recovery utility is not supported when SMB2 is enabled.\n"
    L"To ensure that SMB2 is disabled in Windows 7:\n" +
    kSmb2Steps + kNote;

// Each of the texts from here to kF is compared whole, so an edit to wording, spelling or line
// breaks has to be made in the program and here together.
const std::wstring kA =
    L"Windows User Access Control (UAC) is enabled.\n"
    L"Varnholt Zephyrine data recovery utility is not supported in this "
    L"configuration.\n"
    L"To disable UAC in Windows 7:\n" +
    kUacSteps + kNote;
// Unlike the other five texts this one ends without the note. After a UAC error alone the note is
// therefore missing, while kB + kF carries it once and kA + kE twice.
const std::wstring kB =
    L"Error found while validating the state of Windows User Access Control (UAC).\n"
    L"Varnholt Zephyrine data recovery utility is not supported when UAC is enabled.\n"
    L"To ensure that UAC is disabled in Windows 7:\n" +
    kUacSteps;
const std::wstring kC =
    L"SMB2 is enabled.\n"
    L"Varnholt Zephyrine data recovery utility is not supported in this "
    L"configuration.\n"
    L"To disable SMB2 in Windows 7:\n" +
    kSmb2Steps + kNote;
const std::wstring kD =
    L"Cannot validate the state of SMB2 support since the running user has no administrative "
    L"priveleges.\n" +
    kSmb2Advice;
const std::wstring kE =
    L"Cannot validate the state of SMB2 support when Windows User Access Control (UAC) is "
    L"enabled.\n" +
    kSmb2Advice;
const std::wstring kF = L"Error found while validating the state of SMB2 support.\n" + kSmb2Advice;

// The UAC results 0, 1 and 3 and the SMB2 results 0, 2, 3 and 4 make the twelve pairs listed. The
// UAC part always comes first, and an SMB2 result of 3 is worded by the UAC result: 0 gives kD, 1
// gives kE and 3 gives kF.
TEST(StartupChecks, TextForEveryPairOfResults) {
  struct Case {
    int u;
    int s;
    std::wstring text;
  } cases[] = {
      {0, 0, L""},     {1, 0, kA},      {3, 0, kB},      {0, 2, kC},
      {0, 3, kD},      {1, 3, kA + kE}, {3, 3, kB + kF}, {0, 4, kF},
      {1, 2, kA + kC}, {3, 2, kB + kC}, {1, 4, kA + kF}, {3, 4, kB + kF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::uacAndSmb2Text(c.u, c.s), c.text) << c.u << ", " << c.s;
  }
}

// No SecurityStore is made here, so the answers are wine's own. UAC 1 and SMB2 3 then select kA +
// kE in the combined text.
TEST(StartupChecks, WineAnswersUacOnAndNoWorkstationService) {
  RecordingHost host;
  EXPECT_TRUE(Utils::isVistaOrLater());
  EXPECT_EQ(Utils::isUacEnabled(), 1);
  EXPECT_EQ(Utils::getSmb2State(), 3);
  EXPECT_EQ(Utils::checkUacAndSmb2(), kA + kE);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

// The answer is 0 only when two things hold: the first dependency is bowser as a whole name in any
// letter case, and mrxsmb20 is disabled. A bowser in second place, a longer name such as Bowser2
// or an empty list gives 2.
TEST(StartupChecks, Smb2StateFromTheServiceConfiguration) {
  struct Case {
    const char* what;
    std::vector<std::wstring> dependencies;
    DWORD smb20Start;
    int state;
  } cases[] = {
      {"bowser first, mrxsmb20 disabled", {L"Bowser", L"MRxSmb10", L"NSI"}, SERVICE_DISABLED, 0},
      {"only bowser", {L"BOWSER"}, SERVICE_DISABLED, 0},
      {"bowser first, mrxsmb20 on demand",
       {L"Bowser", L"MRxSmb10", L"NSI"},
       SERVICE_DEMAND_START,
       2},
      {"bowser second", {L"MRxSmb10", L"bowser", L"NSI"}, SERVICE_DISABLED, 2},
      {"a longer first name", {L"Bowser2", L"NSI"}, SERVICE_DISABLED, 2},
      {"no dependencies", {}, SERVICE_DISABLED, 2},
  };
  for (const Case& c : cases) {
    SecurityStore store;
    store.setService(L"LanmanWorkstation", SERVICE_AUTO_START, c.dependencies);
    // The services are registered in mixed case here and in lower case in the next test, and must
    // be found either way.
    store.setService(L"MRxSmb20", c.smb20Start, {});
    EXPECT_EQ(Utils::getSmb2State(), c.state) << c.what;
    EXPECT_EQ(store.openServiceHandles(), 0) << c.what;
    // The manager and the services are all released by the same call, so the number of opens must
    // equal the number of closes. Together with the zero above, this also rules out surplus close
    // calls.
    EXPECT_EQ(store.calls(StoreCall::kOpenSCManager) + store.calls(StoreCall::kOpenService),
              store.calls(StoreCall::kCloseServiceHandle))
        << c.what;
  }
}

// The table separates two kinds of failure. What cannot be opened, whether manager or service,
// gives 3; once the handles are open, a query or a close that fails gives 4.
TEST(StartupChecks, Smb2StateWhenTheManagerOrAServiceFails) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*arrange)(SecurityStore&);
    int state;
  } cases[] = {
      {"manager refused", [](SecurityStore& s) { s.setManagerAccess(false); }, 3},
      {"no workstation service", [](SecurityStore& s) { s.removeService(L"lanmanworkstation"); },
       3},
      {"no mrxsmb20 service", [](SecurityStore& s) { s.removeService(L"mrxsmb20"); }, 3},
      {"workstation open refused",
       [](SecurityStore& s) {
         s.failServiceCall(StoreCall::kOpenService, L"lanmanworkstation", ERROR_ACCESS_DENIED);
       },
       3},
      {"workstation sizing call fails",
       [](SecurityStore& s) {
         // Each service is queried twice, first for the size and then for the data. Without a last
         // argument the failure hits the sizing call.
         s.failServiceCall(StoreCall::kQueryServiceConfig, L"lanmanworkstation",
                           ERROR_ACCESS_DENIED);
       },
       4},
      {"workstation query fails",
       [](SecurityStore& s) {
         // The trailing 1 lets one call through, so the sizing succeeds and the read after it is
         // the call that fails.
         s.failServiceCall(StoreCall::kQueryServiceConfig, L"lanmanworkstation",
                           ERROR_ACCESS_DENIED, 1);
       },
       4},
      {"mrxsmb20 query fails",
       [](SecurityStore& s) {
         s.failServiceCall(StoreCall::kQueryServiceConfig, L"mrxsmb20", ERROR_ACCESS_DENIED, 1);
       },
       4},
      {"workstation close fails",
       [](SecurityStore& s) {
         // By the time a handle is closed the configuration has been read and says that SMB2 is
         // off, yet the failed close still turns the answer into 4.
         s.failServiceCall(StoreCall::kCloseServiceHandle, L"lanmanworkstation",
                           ERROR_INVALID_HANDLE);
       },
       4},
      {"manager close fails",
       [](SecurityStore& s) {
         s.failServiceCall(StoreCall::kCloseServiceHandle, L"", ERROR_INVALID_HANDLE);
       },
       4},
  };
  for (const Case& c : cases) {
    SecurityStore store;
    // SMB2 off, so that only the failure changes the answer.
    store.setService(L"lanmanworkstation", SERVICE_AUTO_START, {L"Bowser"});
    // With this configuration the table of the previous test gives 0, so a 3 or a 4 below can come
    // only from the arranged failure, which has to be applied after it.
    store.setService(L"mrxsmb20", SERVICE_DISABLED, {});
    c.arrange(store);
    EXPECT_EQ(Utils::getSmb2State(), c.state) << c.what;
    // The early exits are covered too: a service that cannot be opened must not leave the
    // manager's handle behind.
    EXPECT_EQ(store.openServiceHandles(), 0) << c.what;
  }
}

TEST(StartupChecks, TheStandInsDefaultIsWindows7WithSmb2On) {
  SecurityStore store;
  EXPECT_EQ(Utils::getSmb2State(), 2);
  EXPECT_EQ(store.calls(StoreCall::kOpenSCManager), 1);
  EXPECT_EQ(store.calls(StoreCall::kOpenService), 2);
  // A sizing call and a read per service.
  EXPECT_EQ(store.calls(StoreCall::kQueryServiceConfig), 4);
  // One manager and two services were opened, which makes three handles to close.
  EXPECT_EQ(store.calls(StoreCall::kCloseServiceHandle), 3);
}

// A full and a limited token are the two halves of a split administrator token, so both mean that
// UAC is on, even when the process itself runs elevated.
TEST(StartupChecks, UacStateFromTheTokensElevationType) {
  struct Case {
    DWORD type;
    DWORD failure;
    int state;
  } cases[] = {
      {TokenElevationTypeDefault, 0, 0},
      {TokenElevationTypeFull, 0, 1},
      {TokenElevationTypeLimited, 0, 1},
      {TokenElevationTypeDefault, ERROR_INVALID_PARAMETER, 3},
  };
  for (const Case& c : cases) {
    SecurityStore store;
    store.setElevationType(c.type, c.failure);
    EXPECT_EQ(Utils::isUacEnabled(), c.state) << c.type << " " << c.failure;
  }
}

TEST(StartupChecks, ACheckedMachineWithEverythingOffGivesNoText) {
  SecurityStore store;
  store.setElevationType(TokenElevationTypeDefault);
  store.setService(L"lanmanworkstation", SERVICE_AUTO_START, {L"Bowser", L"MRxSmb10", L"NSI"});
  store.setService(L"mrxsmb20", SERVICE_DISABLED, {});
  // Both checks answer 0 here, the one pair of results with an empty text.
  EXPECT_EQ(Utils::checkUacAndSmb2(), L"");
  store.setElevationType(TokenElevationTypeLimited);
  store.setManagerAccess(false);
  // The same store is changed and asked again, so the checks may not remember an earlier answer.
  // The refused manager gives 3, and because UAC is now on the text is kE and not kD.
  EXPECT_EQ(Utils::checkUacAndSmb2(), kA + kE);
}

}  // namespace
