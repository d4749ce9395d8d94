// The server address behind a destination path and the user and group lines
// of the log header: as wine answers them (no network, no domain) and through
// the stand-in's mapped drives, principal name and domain controller. Name
// resolution is always the system's, used with "localhost" only.
#include <gtest/gtest.h>

#include <string>

#include "Ostrevin/Win/MountIp.h"
#include "Ostrevin/Win/StoreMessagesWin.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"

namespace {

TEST(MountIp, AddressOfTheServerOfARealPath) {
  RecordingHost host;
  // In the first case the run after the leading backslashes ends at the next backslash and gives
  // "localhost", hence 127.0.0.1. "C:\data" has no two backslashes together, and three backslashes
  // alone hold no server name; both give an empty address.
  struct Case {
    std::wstring path;
    std::wstring address;
  } cases[] = {
      {L"\\\\localhost\\share\\dir", L"127.0.0.1"},
      {L"\\\\localhost", L"127.0.0.1"},
      {L"\\\\LOCALHOST\\share", L"127.0.0.1"},
      // Two backslashes anywhere make a UNC name; the server is the first run
      // after a backslash.
      {L"x\\\\localhost\\share", L"127.0.0.1"},
      {L"C:\\data", L""},
      {L"Z:\\tmp", L""},
      {L"\\\\nosuchhost\\share", L""},
      {L"\\\\\\", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    // The second argument has no influence on the addresses expected here.
    EXPECT_EQ(Utils::getMountIp(c.path, L"ignored"), c.address) << Narrow(c.path);
  }
  // A host that does not resolve is answered with an empty string and leaves no line in the log.
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(MountIp, AMappedDriveResolvesTheServerOfItsShare) {
  SecurityStore store;
  store.mapDrive(L"M:", L"\\\\localhost\\share");
  // This drive is mapped, but its server does not resolve. It ends like the unmapped P: below,
  // with an empty address.
  store.mapDrive(L"N:", L"\\\\nosuchhost\\share");
  EXPECT_EQ(Utils::getMountIp(L"M:\\dir", L""), L"127.0.0.1");
  // Drive letters match without regard to case, and folders below the drive do not change the
  // server.
  EXPECT_EQ(Utils::getMountIp(L"m:\\dir\\deeper", L""), L"127.0.0.1");
  EXPECT_EQ(Utils::getMountIp(L"N:\\dir", L""), L"");
  EXPECT_EQ(Utils::getMountIp(L"P:\\dir", L""), L"");
  // One question for each of the four paths above, so the answer for M: is not kept for the
  // lower-case m:.
  EXPECT_EQ(store.calls(StoreCall::kWNetGetUniversalName), 4);
  // A UNC name is not asked about.
  EXPECT_EQ(Utils::getMountIp(L"\\\\localhost\\share", L""), L"127.0.0.1");
  EXPECT_EQ(store.calls(StoreCall::kWNetGetUniversalName), 4);
}

TEST(UserGroups, WineHasNoPrincipalName) {
  RecordingHost host;
  // Both headings are written even when there is no name to put after the first.
  EXPECT_EQ(StoreMessages::GetUserGroups(), L"Username:\t\r\nGroups: \r\n");
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(UserGroups, TheGroupsOfTheDomainControllerAreNumbered) {
  SecurityStore store;
  store.setPrincipalName(L"alice@corp.example");
  store.setDomainController(L"corp.example", L"\\\\dc1");
  store.setDomainGroups(L"alice", {L"Domain Users", L"Backup Operators"});
  // The name is split at the "@": the controller is looked up for corp.example, and that
  // controller is asked for the groups of alice. Each group gets its own numbered line, and an
  // empty line closes the list.
  EXPECT_EQ(StoreMessages::GetUserGroups(),
            L"Username:\talice@corp.example\r\n"
            L"Groups: \t\t1) Domain Users\r\n\t\t2) Backup Operators\r\n\r\n");
  // Each buffer the network calls handed out has been given back.
  EXPECT_EQ(store.netBuffersOut(), 0);
  EXPECT_EQ(store.calls(StoreCall::kNetUserGetGroups), 1);
}

TEST(UserGroups, FailedLookUpsLeaveTheGroupsEmpty) {
  struct Case {
    const char* what;
    std::wstring principal;
    bool controller;
    bool groups;
  } cases[] = {
      {"no controller", L"alice@corp.example", false, true},
      {"account unknown to the controller", L"alice@corp.example", true, false},
      {"no domain in the name", L"alice", true, true},
  };
  for (const Case& c : cases) {
    // A new store for each case keeps a controller or group list of one case from answering in the
    // next.
    SecurityStore store;
    store.setPrincipalName(c.principal);
    if (c.controller) store.setDomainController(L"corp.example", L"\\\\dc1");
    if (c.groups) store.setDomainGroups(L"alice", {L"Domain Users"});
    // The name is still shown when the groups cannot be found. In the third case both controller
    // and groups are set, so it is only the missing "@" that prevents the look-up.
    EXPECT_EQ(StoreMessages::GetUserGroups(), L"Username:\t" + c.principal + L"\r\nGroups: \r\n")
        << c.what;
    EXPECT_EQ(store.netBuffersOut(), 0) << c.what;
  }
}

TEST(UserGroups, TheDomainIsWhatFollowsTheFirstAt) {
  SecurityStore store;
  store.setPrincipalName(L"bob@sub@corp.example");
  store.setDomainController(L"sub@corp.example", L"\\\\dc2");
  store.setDomainGroups(L"bob", {L"Operators"});
  EXPECT_EQ(StoreMessages::GetUserGroups(),
            L"Username:\tbob@sub@corp.example\r\nGroups: \t\t1) Operators\r\n\r\n");
}

TEST(UserGroups, ALongNameIsReadWhole) {
  SecurityStore store;
  // With "@corp.example" the name comes to 713 characters.
  const std::wstring account(700, L'a');
  const std::wstring name = account + L"@corp.example";
  store.setPrincipalName(name);
  store.setDomainController(L"corp.example", L"\\\\dc1");
  store.setDomainGroups(account, {L"Domain Users"});
  EXPECT_EQ(StoreMessages::GetUserGroups(),
            L"Username:\t" + name + L"\r\nGroups: \t\t1) Domain Users\r\n\r\n");
  // The sizing call and the read.
  EXPECT_EQ(store.calls(StoreCall::kGetUserPrincipalName), 2);
}

TEST(UserGroups, ManyGroupsAreNumberedInOrder) {
  SecurityStore store;
  store.setPrincipalName(L"carol@corp.example");
  store.setDomainController(L"corp.example", L"\\\\dc1");
  std::vector<std::wstring> groups;
  std::wstring expected = L"Username:\tcarol@corp.example\r\nGroups: ";
  // Twelve groups take the numbers into two digits, where sorting by text would put G10 before G2.
  for (int i = 1; i <= 12; ++i) {
    groups.push_back(L"G" + std::to_wstring(i));
    expected += L"\t\t" + std::to_wstring(i) + L") G" + std::to_wstring(i) + L"\r\n";
  }
  store.setDomainGroups(L"carol", groups);
  // The added line end is the empty line that closes the list.
  EXPECT_EQ(StoreMessages::GetUserGroups(), expected + L"\r\n");
  EXPECT_EQ(store.netBuffersOut(), 0);
}

}  // namespace
