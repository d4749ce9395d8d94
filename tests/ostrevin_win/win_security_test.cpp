// The access list of the current user alone, the container test on a handle,
// and the privileges the program raises at start-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Ostrevin/Win/GeneralWin.h"
#include "Ostrevin/Win/UtilsWin.h"
#include "Ostrevin/Win/WindowsSecurity.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

// The privilege test compares whole HostLine records, so this text has to equal the program's
// alert character for character.
const wchar_t* kPrivilegeText =
    L"You do not seem to have privileges of the Domain Admin, and you may be restricted as to "
    L"files that will be copied";

// The call replaces the access list instead of editing it: an allow, a deny and an inheritable
// entry go in, and none of the three comes out.
TEST(WindowsSecurity, ThreeEntriesBecomeOneForTheUserWithEveryRight) {
  WinSecDir dir;
  SecurityStore store;
  const std::wstring path = dir.file(L"three");
  WinSecDir::Write(path, "x");
  // Starting from the stored entry keeps its real owner and group, which the last two checks need
  // in order to show that only the list was changed.
  StoreEntry before = store.entry(path);
  before.dacl = {{true, 0, FILE_GENERIC_READ, L"S-1-1-0"},
                 {false, 0, DELETE, L"S-1-5-32-545"},
                 {true, OBJECT_INHERIT_ACE, 0x1F01FF, SecurityStore::kSystem}};
  store.set(path, before);

  ASSERT_EQ(set_windows_security(path), 0);
  const StoreEntry after = store.entry(path);
  ASSERT_EQ(after.dacl.size(), 1u);
  // The mask is compared as all 32 bits set, not as a file-specific set of rights, and the zero
  // flags mean that the entry is not inheritable.
  EXPECT_EQ(after.dacl[0], (StoreAce{true, 0, 0xFFFFFFFF, TokenUserSid()}));
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.group, before.group);
}

TEST(WindowsSecurity, RefusalsSetErrno) {
  WinSecDir dir;
  SecurityStore store;
  const std::wstring path = dir.file(L"refused");
  WinSecDir::Write(path, "x");
  // Access denied has an errno value of its own; the sharing violation is the example of a code
  // that falls to EINVAL.
  struct Case {
    DWORD code;
    int errnoValue;
  } cases[] = {{ERROR_ACCESS_DENIED, EACCES}, {ERROR_SHARING_VIOLATION, EINVAL}};
  for (const Case& c : cases) {
    store.failCall(StoreCall::kSetFileSecurity, path, c.code);
    // errno is cleared before each call so that a value left by the previous case cannot pass for
    // this one's answer.
    errno = 0;
    EXPECT_EQ(set_windows_security(path), -1) << c.code;
    EXPECT_EQ(errno, c.errnoValue) << c.code;
    // The Windows code must survive beside errno, so nothing between the refusal and the return
    // may overwrite the thread's last error.
    EXPECT_EQ(GetLastError(), c.code);
  }
  // A real refusal of the store's rules: not the owner, no WRITE_DAC.
  StoreEntry foreign = store.entry(path);
  // Both changes are needed. An owner may rewrite the access list whatever the list says, so the
  // user must lose the ownership as well as be left with read access only.
  foreign.owner = L"S-1-5-21-1-2-3-1001";
  foreign.dacl = {{true, 0, FILE_GENERIC_READ, store.user()}};
  store.set(path, foreign);
  errno = 0;
  EXPECT_EQ(set_windows_security(path), -1);
  EXPECT_EQ(errno, EACCES);
  // A refused call leaves the stored entry whole: owner, group and list are all compared.
  EXPECT_EQ(store.entry(path), foreign);
}

TEST(WindowsSecurity, WithoutAThreadTokenTheProcessUserIsUsed) {
  HANDLE token = nullptr;
  // This is the precondition of the test. The thread is not impersonating, so asking for its token
  // fails with ERROR_NO_TOKEN, and the user has to come from the process token.
  ASSERT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  WinSecDir dir;
  SecurityStore store;
  store.setUser(L"S-1-5-21-9-9-9-1234", {SecurityStore::kAdministrators});
  const std::wstring path = dir.file(L"process-user");
  WinSecDir::Write(path, "x");
  ASSERT_EQ(set_windows_security(path), 0);
  const StoreEntry after = store.entry(path);
  ASSERT_EQ(after.dacl.size(), 1u);
  EXPECT_EQ(after.dacl[0].sid, TokenUserSid());
  // Two empty strings would also have compared equal above, so the SID must be shown to hold
  // something.
  EXPECT_FALSE(TokenUserSid().empty());
}

// The answer is 0 when the signature is there and 1 when it is not, and a file shorter than four
// bytes counts as not having it.
TEST(IsCompressedOnAHandle, AnswersFromTheFirstFourBytesAndRewinds) {
  WinSecDir dir;
  struct Case {
    std::string bytes;
    int expected;
  } cases[] = {{"", 1},
               {"C", 1},
               {std::string("CMP\x03", 4), 0},
               {std::string("CMP\x04", 4), 1},
               {std::string("CMP\x03", 4) + std::string(600, 'z'), 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::wstring path = dir.file(L"case-" + std::to_wstring(n++));
    WinSecDir::Write(path, c.bytes);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The counter was already raised when the path was built, so a failure in the first case is
    // reported as 1.
    EXPECT_EQ(General::isCompressed(file), c.expected) << n;
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0u) << n;
    // The read is at the current position; afterwards the position is 0.
    SetFilePointer(file, static_cast<LONG>(c.bytes.size() / 2 + 1), nullptr, FILE_BEGIN);
    // The offset size / 2 + 1 never leaves the signature in view. The four-byte file is read from
    // 3, with one byte left; the 604-byte file from 303, among the z's; the empty file from 1,
    // past its end.
    EXPECT_EQ(General::isCompressed(file), 1) << n;
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0u) << n;
    // No seek precedes this third call. It finds the signature only because the second call
    // rewound the file, even though its answer was 1.
    EXPECT_EQ(General::isCompressed(file), c.expected) << n;
    CloseHandle(file);
  }
}

// False covers three cases alike: a name the system does not know, a privilege the token does not
// hold, and one it holds but has switched off.
bool PrivilegeEnabled(const wchar_t* name) {
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return false;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The count takes 4 bytes and each entry 12, so the buffer has room for (4096 - 4) / 12 = 341
  // privileges.
  BYTE buffer[4096];
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size);
  CloseHandle(token);
  const auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID& l = privileges->Privileges[i].Luid;
    // A LUID is a structure of two halves without an equality operator, so both halves are
    // compared.
    if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
      return (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

TEST(Privileges, AMissingOrUnknownPrivilegeGivesOneAlert) {
  for (const wchar_t* name : {L"SeCreateTokenPrivilege", L"SeNoSuchPrivilege"}) {
    // Each name gets a fresh host, so the expected single alert cannot be one left over from the
    // name before.
    RecordingHost host;
    EXPECT_FALSE(General::setPrivilege(nullptr, name, 1)) << Narrow(name);
    const std::vector<HostLine> expected = {{L"alert", L"WARNING", kPrivilegeText, 0x104}};
    EXPECT_EQ(host.lines(), expected) << host.dump();
  }
}

TEST(Privileges, UpgradeEnablesTheFourWithoutAlert) {
  RecordingHost host;
  EXPECT_TRUE(General::upgradePrivileges());
  EXPECT_TRUE(host.lines().empty()) << host.dump();
  for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege",
                              L"SeBackupPrivilege", L"SeChangeNotifyPrivilege"}) {
    EXPECT_TRUE(PrivilegeEnabled(name)) << Narrow(name);
  }
  // A last argument of 0 switches the privilege off. The check after it also shows that the helper
  // can answer false for a privilege the token holds, which gives weight to the four answers
  // above.
  EXPECT_TRUE(General::setPrivilege(nullptr, L"SeBackupPrivilege", 0));
  EXPECT_FALSE(PrivilegeEnabled(L"SeBackupPrivilege"));
}

TEST(Privileges, TheListStopsAtTheFirstFailure) {
  RecordingHost host;
  // The privilege has to start out off, or the check after the failed list could not tell a
  // skipped entry from one that was enabled.
  ASSERT_FALSE(PrivilegeEnabled(L"SeShutdownPrivilege"));
  EXPECT_FALSE(General::enablePrivileges({L"SeCreateTokenPrivilege", L"SeShutdownPrivilege"}));
  EXPECT_EQ(host.lines().size(), 1u) << host.dump();
  EXPECT_FALSE(PrivilegeEnabled(L"SeShutdownPrivilege"));
  // The same privilege alone does enable, so the stop is what left it off.
  EXPECT_TRUE(General::enablePrivileges({L"SeShutdownPrivilege"}));
  // The privilege stays on in the token of this process, so tests that run later in it cannot
  // count on finding it off.
  EXPECT_TRUE(PrivilegeEnabled(L"SeShutdownPrivilege"));
}

TEST(Lookups, ThreadsOfThisProcessAreCounted) {
  const int before = Utils::CountThreads();
  EXPECT_GE(before, 1);
  std::mutex mutex;
  std::condition_variable cv;
  bool counted = false;
  std::thread extra([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return counted; });
  });
  // The extra thread cannot end before it is counted, because it waits for the flag. The check is
  // not a fatal one: returning early would destroy a thread that was never joined, which ends the
  // program.
  EXPECT_EQ(Utils::CountThreads(), before + 1);
  {
    // The flag is set under the mutex, so the change cannot fall between the waiter's test of it
    // and its going to sleep. If the thread has not begun to wait yet, it sees the flag and does
    // not wait.
    std::lock_guard<std::mutex> lock(mutex);
    counted = true;
  }
  cv.notify_one();
  extra.join();
}

TEST(Lookups, TheOwnerOfARealFileHasAnAccountName) {
  WinSecDir dir;
  const std::wstring path = dir.file(L"owned");
  WinSecDir::Write(path, "x");
  std::wstring account;
  EXPECT_TRUE(Utils::GetFileOwner(path, &account));
  EXPECT_FALSE(account.empty());
  // The account argument may be left out, and a file that is not there gives false.
  EXPECT_FALSE(Utils::GetFileOwner(dir.file(L"missing")));
}

}  // namespace
