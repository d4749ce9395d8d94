// Directory creation with security: the levels it makes, what only the
// deepest gets, the temporary entry on a refusing parent, and the missing
// root ("store" where the stand-in's security is used).
#include <gtest/gtest.h>

#include "Ostrevin/Win/CreateDir.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

// A failed query returns INVALID_FILE_ATTRIBUTES, which has each bit set and so would pass the
// directory test by itself; the first comparison makes a missing path answer false.
bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path must exist: for a missing one the query returns all bits set and this answers true.
// That is why the tests check IsDirectory first where a new directory is expected to be hidden.
bool IsHidden(const std::wstring& path) {
  return (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Each test starts with a hidden source whose owner, group and protected DACL are set explicitly,
// and with an existing directory `a` that has been given no security of its own. A match with the
// source can therefore only come from copying.
class CreateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir.mkdir(L"source");
    ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
    sourceSecurity = store.entry(source);
    sourceSecurity.owner = L"S-1-5-21-1-2-3-1003";
    sourceSecurity.group = L"S-1-5-21-1-2-3-1004";
    sourceSecurity.isProtected = true;
    sourceSecurity.dacl = {{true, CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, store.user()},
                           {true, 0, FILE_GENERIC_READ, L"S-1-5-32-545"}};
    store.set(source, sourceSecurity);
    a = dir.mkdir(L"a");
  }
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  std::wstring source, a;
  StoreEntry sourceSecurity;
};

TEST_F(CreateDirTest, AnExistingDestinationTakesNoOtherStep) {
  EXPECT_TRUE(CreateDir::createDir(source, a, true));
  // The loop runs over each kind of call up to kCount, kMakeDirectory included, so an existing
  // destination is recognised before a creation is even tried.
  for (int call = 0; call < static_cast<int>(StoreCall::kCount); ++call)
    EXPECT_EQ(store.calls(static_cast<StoreCall>(call)), 0) << call;
  EXPECT_FALSE(IsHidden(a));
  EXPECT_TRUE(host.lines().empty()) << host.dump();
  // The toolkit's log was off for the call and back on after it.
  EXPECT_EQ(host.logStates(), (std::vector<bool>{false, true}));
}

TEST_F(CreateDirTest, MissingLevelsAreMadeOutermostFirstAndOnlyTheLastMatchesTheSource) {
  // Only `a` exists, so both `b` and `c` have to be made.
  const std::wstring b = a + L"\\b", c = b + L"\\c";
  EXPECT_TRUE(CreateDir::createDir(source, c, true));
  EXPECT_TRUE(IsDirectory(b));
  EXPECT_TRUE(IsDirectory(c));
  // One call for `b` and one for `c`: neither level needed a second try.
  EXPECT_EQ(store.calls(StoreCall::kMakeDirectory), 2);
  const StoreEntry last = store.entry(c);
  EXPECT_EQ(last.owner, sourceSecurity.owner);
  EXPECT_EQ(last.group, sourceSecurity.group);
  EXPECT_EQ(last.dacl, sourceSecurity.dacl);
  EXPECT_EQ(last.isProtected, true);
  EXPECT_TRUE(IsHidden(c));
  // A path that was never given an entry yields the store's defaults, so equality shows that
  // nothing of the source reached the middle level.
  EXPECT_EQ(store.entry(b), store.entry(dir.file(L"never-seen")));
  EXPECT_FALSE(IsHidden(b));
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(CreateDirTest, WithoutTheFlagTheDirectoryKeepsItsDefaults) {
  const std::wstring c = a + L"\\c";
  EXPECT_TRUE(CreateDir::createDir(source, c, false));
  EXPECT_TRUE(IsDirectory(c));
  // The flag governs the attributes as well as the security: without it the new directory has no
  // entry in the store and is not hidden.
  EXPECT_FALSE(store.known(c));
  EXPECT_FALSE(IsHidden(c));
  EXPECT_EQ(store.securityCalls(), 0);
}

TEST_F(CreateDirTest, ARefusingParentGetsAUserEntryForTheTimeOfTheCreation) {
  StoreEntry refusing = store.entry(a);
  refusing.group = L"S-1-5-21-1-2-3-513";
  refusing.isProtected = true;
  refusing.dacl = {{true, 0, FILE_GENERIC_READ, store.user()},
                   {true, 0, FILE_ALL_ACCESS, SecurityStore::kSystem}};
  store.set(a, refusing);
  const std::wstring c = a + L"\\c";
  EXPECT_TRUE(CreateDir::createDir(source, c, false));
  EXPECT_TRUE(IsDirectory(c));
  // The first creation is refused by the parent's DACL, where the user has read access only; the
  // second succeeds while the user entry is in place.
  EXPECT_EQ(store.calls(StoreCall::kMakeDirectory), 2);
  EXPECT_EQ(store.entry(a), refusing);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(CreateDirTest, ASecondFailureIsPostedAndTheParentPutBack) {
  StoreEntry before = store.entry(a);
  before.group = L"S-1-5-21-1-2-3-513";
  store.set(a, before);
  const std::wstring c = a + L"\\c";
  // Failures queued for the same call and path are used up in order: the first creation gets
  // ERROR_ACCESS_DENIED, the retry ERROR_WRITE_PROTECT. Only the retry's code is posted.
  store.failCall(StoreCall::kMakeDirectory, c, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kMakeDirectory, c, ERROR_WRITE_PROTECT);
  EXPECT_FALSE(CreateDir::createDir(source, c, true));
  EXPECT_FALSE(IsDirectory(c));
  EXPECT_EQ(store.entry(a), before);
  const std::vector<HostLine> expected = {
      {L"errorSystem", c, L"Could not create directory", ERROR_WRITE_PROTECT}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
  EXPECT_EQ(host.logStates(), (std::vector<bool>{false, true}));
}

TEST_F(CreateDirTest, ASecurityFailureAtTheLastLevelIsPostedAndTheDirectoryStays) {
  const std::wstring c = a + L"\\c";
  // No listing of the source can be made.
  store.failCall(StoreCall::kGetSecurityInfo, source, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kGetSecurityInfo, source, ERROR_ACCESS_DENIED);
  // The answer is still true: a security failure is posted but does not undo the creation, and the
  // hidden attribute is carried over all the same.
  EXPECT_TRUE(CreateDir::createDir(source, c, true));
  EXPECT_TRUE(IsDirectory(c));
  EXPECT_TRUE(IsHidden(c));
  const std::vector<HostLine> expected = {
      {L"error", c, L"Could not set security info (createDir) (You may need to be Domain Admin)",
       0}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

TEST(CreateDirRoot, AMissingDriveHasNoRoot) {
  // Real: wine has no drive Q:.
  RecordingHost host;
  EXPECT_FALSE(CreateDir::createDir(L"Z:\\", L"Q:\\a\\b", true));
  const std::vector<HostLine> lines = host.lines();
  // An ASSERT, because the checks below index the first line. Its path is the whole requested
  // destination, not the root that was looked for.
  ASSERT_EQ(lines.size(), 1u) << host.dump();
  EXPECT_EQ(lines[0].kind, L"errorSystem");
  EXPECT_EQ(lines[0].path, L"Q:\\a\\b");
  EXPECT_EQ(lines[0].text, L"The root directory does not exist");
}

}  // namespace
