// Clearing read-only, deletion with its fallbacks, carrying encryption over to
// a copy, and the destination file's opens and close.
#include <gtest/gtest.h>

#include "Ostrevin/Win/GeneralWin.h"
#include "Ostrevin/Win/RootFileWin.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

// Writes at the handle's current position, which lets the tests below detect a reopened or
// truncated file. A short write counts as a failure even when WriteFile itself succeeds.
bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A DACL that lets the user read the file but not delete it.
StoreEntry Undeletable(SecurityStore& store, const std::wstring& path) {
  // Starting from the current entry keeps the fields that are not assigned below.
  StoreEntry entry = store.entry(path);
  entry.owner = L"S-1-5-21-1-2-3-1001";
  entry.group = L"S-1-5-21-1-2-3-513";
  entry.dacl = {{true, 0, FILE_GENERIC_READ, store.user()},
                {true, 0, 0x1F01FF, SecurityStore::kSystem}};
  // Protection keeps inheritable entries of the parent directory from adding rights to the two
  // listed here.
  entry.isProtected = true;
  store.set(path, entry);
  return entry;
}

TEST(GeneralDelete, AReadOnlyFileGoesAtTheSecondRemovalWithoutALine) {
  RecordingHost host;
  WinSecDir dir;
  const std::wstring path = dir.file(L"read-only");
  WinSecDir::Write(path, "x");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Shows that the plain removal really is refused for a read-only file, so the success below has
  // to come from a later step of deleteFile.
  ASSERT_NE(_wremove(path.c_str()), 0);
  EXPECT_TRUE(General::deleteFile(path));
  EXPECT_FALSE(WinSecDir::Exists(path));
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(GeneralDelete, RemoveROKeepsTheOtherAttributes) {
  RecordingHost host;
  WinSecDir dir;
  const std::wstring path = dir.file(L"hidden");
  WinSecDir::Write(path, "x");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), kept | FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(General::RemoveRO(path));
  // The mask leaves out bits the file system may set by itself, such as the archive bit. Hidden is
  // 2, system 4 and read-only 1, so the file starts with 7 under the mask and must end with 6.
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & (kept | FILE_ATTRIBUTE_READONLY), kept);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(GeneralDelete, AMissingFileCannotHaveItsAttributesRead) {
  RecordingHost host;
  WinSecDir dir;
  const std::wstring path = dir.file(L"missing");
  EXPECT_FALSE(General::RemoveRO(path));
  const std::vector<HostLine> expected = {
      {L"errorSystem", path, L"Could not get file attributes", ERROR_FILE_NOT_FOUND}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
  // Without the clear, the first line checked below would still be the one RemoveRO posted.
  host.clear();
  EXPECT_FALSE(General::deleteFile(path));
  ASSERT_FALSE(host.lines().empty());
  // Only the first line is compared: deleteFile starts with the same attribute failure, and what
  // its later fallbacks post is left open.
  EXPECT_EQ(host.lines()[0], expected[0]) << host.dump();
}

TEST(GeneralDelete, AFileItsAccessListProtectsGoesThroughTheForcedDelete) {
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  const std::wstring path = dir.file(L"protected");
  WinSecDir::Write(path, "x");
  Undeletable(store, path);
  // Taken before the deletion, since the forced delete may change the directory's security on its
  // way and has to put it back.
  const StoreEntry parent = store.entry(dir.path());
  EXPECT_TRUE(General::deleteFile(path));
  EXPECT_FALSE(WinSecDir::Exists(path));
  // A delete that went through the store shows that the forced path was reached and that the plain
  // removal had not been enough.
  EXPECT_GT(store.calls(StoreCall::kDeleteFile), 0);
  EXPECT_EQ(store.entry(dir.path()), parent);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(GeneralDelete, AFileHeldOpenWithoutSharingStaysWithItsSecurity) {
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  const std::wstring path = dir.file(L"held");
  WinSecDir::Write(path, "x");
  const StoreEntry before = Undeletable(store, path);
  const StoreEntry parent = store.entry(dir.path());
  // A share mode of 0 refuses other opens for reading, writing or deleting for as long as this
  // handle lives, whatever the DACL grants.
  const HANDLE held =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(General::deleteFile(path));
  CloseHandle(held);
  EXPECT_TRUE(WinSecDir::Exists(path));
  EXPECT_EQ(store.entry(path), before);
  EXPECT_EQ(store.entry(dir.path()), parent);
  const std::vector<HostLine> lines = host.lines();
  ASSERT_FALSE(lines.empty());
  // The last line names the step that stopped the forced delete: reading the file's owner and
  // lists already met the sharing violation, so the file's own security was not changed.
  EXPECT_EQ(lines.back(),
            (HostLine{L"errorSystem", path, L"GetOwnerAndAcls failed", ERROR_SHARING_VIOLATION}))
      << host.dump();
}

// Only the source exists after SetUp; each test creates the destination itself, through `file` or
// directly. `file` is declared last and is therefore destroyed before the store and the directory.
class FileEncryption : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir.file(L"source");
    destination = dir.file(L"destination");
    WinSecDir::Write(source, "source");
  }
  // Reads the entry and writes it back, so that only the encrypted flag changes.
  void Encrypt(const std::wstring& path) {
    StoreEntry entry = store.entry(path);
    entry.encrypted = true;
    store.set(path, entry);
  }
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  std::wstring source, destination;
  RootFileWin file;
};

TEST_F(FileEncryption, NothingIsTouchedUnlessOnlyTheSourceIsEncrypted) {
  // The first round leaves both files unencrypted, the second has both encrypted. In neither is
  // there anything to carry over.
  for (bool encryptDestination : {false, true}) {
    // The open for writing starts from an empty file, so the second round also ends with "old+"
    // and not with the first round's bytes in front.
    ASSERT_TRUE(file.RootOpenWrite(destination, false));
    ASSERT_TRUE(WriteAll(file.m_file, "old"));
    if (encryptDestination) {
      Encrypt(source);
      Encrypt(destination);
    }
    EXPECT_TRUE(General::setFileEncryption(source, destination, file));
    // Still the same open handle: it writes on after the old bytes.
    EXPECT_TRUE(WriteAll(file.m_file, "+"));
    EXPECT_TRUE(file.RootClose());
    EXPECT_EQ(WinSecDir::Read(destination), "old+");
  }
  // The count covers both rounds.
  EXPECT_EQ(store.calls(StoreCall::kEncryptFile), 0);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(FileEncryption, AnEncryptedSourceEncryptsTheClosedDestinationAndReopensIt) {
  Encrypt(source);
  ASSERT_TRUE(file.RootOpenWrite(destination, false));
  ASSERT_TRUE(WriteAll(file.m_file, "old"));
  // The handle in m_file may be a different one after this call, so later writes have to take it
  // from `file` again.
  EXPECT_TRUE(General::setFileEncryption(source, destination, file));
  EXPECT_TRUE(store.entry(destination).encrypted);
  EXPECT_TRUE(WriteAll(file.m_file, "new"));
  EXPECT_TRUE(file.RootClose());
  // The reopen neither truncates nor goes back to the start: "old" was written before the
  // encryption and "new" after it, which gives "oldnew". A truncating open would leave "new".
  EXPECT_EQ(WinSecDir::Read(destination), "oldnew");
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(FileEncryption, ARefusedEncryptionIsPostedAndTheFileReopened) {
  Encrypt(source);
  ASSERT_TRUE(file.RootOpenWrite(destination, false));
  store.failCall(StoreCall::kEncryptFile, destination, ERROR_ACCESS_DENIED);
  // A refused encryption does not stop the copy: the failure is posted, the destination is opened
  // again and the answer is true.
  EXPECT_TRUE(General::setFileEncryption(source, destination, file));
  // The text ends with "The source file is " because the line's path field, which holds the
  // source, completes the sentence.
  const std::vector<HostLine> expected = {
      {L"error", source,
       L"Could not set encryption for destination file " + destination + L". The source file is ",
       0}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
  EXPECT_NE(file.m_file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(store.entry(destination).encrypted);
}

TEST_F(FileEncryption, ARefusedReopenAnswersFalse) {
  Encrypt(source);
  WinSecDir::Write(destination, "old");
  // This handle lets others read and write, yet while it is open the reopen fails with a sharing
  // violation. It has to be closed before the contents are read back below.
  const HANDLE other =
      CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // `file` has not been opened in this test, so the open made inside the call is the only one
  // tried.
  EXPECT_FALSE(General::setFileEncryption(source, destination, file));
  CloseHandle(other);
  const std::vector<HostLine> lines = host.lines();
  // Two lines show that the failed encryption did not skip the reopen. Only the second failure
  // makes the answer false.
  ASSERT_EQ(lines.size(), 2u) << host.dump();
  EXPECT_EQ(lines[0].text, L"Could not set encryption for destination file " + destination +
                               L". The source file is ");
  EXPECT_EQ(lines[1],
            (HostLine{L"errorSystem", destination, L"Could not reopen file after encryption set",
                      ERROR_SHARING_VIOLATION}));
  // The failed reopen left the contents alone.
  EXPECT_EQ(WinSecDir::Read(destination), "old");
}

TEST_F(FileEncryption, AnUnreadableSourceTouchesNothing) {
  // With its attributes unreadable, the source cannot be classed as encrypted or not, so the call
  // gives up before it closes the destination.
  store.failCall(StoreCall::kGetFileAttributes, source, ERROR_ACCESS_DENIED);
  ASSERT_TRUE(file.RootOpenWrite(destination, false));
  EXPECT_FALSE(General::setFileEncryption(source, destination, file));
  const std::vector<HostLine> expected = {
      {L"errorSystem", source, L"Could not get file attributes", ERROR_ACCESS_DENIED}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
  EXPECT_TRUE(WriteAll(file.m_file, "still open"));
}

TEST(RootFileWin, ASecondOpenFailsWhileTheReadHoldsTheFile) {
  WinSecDir dir;
  const std::wstring path = dir.file(L"held");
  WinSecDir::Write(path, "data");
  RootFileWin file;
  ASSERT_TRUE(file.RootOpenRead(path, false));
  // This open is willing to share reading and writing, so the refusal comes from the share mode of
  // the first one, which admits no other reader.
  const HANDLE second = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  // The error has to be read before RootClose, whose own calls could replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(file.RootClose());
  // A fresh object can open the file once the first has closed it, which shows that the close gave
  // the handle up. This open also passes the other value of the flag.
  RootFileWin again;
  EXPECT_TRUE(again.RootOpenRead(path, true));
}

TEST(RootFileWin, CloseAfterReadingPutsTheTimesBack) {
  WinSecDir dir;
  const std::wstring path = dir.file(L"times");
  WinSecDir::Write(path, std::string(100000, 'r'));
  // 2001-09-09 and 2002-01-01: older than a day, so a read would move the
  // access time on.
  const FILETIME access = TimeOf(126447264000000000ull), write = TimeOf(126543168000000000ull);
  {
    // FILE_WRITE_ATTRIBUTES is the access SetFileTime needs. The null argument leaves the creation
    // time as it is, and the two times set differ, so an exchange of the two would show.
    const HANDLE h =
        CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
    CloseHandle(h);
  }
  RootFileWin file;
  ASSERT_TRUE(file.RootOpenRead(path, false));
  std::string buffer(100000, '\0');
  DWORD got = 0;
  // The whole file is read through the object's own handle, since it is this handle's reading that
  // could move the access time.
  ASSERT_TRUE(ReadFile(file.m_file, buffer.data(), 100000, &got, nullptr));
  EXPECT_TRUE(file.RootClose());
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Queries the times by path without reading the contents, so the check does not disturb the
  // access time itself.
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(TicksOf(data.ftLastAccessTime), TicksOf(access));
  EXPECT_EQ(TicksOf(data.ftLastWriteTime), TicksOf(write));
}

TEST(RootFileWin, AppendNeitherCreatesNorTruncates) {
  WinSecDir dir;
  RootFileWin file;
  const std::wstring missing = dir.file(L"missing");
  // A missing file makes the open fail, and the check after it shows that no empty file was left
  // behind.
  EXPECT_FALSE(file.RootOpenAppend(missing));
  EXPECT_FALSE(WinSecDir::Exists(missing));
  const std::wstring path = dir.file(L"kept");
  WinSecDir::Write(path, "abc");
  ASSERT_TRUE(file.RootOpenAppend(path));
  EXPECT_TRUE(WriteAll(file.m_file, "d"));
  EXPECT_TRUE(file.RootClose());
  // The append open places the handle at the end: "abc" followed by "d" gives "abcd". From the
  // start it would have given "dbc".
  EXPECT_EQ(WinSecDir::Read(path), "abcd");
}

TEST(RootFileWin, WriteCreatesAfreshAndCanGiveTheUserAlone) {
  WinSecDir dir;
  SecurityStore store;
  const std::wstring path = dir.file(L"written");
  WinSecDir::Write(path, "old contents");
  RootFileWin file;
  // With the flag set, the old contents are dropped and the DACL is reduced to one allow entry for
  // the token's user.
  ASSERT_TRUE(file.RootOpenWrite(path, true));
  EXPECT_TRUE(WriteAll(file.m_file, "new"));
  EXPECT_TRUE(file.RootClose());
  EXPECT_EQ(WinSecDir::Read(path), "new");
  const StoreEntry entry = store.entry(path);
  ASSERT_EQ(entry.dacl.size(), 1u);
  EXPECT_EQ(entry.dacl[0], (StoreAce{true, 0, 0xFFFFFFFF, TokenUserSid()}));
  EXPECT_EQ(store.calls(StoreCall::kSetFileSecurity), 1);
  ASSERT_TRUE(file.RootOpenWrite(dir.file(L"plain"), false));
  // The count is cumulative: it is still 1 after the second open, so an open without the flag sets
  // no security.
  EXPECT_EQ(store.calls(StoreCall::kSetFileSecurity), 1);
}

}  // namespace
