// The Windows engine's privileges, read back from the process token: under
// wine the four privileges enable; SeCreateTokenPrivilege, which wine's token
// lacks, fails the first adjustment (1973) and an unknown name the look-up
// (1972); the list stops at its first failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Kestrune/Win/Privileges.h"
#include "Utils/PrintLog.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

namespace {

// Whether the privilege is enabled in the process token now.
bool Enabled(const wchar_t* name) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  LUID luid;
  bool enabled = false;
  if (LookupPrivilegeValueW(nullptr, name, &luid)) {
    PRIVILEGE_SET set{};
    set.PrivilegeCount = 1;
    set.Privilege[0].Luid = luid;
    BOOL held = FALSE;
    enabled = PrivilegeCheck(token, &set, &held) && held;
  }
  CloseHandle(token);
  return enabled;
}

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  std::vector<std::string> Messages() const {
    return NumberedMessages(TestDir::ReadFile(dir.file("Revert.log")));
  }
  TestDir dir;
};

TEST_F(PrivilegesTest, TheFourEnableUnderWine) {
  EXPECT_TRUE(upgradePrivileges());
  for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege",
                              L"SeBackupPrivilege", L"SeChangeNotifyPrivilege"}) {
    EXPECT_TRUE(Enabled(name));
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PrivilegesTest, APrivilegeTheTokenLacksFailsTheFirstAdjustment) {
  EXPECT_FALSE(setPrivilege(nullptr, L"SeCreateTokenPrivilege", true));
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                MsgHead(1973, "LOGFS", "Error") +
                "AdjustTokenPrivileges failed, You do not seem to have privileges of the"}));
}

TEST_F(PrivilegesTest, AnUnknownNameFailsTheLookUp) {
  EXPECT_FALSE(setPrivilege(nullptr, L"SeNoSuchPrivilege", true));
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                MsgHead(1972, "LOGFS", "Error") +
                "LookupPrivilegeValue failed, You do not seem to have privileges of the"}));
}

TEST_F(PrivilegesTest, TheListStopsAtItsFirstFailure) {
  const wchar_t* const list[] = {L"SeCreateTokenPrivilege", L"SeShutdownPrivilege"};
  ASSERT_FALSE(Enabled(L"SeShutdownPrivilege"));
  EXPECT_FALSE(upgradePrivilegeList(list, 2));
  EXPECT_FALSE(Enabled(L"SeShutdownPrivilege"));
  EXPECT_EQ(Messages().size(), 1u);
  // The same privilege alone does enable.
  EXPECT_TRUE(upgradePrivilegeList(list + 1, 1));
  EXPECT_TRUE(Enabled(L"SeShutdownPrivilege"));
}

}  // namespace
