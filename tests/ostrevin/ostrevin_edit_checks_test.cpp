// The task dialog's checks as pure functions of its field texts: which
// message "&OK" and the ignore list's "Add" show first, or acceptance; and the
// directory-name test of the other platform's checks, on this platform's
// native splitting.
#include <gtest/gtest.h>
#include <wx/utils.h>

#include <string>

#include <wx/arrstr.h>

#include "Ostrevin/Windows/EditDialogChecks.h"
#include "tests/support/TestDir.h"

namespace {

// Puts tables of dialog field texts through the check functions and compares the message each one
// returns, where "" means accepted. The task tables go through ExpectTaskAnswer, which calls
// checkTask without naming any rules, while the drive-path table hands checkTask its own rules.
// The checks report only the first failure, so a row's expected message pins the order of the
// checks as well as the checks themselves. Messages are compared as UTF-8 bytes.
std::string Answer(const wxString& message) { return message.utf8_string(); }

// A task dialog's fields and the message its "&OK" shows first ("" accepted).
struct TaskCase {
  // Labels the row in a failure report; every row shares one EXPECT line, so the line number alone
  // would not tell which row failed.
  const char* what;
  wxString source, destination;
  // The rows fill these by position, so swapped flags still compile: "false, true, true" means a
  // separate destination, all files copied and an empty file list.
  bool inPlace, copyAllFiles, fileListEmpty;
  const char* message;
};

// TaskCase has no column for copyAttributes, so that field keeps the default TaskFields gives it.
void ExpectTaskAnswer(const TaskCase& c) {
  // The trace lasts until the function returns, so it covers exactly one row.
  SCOPED_TRACE(c.what);
  EditDialogChecks::TaskFields fields;
  fields.source = c.source;
  fields.destination = c.destination;
  fields.inPlace = c.inPlace;
  fields.copyAllFiles = c.copyAllFiles;
  fields.fileListEmpty = c.fileListEmpty;
  EXPECT_EQ(Answer(EditDialogChecks::checkTask(fields)), c.message);
}

}  // namespace

// The last row fixes the order: "data" is relative, the destination is empty and no files are
// chosen, yet the destination message comes back. In place, both the empty destination and the one
// equal to the source are accepted.
TEST(EditDialogChecks, OkGivesTheFirstFailingMessageInOrder) {
  TestDir dir;
  // In the row with two lines per field, "/data\nrelative" is cut to "/data" and "/restored\n//"
  // to "/restored", so neither the relative name nor the "//" is ever judged.
  const TaskCase cases[] = {
      {"accepted", "/data", "/restored", false, true, true, ""},
      {"empty source", "", "/restored", false, true, true, "The source directory cannot be empty"},
      {"blank source", "  \t", "/restored", false, true, true,
       "The source directory cannot be empty"},
      {"empty destination elsewhere", "/data", " ", false, true, true,
       "The destination directory cannot be empty"},
      {"empty destination in place", "/data", "", true, true, true, ""},
      {"no files chosen", "/data", "/restored", false, false, true,
       "You havn't chosen Copy All Files, but no files have been chosen"},
      {"files chosen", "/data", "/restored", false, false, false, ""},
      {"same directory", "/data", "/data", false, true, true,
       "The source directory must not be the same as the target directory"},
      {"same directory after normalising", "/data/x/../y", "/data/y", false, true, true,
       "The source directory must not be the same as the target directory"},
      {"one directory, one with a final slash", dir.path(), dir.path() + "/", false, true, true,
       "The source directory must not be the same as the target directory"},
      {"same directory in place", "/data", "/data", true, true, true, ""},
      // The checks look at the trimmed first lines.
      {"blanks around the names", " /data ", "\t/restored ", false, true, true, ""},
      {"only the first line counts", "/data\nrelative", "/restored\n//", false, true, true, ""},
      {"several failures, the first wins", "data", "", false, false, true,
       "The destination directory cannot be empty"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row.
  for (const TaskCase& c : cases) ExpectTaskAnswer(c);
}

// The Linux build's rules after the first four checks: absolute names without
// "//" (the Windows build has the drive-path rules below instead).
TEST(EditDialogChecks, AbsoluteNamesWithoutDoubleSlashesOnLinux) {
  // All rows copy all files between different directories, so the earlier checks pass and the name
  // rules decide. "da//ta" breaks both source rules and gets the absolute-name message, so that
  // rule is asked before "//". In place the source is still checked, but the relative destination
  // "restored" is accepted.
  const TaskCase cases[] = {
      {"relative source", "data", "/restored", false, true, true,
       "The source directory must be an absolute name"},
      {"relative source in place", "data", "", true, true, true,
       "The source directory must be an absolute name"},
      {"double slash in source", "/da//ta", "/restored", false, true, true,
       "Please do not use // in the source directory name"},
      {"relative destination", "/data", "restored", false, true, true,
       "The destination directory must be an absolute name"},
      {"relative destination in place", "/data", "restored", true, true, true, ""},
      {"double slash in destination", "/data", "/rest//ored", false, true, true,
       "Please do not use // in the destination directory name"},
      {"relative and double slash", "da//ta", "restored", false, true, true,
       "The source directory must be an absolute name"},
  };
  for (const TaskCase& c : cases) ExpectTaskAnswer(c);
}

// Several names break two rules and so fix the order: " /" also starts with a blank but gets the
// separator message, and "   " gets the blank-name message rather than the one about leading or
// trailing spaces.
TEST(EditDialogChecks, AddRefusesSeparatorsBlanksAndExactDuplicates) {
  // No row adds its name here, so the rows stay independent and only ".snapshot" and "logs" can
  // count as duplicates.
  wxArrayString entries;
  entries.Add(".snapshot");
  entries.Add("logs");
  struct Case {
    const char* what;
    wxString name;
    const char* message;
  } cases[] = {
      {"a new name", "cache", ""},
      {"a slash", "a/b", "The directory may not contain / or \\"},
      {"a backslash", "a\\b", "The directory may not contain / or \\"},
      {"a slash before blanks count", " /", "The directory may not contain / or \\"},
      {"empty", "", "The directory name should not be blank"},
      {"blank", "   ", "The directory name should not be blank"},
      {"a leading blank", " cache", "Leading or trailing spaces are not allowed"},
      {"a trailing tab", "cache\t", "Leading or trailing spaces are not allowed"},
      {"a duplicate", "logs", "This directory has already been chosen"},
      {"differs only in case", "Logs", ""},
      {"a longer name", "logs2", ""},
      {"only the first line counts", "cache\n/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Answer(EditDialogChecks::checkIgnoreName(c.name, entries)), c.message);
  }
}

// Linux splits at "/" only, so the appended backslash ends the last
// component and only a name with a directory above it counts; Windows splits
// at either separator, so the appended backslash makes every non-empty name a
// directory.
TEST(EditDialogChecks, IsValidDirOnThisPlatformsSplitting) {
  // On Linux "C:\\data", "C:" and "a:b" count although they hold no "/"; what they share is a
  // colon. "\\\\server\\share" has neither and is refused there.
  struct Case {
    wxString path;
    bool validOnLinux, validOnWindows;
  } cases[] = {
      {"/data/sub", true, true}, {"data/sub", true, true}, {"/data", false, true},
      {"data", false, true},     {"", false, false},       {"C:\\data", true, true},
      {"C:", true, true},        {"C", false, true},       {"\\\\server\\share", false, true},
      {"a:b", true, true},
  };
  // wxOS_WINDOWS is a mask covering the whole Windows family, so it is tested with & and not ==.
  const bool windows = (wxGetOsVersion() & wxOS_WINDOWS) != 0;
  for (const Case& c : cases) {
    // These rows have no label, so the path itself names the failing one.
    SCOPED_TRACE(Answer(c.path));
    EXPECT_EQ(EditDialogChecks::IsValidDir(c.path), windows ? c.validOnWindows : c.validOnLinux);
  }
}

// firstLine keeps the blanks around the name and trimmedFirstLine removes them; both drop
// everything from the line feed on.
TEST(EditDialogChecks, FirstLinesAndDirectoryComparison) {
  EXPECT_EQ(Answer(EditDialogChecks::firstLine(" /data \nmore")), " /data ");
  EXPECT_EQ(Answer(EditDialogChecks::trimmedFirstLine(" /data \nmore")), "/data");
  TestDir dir;
  EXPECT_TRUE(EditDialogChecks::sameDirectory(dir.path(), dir.path() + "/"));
  EXPECT_TRUE(EditDialogChecks::sameDirectory("/data/x/..", "/data"));
  // A parent and its subdirectory share a prefix but are different directories.
  EXPECT_FALSE(EditDialogChecks::sameDirectory("/data", "/data/x"));
}

// A stand-in for the volumes' access-control support: drive N: has none.
bool KeepsAclsExceptOnN(const wxString& directory) { return !directory.StartsWith("N:"); }

// The Windows build's rules after the first four checks: the colons, the
// directory test and the volumes' access-control lists, in that order, and no
// absolute-name or "//" check.
TEST(EditDialogChecks, DrivePathRulesReplaceTheAbsoluteNameChecks) {
  // A colon is accepted only as the second character: in "data:x" it stands at index 4 and in
  // ":data" at index 0, and both are refused. The ":data" row is in place, which shows that the
  // source's colon is checked there too.
  struct Case {
    const char* what;
    wxString source, destination;
    bool inPlace, copyAttributes;
    const char* message;  // "" accepted
  } cases[] = {
      {"drive paths", "C:\\data", "D:\\restored", false, true, ""},
      {"two colons in the source", "C:\\a:b", "D:\\restored", false, false,
       "Only one colon in the source directory is allowed"},
      {"a colon not after the letter", "data:x", "D:\\restored", false, false,
       "The colon in the source directory is not valid"},
      {"a colon first", ":data", "D:\\restored", true, false,
       "The colon in the source directory is not valid"},
      // A lone backslash: no letter and, split either way, no directory.
      {"no letter, no directory", "\\", "D:\\restored", false, false,
       "The source directory is not valid"},
      {"destination not a directory", "C:\\data", "\\", false, false,
       "The destination directory is not valid"},
      {"destination ignored in place", "C:\\data", "restored", true, true, ""},
      {"two colons in the destination", "C:\\data", "D:\\r:x", false, false,
       "Only one colon in the destination directory is allowed"},
      {"destination colon not after the letter", "C:\\data", "rest/ored:x", false, false,
       "The colon in the destination directory is not valid"},
      {"a double slash is no fault here", "C:\\da//ta", "D:\\rest//ored", false, false, ""},
      {"source volume without ACLs", "N:\\data", "D:\\restored", false, true,
       "The source directory does not have attributes, so attributes cannot be copied"},
      {"destination volume without ACLs", "C:\\data", "N:\\restored", false, true,
       "The destination directory does not have attributes, so attributes cannot be copied"},
      {"ACLs not asked without Copy Attributes", "N:\\data", "N:\\restored", false, false, ""},
      {"ACLs not asked in place", "N:\\data", "", true, true, ""},
      {"the first four checks come first", "", "N:\\restored", false, true,
       "The source directory cannot be empty"},
  };
  // Given explicitly, the drive-path rules apply whatever system runs the test, and the function
  // answers for N: so that no such volume need exist.
  const EditDialogChecks::PathRules rules{true, KeepsAclsExceptOnN};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // copyAllFiles and fileListEmpty are left at their defaults, which must pass the chosen-files
    // check, or the accepted rows would fail.
    EditDialogChecks::TaskFields fields;
    fields.source = c.source;
    fields.destination = c.destination;
    fields.inPlace = c.inPlace;
    // The access-control question depends on this flag and on inPlace: "N:\\data" is refused with
    // the flag set, but accepted without it or in place.
    fields.copyAttributes = c.copyAttributes;
    EXPECT_EQ(Answer(EditDialogChecks::checkTask(fields, rules)), c.message);
  }
}
