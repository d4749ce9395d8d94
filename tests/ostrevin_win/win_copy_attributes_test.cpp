// The attribute, owner and security copy: SetAttributes' steps and codes,
// copySecurity's three roads and the tool's listing round trip ("store" where
// the stand-in keeps the security; times, attributes and sharing are real).
#include <gtest/gtest.h>

#include "Ostrevin/Win/CopyAttributes.h"
#include "Ostrevin/Win/MySetAcl.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

// An owner, group, protected DACL and SACL of the source's own.
StoreEntry OwnSecurity() {
  StoreEntry entry;
  // Each value differs from the store's default entry, so a copy that did nothing cannot pass as a
  // match.
  entry.owner = L"S-1-5-21-1-2-3-1003";
  entry.group = L"S-1-5-21-1-2-3-1004";
  entry.isProtected = true;
  // A deny entry stands between two allow entries: the vectors compare in order, so a copy that
  // sorts or regroups the entries fails.
  entry.dacl = {{true, 0, FILE_GENERIC_READ, L"S-1-5-32-545"},
                {false, 0, DELETE, L"S-1-5-21-1-2-3-1002"},
                {true, 0, 0x1F01FF, SecurityStore::kSystem}};
  entry.sacl = {{true, SUCCESSFUL_ACCESS_ACE_FLAG, FILE_GENERIC_WRITE, L"S-1-1-0"}};
  return entry;
}

// Owner, group, DACL and its protection: what copySecurity carries.
void ExpectSameAccess(const StoreEntry& got, const StoreEntry& want, const char* what) {
  // The SACL is left out on purpose, because the direct copy does not carry it; tests of the full
  // listing compare whole entries instead.
  EXPECT_EQ(got.owner, want.owner) << what;
  EXPECT_EQ(got.group, want.group) << what;
  EXPECT_EQ(got.dacl, want.dacl) << what;
  EXPECT_EQ(got.isProtected, want.isProtected) << what;
}

// Gives the source its own security and places the destination alone in `parent`, so that a
// takeover of the parent directory can be seen and its undoing checked. The source lies outside
// `parent` and is not touched by that.
class SecurityCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = dir.mkdir(L"parent");
    source = dir.file(L"source");
    destination = parent + L"\\destination";
    WinSecDir::Write(source, "s");
    WinSecDir::Write(destination, "d");
    store.set(source, OwnSecurity());
    // Starts from the default entry and makes it distinct: another owner than the user, protection
    // on and one more inheritable entry. The copy kept here is what the tests expect to find again
    // after a takeover.
    parentBefore = store.entry(parent);
    parentBefore.owner = L"S-1-5-21-1-2-3-1001";
    parentBefore.isProtected = true;
    parentBefore.dacl.push_back({true, CONTAINER_INHERIT_ACE, FILE_GENERIC_READ, L"S-1-5-32-545"});
    store.set(parent, parentBefore);
  }
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  std::wstring parent, source, destination;
  StoreEntry parentBefore;
};

TEST_F(SecurityCopy, TheToolsListingRestoresOntoAnotherFileExactly) {
  std::wstring text;
  MySetAcl from(source, &text);
  ASSERT_TRUE(from.listFull());
  // The listing must open with the quoted path, as the next step replaces exactly that part.
  ASSERT_EQ(text.rfind(L"\"" + source + L"\",", 0), 0u) << Narrow(text);
  MySetAcl onto(destination, &text);
  // Keeps the text from the closing quote and comma onward and puts the other path in front:
  // "<source>",rest becomes "<destination>",rest.
  onto.buffer() = L"\"" + destination + text.substr(text.find(L"\","));
  EXPECT_TRUE(onto.restore());
  EXPECT_EQ(store.entry(destination), store.entry(source));
}

TEST_F(SecurityCopy, TheDirectCopyComesFirst) {
  EXPECT_TRUE(copySecurity(source, destination));
  ExpectSameAccess(store.entry(destination), OwnSecurity(), "direct");
  EXPECT_TRUE(store.entry(destination).sacl.empty());
  // A single write shows that neither fallback ran.
  EXPECT_EQ(store.calls(StoreCall::kSetFileSecurity), 1);
}

TEST_F(SecurityCopy, ARefusedDirectCopyTakesTheToolsRestore) {
  // A script fires once, so only the direct copy is refused and the restore's later write to the
  // same path succeeds.
  store.failCall(StoreCall::kSetFileSecurity, destination, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(copySecurity(source, destination));
  // The full listing carries the SACL too.
  EXPECT_EQ(store.entry(destination), OwnSecurity());
  EXPECT_EQ(store.entry(parent), parentBefore);
  // The takeover looks the user's name up, as the next test counts, so zero lookups mean the
  // parent was left alone.
  EXPECT_EQ(store.calls(StoreCall::kLookupAccountName), 0);
}

TEST_F(SecurityCopy, BothRefusedTheParentIsTakenOverAndPutBack) {
  // Two scripts on one path refuse two writes in turn: first the direct copy, then the tool's
  // restore. The third write, made after the takeover, goes through.
  store.failCall(StoreCall::kSetFileSecurity, destination, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kSetFileSecurity, destination, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(copySecurity(source, destination));
  ExpectSameAccess(store.entry(destination), OwnSecurity(), "taken over");
  EXPECT_EQ(store.entry(parent), parentBefore);
  // Owner and entry for the user on the parent, each with the user's name.
  EXPECT_EQ(store.calls(StoreCall::kLookupAccountName), 2);
}

TEST_F(SecurityCopy, WithoutTheSaclRightBothListingsFallBack) {
  // Without this right a read that includes the SACL is refused, so the full listing fails and the
  // smaller one, which has no owner, takes its place.
  store.setSaclRight(false);
  const StoreEntry destinationBefore = store.entry(destination);
  store.failCall(StoreCall::kSetFileSecurity, destination, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kSetFileSecurity, destination, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(copySecurity(source, destination));
  const StoreEntry after = store.entry(destination);
  EXPECT_EQ(after.dacl, OwnSecurity().dacl);
  EXPECT_EQ(after.group, OwnSecurity().group);
  // The listing used has no owner to restore, so the destination keeps the one it had while DACL
  // and group arrive.
  EXPECT_EQ(after.owner, destinationBefore.owner);
  // The parent got its owner set but no user entry. Its listing holds no
  // owner, so the DACL and group come back and the user stays its owner.
  EXPECT_EQ(store.calls(StoreCall::kLookupAccountName), 1);
  const StoreEntry parentAfter = store.entry(parent);
  EXPECT_EQ(parentAfter.dacl, parentBefore.dacl);
  EXPECT_EQ(parentAfter.group, parentBefore.group);
  EXPECT_EQ(parentAfter.isProtected, parentBefore.isProtected);
  EXPECT_EQ(parentAfter.owner, store.user());
}

TEST_F(SecurityCopy, AListingWithoutAQuotedPathChangesNothing) {
  // Neither listing of the destination can be made, so there is no pair.
  store.failCall(StoreCall::kGetSecurityInfo, destination, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kGetSecurityInfo, destination, ERROR_ACCESS_DENIED);
  const StoreEntry destinationBefore = store.entry(destination);
  EXPECT_FALSE(copySecurity(source, destination));
  EXPECT_EQ(store.entry(destination), destinationBefore);
  // No write at all, not even the direct one, so the listings must come before the first attempt
  // to copy.
  EXPECT_EQ(store.calls(StoreCall::kSetFileSecurity), 0);

  // The first two scripts are spent, so the same refusals are set again for the run through
  // SetAttributes.
  store.failCall(StoreCall::kGetSecurityInfo, destination, ERROR_ACCESS_DENIED);
  store.failCall(StoreCall::kGetSecurityInfo, destination, ERROR_ACCESS_DENIED);
  ATTRIBUTES_FILE_INFO info;
  // Valid times are needed to get as far as the security step: with invalid ones SetAttributes
  // stops at code 4, as CodesAndLines shows.
  ASSERT_EQ(CopyAttributes::GetAttributes(source, info), 0);
  EXPECT_EQ(CopyAttributes::SetAttributes(source, destination, CA_FILE, true, info), 6);
  const std::vector<HostLine> expected = {
      {L"error", destination, L"Could not set security info (You may need to be Domain Admin)", 0}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

WIN32_FILE_ATTRIBUTE_DATA Data(const std::wstring& path) {
  // Zeroed first, so a path that cannot be read gives zero times and attributes rather than
  // leftover memory.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data;
}

class SetAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir.file(L"source");
    destination = dir.file(L"destination");
    WinSecDir::Write(source, "s");
    WinSecDir::Write(destination, "d");
    info.valid = 1;
    // Creation and last access share one value and last write lies 111 days later (95904000000000
    // ticks), so a swap of last write with either of the others shows.
    info.creation = TimeOf(126447264000000000ull);
    info.lastAccess = TimeOf(126447264000000000ull);
    info.lastWrite = TimeOf(126543168000000000ull);
  }
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  std::wstring source, destination;
  ATTRIBUTES_FILE_INFO info;
};

TEST_F(SetAttributesTest, CodesAndLines) {
  // Relies on the default constructor leaving the times marked as not valid.
  const ATTRIBUTES_FILE_INFO invalid;
  struct Case {
    const char* what;
    std::wstring from, to;
    CA_TYPE type;
    bool copy;
    // A pointer lets the rows share the fixture's valid times or the invalid ones above.
    const ATTRIBUTES_FILE_INFO* times;
    int code;
    std::vector<HostLine> lines;
  } cases[] = {
      {"copy flag false", source, destination, CA_FILE, false, &info, 0, {}},
      {"same path, valid times", source, source, CA_FILE, true, &info, 0, {}},
      {"same path, invalid times",
       source,
       source,
       CA_FILE,
       true,
       &invalid,
       2,
       {{L"errorSystem", source, L"Could not open destination file", ERROR_SHARING_VIOLATION}}},
      {"invalid times",
       source,
       destination,
       CA_FILE,
       true,
       &invalid,
       4,
       {{L"error", destination, L"Could not set file times", 0}}},
      {"missing file",
       dir.file(L"missing"),
       destination,
       CA_FILE,
       true,
       &info,
       1,
       {{L"errorSystem", dir.file(L"missing"), L"Could not open file with CreateFileW",
         ERROR_FILE_NOT_FOUND}}},
      {"missing directory",
       dir.file(L"missing"),
       destination,
       CA_DIRECTORY,
       true,
       &info,
       1,
       {{L"errorSystem", dir.file(L"missing"), L"Could not open directory", ERROR_FILE_NOT_FOUND}}},
  };
  for (const Case& c : cases) {
    host.clear();
    // The store's counter runs on over all rows, so each row compares with its own start. The rows
    // answering 0 are the unset copy flag and the same path with valid times, and neither may
    // touch security.
    const int before = store.securityCalls();
    EXPECT_EQ(CopyAttributes::SetAttributes(c.from, c.to, c.type, c.copy, *c.times), c.code)
        << c.what;
    EXPECT_EQ(host.lines(), c.lines) << c.what << "\n" << host.dump();
    if (c.code == 0) {
      EXPECT_EQ(store.securityCalls(), before) << c.what;
    }
  }
  // The times of the valid case landed on the file itself.
  EXPECT_EQ(TicksOf(Data(source).ftLastWriteTime), TicksOf(info.lastWrite));
  // Six rows, one of them with the copy flag false and so without a query; the other five account
  // for two queries each, one per path, which makes 10.
  EXPECT_EQ(store.calls(StoreCall::kGetVolumeInformation), 2 * 5);
}

TEST_F(SetAttributesTest, CopiesTimesAttributesOwnerAndSecurity) {
  store.set(source, OwnSecurity());
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CopyAttributes::SetAttributes(source, destination, CA_FILE, true, info), 0);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
  ExpectSameAccess(store.entry(destination), OwnSecurity(), "file");
  const WIN32_FILE_ATTRIBUTE_DATA data = Data(destination);
  EXPECT_EQ(TicksOf(data.ftLastWriteTime), TicksOf(info.lastWrite));
  EXPECT_EQ(TicksOf(data.ftLastAccessTime), TicksOf(info.lastAccess));
  // Masked, because the file system may set other bits, such as the archive bit, by itself.
  EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SetAttributesTest, ADestinationWithoutAccessListsGetsTimesAndAttributesOnly) {
  // The source on C: (the prefix's drive), the destination on Z:, marked FAT.
  WinSecDir onC;  // made for its name only
  // Takes the last part of a fresh directory's name, so the file in the root of C: gets a name of
  // its own in each run: "...\ostrevin-win-12-3" gives "C:\ostrevin-win-ostrevin-win-12-3".
  const std::wstring cSource =
      L"C:\\ostrevin-win-" + onC.path().substr(onC.path().find_last_of(L'\\') + 1);
  WinSecDir::Write(cSource, "c");
  store.set(cSource, OwnSecurity());
  store.markNoAcls(L"Z:\\");
  // Confirms the setup: the source's volume keeps access lists, so it is the destination alone
  // that makes the security step fall away.
  EXPECT_TRUE(CopyAttributes::volumeHasPersistentAcls(cSource));
  EXPECT_FALSE(CopyAttributes::volumeHasPersistentAcls(destination));
  ASSERT_TRUE(SetFileAttributesW(cSource.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const StoreEntry destinationBefore = store.entry(destination);
  EXPECT_EQ(CopyAttributes::SetAttributes(cSource, destination, CA_FILE, true, info), 0);
  EXPECT_EQ(store.entry(destination), destinationBefore);
  EXPECT_EQ(store.securityCalls(), 0);
  EXPECT_EQ(TicksOf(Data(destination).ftLastWriteTime), TicksOf(info.lastWrite));
  EXPECT_TRUE(Data(destination).dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  // This file lies outside the test directory and has to be removed by hand; it is hidden but not
  // read-only, so the delete is not refused for its attributes.
  DeleteFileW(cSource.c_str());
}

TEST_F(SetAttributesTest, OnlyAnEncryptedDirectoryEncryptsItsDestination) {
  const std::wstring sourceDir = dir.mkdir(L"encrypted"), destinationDir = dir.mkdir(L"copy");
  // Marks the directory and the plain file alike, so the type passed to SetAttributes is what
  // makes the results differ. Only the store's entries change; nothing is encrypted on disk.
  for (const std::wstring& path : {sourceDir, source}) {
    StoreEntry entry = store.entry(path);
    entry.encrypted = true;
    store.set(path, entry);
  }
  EXPECT_EQ(CopyAttributes::SetAttributes(sourceDir, destinationDir, CA_DIRECTORY, true, info), 0);
  EXPECT_TRUE(store.entry(destinationDir).encrypted);
  EXPECT_EQ(CopyAttributes::SetAttributes(source, destination, CA_FILE, true, info), 0);
  EXPECT_FALSE(store.entry(destination).encrypted);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(SetAttributesTest, UnreadableSourceAttributesGiveSeven) {
  // The files and their times are in order, so the refused attribute read is the one thing that
  // can give the code.
  store.failCall(StoreCall::kGetFileAttributes, source, ERROR_ACCESS_DENIED);
  EXPECT_EQ(CopyAttributes::SetAttributes(source, destination, CA_FILE, true, info), 7);
  const std::vector<HostLine> expected = {
      {L"errorSystem", source, L"Could not get file attributes", ERROR_ACCESS_DENIED}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

TEST(GetAttributes, ReadsTheThreeTimesOrPosts) {
  RecordingHost host;
  WinSecDir dir;
  const std::wstring path = dir.file(L"timed");
  WinSecDir::Write(path, "t");
  ATTRIBUTES_FILE_INFO info;
  EXPECT_EQ(CopyAttributes::GetAttributes(path, info), 0);
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(TicksOf(info.lastWrite), TicksOf(Data(path).ftLastWriteTime));
  // Uses the same `info` that the good read filled, so a failed read has to set `valid` back from
  // 1 to 0 itself.
  EXPECT_EQ(CopyAttributes::GetAttributes(dir.file(L"missing"), info), 1);
  EXPECT_EQ(info.valid, 0);
  const std::vector<HostLine> expected = {
      {L"errorSystem", dir.file(L"missing"), L"Error opening file: ", ERROR_FILE_NOT_FOUND}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

TEST(VolumeAcls, RootsOfDrivesAndShares) {
  // Real: wine reports every drive as NTFS with persistent access lists and
  // cannot ask a share root.
  EXPECT_TRUE(CopyAttributes::volumeHasPersistentAcls(L"Z:\\some\\where"));
  // A bare drive has to work too, although GetVolumeInformationW wants its root with a trailing
  // backslash.
  EXPECT_TRUE(CopyAttributes::volumeHasPersistentAcls(L"C:"));
  EXPECT_FALSE(CopyAttributes::volumeHasPersistentAcls(L"\\\\server\\share\\dir"));
  // Neither a drive nor a share can be taken from this path, and the answer is then false.
  EXPECT_FALSE(CopyAttributes::volumeHasPersistentAcls(L"relative"));
}

}  // namespace
