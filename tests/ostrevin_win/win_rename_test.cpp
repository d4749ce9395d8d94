// The forced rename and delete (on the stand-in's security store): what they
// put back, where they stop, what they post, and the fault injection.
#include <gtest/gtest.h>

#include "Ostrevin/Win/CopyFileWin.h"
#include "Ostrevin/Win/GeneralWin.h"
#include "Ostrevin/Win/RenameFile.h"
#include "tests/ostrevin_win/support/RecordingHost.h"
#include "tests/ostrevin_win/support/SecurityStore.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

// The parent's owner and group before the rename. A take-over that is not undone shows up as a
// difference from these two.
const wchar_t* kOtherOwner = L"S-1-5-21-1-2-3-1001";
const wchar_t* kOtherGroup = L"S-1-5-21-1-2-3-513";

// A directory whose protected DACL lets neither the user nor its groups add
// or remove files, with an owner and group of its own, holding one file with
// a descriptor of its own; the plain move inside it is refused.
class ForcedRename : public ::testing::Test {
 protected:
  // Some tests call this again between their cases, so it assigns whole values instead of adding
  // to them, and it writes the source file anew.
  void SetUp() override {
    parent = dir.mkdir(L"parent");
    source = parent + L"\\source";
    destination = parent + L"\\destination";
    WinSecDir::Write(source, "contents");
    parentBefore.owner = kOtherOwner;
    parentBefore.group = kOtherGroup;
    parentBefore.isProtected = true;
    // The deny entry stands last, although canonical order puts explicit denials before explicit
    // grants. A restore that sorted the entries would therefore fail the comparison, as would one
    // that lost the inheritance flags.
    parentBefore.dacl = {{true, 0, 0x1F01FF, SecurityStore::kSystem},
                         {true, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE,
                          FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, L"S-1-5-32-545"},
                         {false, 0, FILE_GENERIC_WRITE, L"S-1-5-21-1-2-3-1002"}};
    store.set(parent, parentBefore);
    sourceBefore.owner = L"S-1-5-21-1-2-3-1003";
    sourceBefore.group = L"S-1-5-21-1-2-3-1004";
    // The second entry is marked as inherited, so the restore has to bring back the mark too and
    // not only the rights.
    sourceBefore.dacl = {{true, 0, FILE_GENERIC_READ, store.user()},
                         {true, INHERITED_ACE, 0x1F01FF, SecurityStore::kSystem}};
    store.set(source, sourceBefore);
  }

  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  std::wstring parent, source, destination;
  StoreEntry parentBefore, sourceBefore;
};

TEST_F(ForcedRename, BothKeepExactlyTheirFormerSecurity) {
  EXPECT_TRUE(Utilities::CopyFile::renameFile(source, destination));
  EXPECT_FALSE(WinSecDir::Exists(source));
  EXPECT_EQ(WinSecDir::Read(destination), "contents");
  EXPECT_EQ(store.entry(parent), parentBefore);
  // The descriptor belongs to the file, so what was set on the source path is expected under the
  // new name.
  EXPECT_EQ(store.entry(destination), sourceBefore);
  // Two plain moves were refused before the forced one.
  EXPECT_EQ(store.calls(StoreCall::kMoveFile), 3);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST(PlainRename, AMoveThatSucceedsAtOnceMakesNoSecurityCall) {
  RecordingHost host;
  WinSecDir dir;
  SecurityStore store;
  const std::wstring source = dir.file(L"a"), destination = dir.file(L"b");
  WinSecDir::Write(source, "a");
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(Utilities::CopyFile::renameFile(source, destination));
  // A single move: success at the first try ends the work before a descriptor is read or changed.
  EXPECT_EQ(store.calls(StoreCall::kMoveFile), 1);
  EXPECT_EQ(store.securityCalls(), 0);
  EXPECT_TRUE(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

// Neither the plain move nor the forced one overwrites: both files keep their contents, and the
// code posted last is ERROR_ALREADY_EXISTS.
TEST(PlainRename, AnExistingDestinationIsNotReplaced) {
  RecordingHost host;
  WinSecDir dir;
  const std::wstring source = dir.file(L"a"), destination = dir.file(L"b");
  WinSecDir::Write(source, "a");
  WinSecDir::Write(destination, "b");
  EXPECT_FALSE(Utilities::CopyFile::renameFile(source, destination));
  EXPECT_EQ(WinSecDir::Read(destination), "b");
  EXPECT_EQ(WinSecDir::Read(source), "a");
  const std::vector<HostLine> lines = host.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            (HostLine{L"errorSystem", source, L"Could not force the file rename to " + destination,
                      ERROR_ALREADY_EXISTS}))
      << host.dump();
}

TEST_F(ForcedRename, EachFailurePointRestoresAndPosts) {
  enum Where { kParent, kSource, kDestination };
  // Each row makes one call fail at one path, after letting `skip` matching calls through. The
  // move has 2 because two plain moves come first; the parent's restore has 1 because its grant
  // uses the same call. The child's restore has 0, since the grant was made under the source path
  // and this is the first such call for the destination.
  struct Case {
    const char* what;
    StoreCall call;
    Where where;
    int skip;
    std::wstring text;  // the failed step's line; its path is `where`'s, "Set owner" for owners
    // The two restore rows expect true: once the file has moved, a failed restore is posted but
    // does not turn the rename into a failure.
    bool result;
    bool moved;
    bool parentRestored;
  } cases[] = {
      {"save parent", StoreCall::kGetSecurityInfo, kParent, 0, L"GetSecurityInfo failed", false,
       false, true},
      {"save source", StoreCall::kGetSecurityInfo, kSource, 0, L"GetSecurityInfo failed", false,
       false, true},
      {"parent owner", StoreCall::kSetNamedSecurityInfo, kParent, 0,
       L"SetNamedSecurityInfoW failed", false, false, true},
      {"parent grant", StoreCall::kSetFileSecurity, kParent, 0,
       L"::set_windows_security for parent failed", false, false, true},
      {"source owner", StoreCall::kSetNamedSecurityInfo, kSource, 0,
       L"SetNamedSecurityInfoW failed", false, false, true},
      {"source grant", StoreCall::kSetFileSecurity, kSource, 0,
       L"::set_windows_security m_f1 failed", false, false, true},
      {"the move", StoreCall::kMoveFile, kSource, 2, L"", false, false, true},
      {"child restore", StoreCall::kSetFileSecurity, kDestination, 0,
       L"RestoreOwnerAndAcls for child failed", true, true, true},
      {"parent restore", StoreCall::kSetFileSecurity, kParent, 1,
       L"RestoreOwnerAndAcls for parent failed", true, true, false},
  };
  // Raised before each use, so the nine rows get 1401 to 1409 and a posted code can only come from
  // the failure of its own row.
  DWORD code = 1400;
  for (const Case& c : cases) {
    // Puts the source and both descriptors back to their starting state, since a failed restore in
    // one row leaves security changed.
    SetUp();
    host.clear();
    const std::wstring where = c.where == kParent   ? parent
                               : c.where == kSource ? source
                                                    : destination;
    store.failCall(c.call, where, ++code, c.skip);
    EXPECT_EQ(Utilities::CopyFile::renameFile(source, destination), c.result) << c.what;

    std::vector<HostLine> expected;
    // Failures to set an owner are posted with "Set owner" where other steps give the path.
    const bool owner = c.call == StoreCall::kSetNamedSecurityInfo;
    const std::wstring text = c.call == StoreCall::kMoveFile
                                  ? L"MoveTheFile failed  moving " + source + L" to " + destination
                                  : c.text;
    expected.push_back({L"errorSystem", owner ? L"Set owner" : where, text, code});
    // When the rename fails, a second line repeats the step's code, so the restores in between
    // must not replace the error.
    if (!c.result) {
      expected.push_back(
          {L"errorSystem", source, L"Could not force the file rename to " + destination, code});
    }
    // Compares the whole list, so an extra line from a restore would fail the row too.
    EXPECT_EQ(host.lines(), expected) << c.what << "\n" << host.dump();
    EXPECT_EQ(WinSecDir::Exists(destination), c.moved) << c.what;
    EXPECT_EQ(WinSecDir::Exists(source), !c.moved) << c.what;
    EXPECT_EQ(store.entry(parent) == parentBefore, c.parentRestored) << c.what;
    // For the rows that stop before or at the move, the source must still exist with its full
    // former descriptor, even where its owner or DACL had already been changed.
    if (!c.moved) {
      EXPECT_EQ(store.entry(source), sourceBefore) << c.what;
    } else {
      // Only the row that breaks the child's own restore leaves the moved file with changed
      // security; a failed parent restore does not affect it.
      const bool childRestored = c.where != kDestination;
      EXPECT_EQ(store.entry(destination) == sourceBefore, childRestored) << c.what;
      // Put the file back for the next case.
      ASSERT_TRUE(::MoveFileW(destination.c_str(), source.c_str())) << c.what;
    }
  }
}

TEST_F(ForcedRename, ADiskFullFailureIsFatalWithoutSystemText) {
  // The two plain moves are let through to their normal refusal, so the full disk is met by the
  // forced move.
  store.failCall(StoreCall::kMoveFile, source, ERROR_DISK_FULL, 2);
  EXPECT_FALSE(Utilities::CopyFile::renameFile(source, destination));
  const std::vector<HostLine> lines = host.lines();
  ASSERT_EQ(lines.size(), 2u) << host.dump();
  // A full disk changes the kind of the closing line to "fatal" and its code to 0, while the
  // parent and the source are still put back.
  EXPECT_EQ(lines[1],
            (HostLine{L"fatal", source, L"Could not force the file rename to " + destination, 0}));
  EXPECT_EQ(store.entry(parent), parentBefore);
  EXPECT_EQ(store.entry(source), sourceBefore);
}

// A file the user may not delete, in a directory that lets the user delete
// nothing: only the forced delete removes it.
class ForcedDelete : public ForcedRename {
 protected:
  // Environment variables belong to the whole process and would carry over from one test to the
  // next. A null value removes them.
  void SetUp() override {
    ForcedRename::SetUp();
    SetEnvironmentVariableW(L"QUILLANE_INJECT_REGEX_DELETE_ERROR", nullptr);
    SetEnvironmentVariableW(L"QUILLANE_DUMP_HANDLES_COMMAND", nullptr);
  }
};

TEST_F(ForcedDelete, TheFileGoesAndTheParentKeepsItsSecurity) {
  // Working on RenameFile directly leaves out the plain removal that General::deleteFile tries
  // first.
  RenameFile forced(source);
  EXPECT_TRUE(forced.deleteFile());
  EXPECT_FALSE(WinSecDir::Exists(source));
  EXPECT_EQ(store.entry(parent), parentBefore);
  EXPECT_TRUE(host.lines().empty()) << host.dump();
}

TEST_F(ForcedDelete, AMatchingInjectionMakesTheDeleteFailAndRestoresBoth) {
  // After C++ escaping the pattern is parent\\sour(ce|xx)$, in which the doubled backslash matches
  // one. The path ends in parent\source, so it matches through the first alternative.
  SetEnvironmentVariableW(L"QUILLANE_INJECT_REGEX_DELETE_ERROR", L"parent\\\\sour(ce|xx)$");
  EXPECT_FALSE(General::deleteFile(source));
  const std::vector<HostLine> lines = host.lines();
  ASSERT_EQ(lines.size(), 2u) << host.dump();
  EXPECT_EQ(lines[0].kind, L"errorSystem");
  EXPECT_EQ(lines[0].path, source);
  EXPECT_EQ(lines[0].text, L"INJECT OPEN FILE SUCCEEDED");
  // The delete fails with the code that a file held open elsewhere gives, and the injection's own
  // line comes before it.
  EXPECT_EQ(lines[1],
            (HostLine{L"errorSystem", source, L"DeleteFile failed", ERROR_SHARING_VIOLATION}));
  EXPECT_TRUE(WinSecDir::Exists(source));
  EXPECT_EQ(store.entry(source), sourceBefore);
  EXPECT_EQ(store.entry(parent), parentBefore);
}

TEST_F(ForcedDelete, ANonMatchingInvalidOrAbsentPatternLetsTheFileGo) {
  // The cast gives the null pointer the same type as the strings, without which the list would
  // have no common element type.
  for (const wchar_t* pattern :
       {L"elsewhere$", L"(unclosed", static_cast<const wchar_t*>(nullptr)}) {
    // Has to come before the variable is set, because SetUp removes it. It also recreates the
    // source that the previous round deleted.
    SetUp();
    host.clear();
    SetEnvironmentVariableW(L"QUILLANE_INJECT_REGEX_DELETE_ERROR", pattern);
    EXPECT_TRUE(General::deleteFile(source)) << (pattern ? Narrow(pattern) : "unset");
    EXPECT_FALSE(WinSecDir::Exists(source));
    // An invalid pattern counts as no match and is not reported either.
    EXPECT_TRUE(host.lines().empty()) << host.dump();
    EXPECT_EQ(store.entry(parent), parentBefore);
  }
}

TEST_F(ForcedDelete, TheDumpVariableRequestsOneDump) {
  SetEnvironmentVariableW(L"QUILLANE_DUMP_HANDLES_COMMAND", L"handles.exe");
  EXPECT_TRUE(General::deleteFile(source));
  // The posted entry carries no path or text, so the command held by the variable does not appear
  // in it.
  const std::vector<HostLine> expected = {{L"dump", L"", L"", 0}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

// The file's own restore is refused too (the user neither owns it nor may
// write its DACL), and says so; nothing of it had changed.
TEST_F(ForcedDelete, ARefusedTakeOverOfTheFileRestoresBoth) {
  store.failCall(StoreCall::kSetNamedSecurityInfo, source, 1450);
  RenameFile forced(source);
  const bool deleted = forced.deleteFile();
  // Read at once, before the checks below make calls of their own that could replace it.
  const DWORD error = GetLastError();
  EXPECT_FALSE(deleted);
  // The caller sees the code of the take-over that failed first, although the restore after it
  // failed with ERROR_ACCESS_DENIED.
  EXPECT_EQ(error, 1450u);
  const std::vector<HostLine> expected = {
      {L"errorSystem", L"Set owner", L"SetNamedSecurityInfoW failed", 1450},
      {L"errorSystem", source, L"TakeOwnership (child) failed", 1450},
      {L"errorSystem", source,
       L"RestoreOwnerAndAcls (child) failed after TakeOwnership (child) failed",
       ERROR_ACCESS_DENIED}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
  EXPECT_EQ(store.entry(source), sourceBefore);
  EXPECT_EQ(store.entry(parent), parentBefore);
}

TEST_F(ForcedDelete, ARefusedParentRestoreAfterTheDeleteIsReported) {
  // The first such call on the parent is the grant that makes the delete possible; skipping it
  // makes the restore fail.
  store.failCall(StoreCall::kSetFileSecurity, parent, 1451, 1);
  RenameFile forced(source);
  // Unlike renameFile, which answers true when only a restore fails, the forced delete answers
  // false here although the file is already gone. A false answer thus does not mean that the file
  // still exists.
  EXPECT_FALSE(forced.deleteFile());
  EXPECT_FALSE(WinSecDir::Exists(source));
  const std::vector<HostLine> expected = {
      {L"errorSystem", parent, L"RestoreOwnerAndAcls (parent) failed after DeleteFile succeeded",
       1451}};
  EXPECT_EQ(host.lines(), expected) << host.dump();
}

}  // namespace
