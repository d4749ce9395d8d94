// The task file read into a configuration object and written back whole: a
// save that cannot complete leaves the previous file as it was, and a save
// keeps the file's mode, owner and the links that lead to it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/TaskFile.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

const std::string kOld = "[Options]\nnoOfTasks=1\n[Task_01/Options]\nsrcDirectory=/src\n";

wxString W(const std::string& bytes) { return FileNameConv::fromBytes(bytes.data(), bytes.size()); }

std::string Value(wxFileConfig& config, const char* key) {
  return FileNameConv::toBytes(config.Read(key, "<absent>"));
}

// A configuration loaded from the old text with one value changed.
std::unique_ptr<wxFileConfig> Changed(const std::string& path) {
  std::unique_ptr<wxFileConfig> config = TaskFile::parse(W(path));
  config->Write("/Options/LogFileName", "/logs/run.log");
  return config;
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The names in `dir` other than `keep`.
int OtherFiles(const TestDir& dir, const std::string& keep) {
  int others = 0;
  DIR* listing = opendir(dir.path().c_str());
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != keep) ++others;
  }
  closedir(listing);
  return others;
}

}  // namespace

// A file that cannot be read is told apart from an empty one.
TEST(TaskFile, AFileThatCannotBeReadIsNotTakenForAnEmptyOne) {
  TestDir dir;
  TestDir::WriteFile(dir.file("empty.ini"), "");
  int error = -1;
  TaskFile::parse(W(dir.file("empty.ini")), &error);
  EXPECT_EQ(error, 0);
  TaskFile::parse(W(dir.file("missing.ini")), &error);
  EXPECT_EQ(error, ENOENT);
  TaskFile::parse(W(dir.path()), &error);
  EXPECT_EQ(error, EISDIR);
}

TEST(TaskFile, ParsesEmptyFilesAndKeepsValuesAsWritten) {
  TestDir dir;
  TestDir::WriteFile(dir.file("empty.ini"), "");
  std::unique_ptr<wxFileConfig> empty = TaskFile::parse(W(dir.file("empty.ini")));
  EXPECT_EQ(empty->GetNumberOfEntries(true), 0u);
  EXPECT_EQ(empty->GetNumberOfGroups(true), 0u);

  // No environment expansion; a byte that is not UTF-8 keeps its value.
  TestDir::WriteFile(dir.file("t.ini"),
                     "[Task_01/Options]\nsrcDirectory=$HOME/src\ndstDirectory=/d/n\xff\n");
  std::unique_ptr<wxFileConfig> config = TaskFile::parse(W(dir.file("t.ini")));
  EXPECT_EQ(Value(*config, "/Task_01/Options/srcDirectory"), "$HOME/src");
  EXPECT_EQ(Value(*config, "/Task_01/Options/dstDirectory"), "/d/n\xff");

  // A byte-order mark chooses the encoding and is not part of the first line.
  TestDir::WriteFile(dir.file("bom.ini"), "\xEF\xBB\xBF[Options]\nnoOfTasks=2\n");
  EXPECT_EQ(Value(*TaskFile::parse(W(dir.file("bom.ini"))), "/Options/noOfTasks"), "2");
}

TEST(TaskFile, SaveReplacesTheFileAndKeepsItsBytesAndMode) {
  TestDir dir;
  const std::string path = dir.file("tasks.ini");
  TestDir::WriteFile(path, "[Task_01/Options]\ndstDirectory=/d/n\xff\n");
  chmod(path.c_str(), 0600);
  std::unique_ptr<wxFileConfig> config = Changed(path);
  ASSERT_TRUE(TaskFile::save(*config, W(path)));
  const std::string saved = TestDir::ReadFile(path);
  EXPECT_NE(saved.find("dstDirectory=/d/n\xff\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("LogFileName=/logs/run.log"), std::string::npos) << saved;
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Value(*TaskFile::parse(W(path)), "/Options/LogFileName"), "/logs/run.log");
  EXPECT_EQ(OtherFiles(dir, "tasks.ini"), 0);

  chmod(path.c_str(), 0644);
  ASSERT_TRUE(TaskFile::save(*config, W(path)));
  EXPECT_EQ(ModeOf(path), 0644u);
}

// Run as root, the new file gets the old one's owner and group.
TEST(TaskFile, SaveKeepsTheOwnerWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_FAIL() << "the test runs as root, to hand the file to another owner";
  TestDir dir;
  const std::string path = dir.file("tasks.ini");
  TestDir::WriteFile(path, kOld);
  ASSERT_EQ(chown(path.c_str(), ostrevin_test::kNobody, ostrevin_test::kNobody), 0);
  ASSERT_TRUE(TaskFile::save(*Changed(path), W(path)));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ostrevin_test::kNobody);
  EXPECT_EQ(status.st_gid, ostrevin_test::kNobody);
}

// Through a chain of links, relative and absolute: the file at the end is
// replaced and every link stays a link.
TEST(TaskFile, SaveThroughSymbolicLinksReplacesTheFileTheyNameAndKeepsThem) {
  TestDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  const std::string real = dir.file("real/tasks.ini");
  TestDir::WriteFile(real, kOld);
  ASSERT_EQ(symlink("real/tasks.ini", dir.file("middle").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("middle").c_str(), dir.file("tasks.ini").c_str()), 0);
  const std::string link = dir.file("tasks.ini");
  EXPECT_EQ(FileNameConv::toBytes(TaskFile::linkTarget(W(link))), dir.path() + "/real/tasks.ini");

  ASSERT_TRUE(TaskFile::save(*Changed(link), W(link)));
  struct stat status;
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(lstat(dir.file("middle").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_NE(TestDir::ReadFile(real).find("LogFileName=/logs/run.log"), std::string::npos);
}

// Whichever step of the save fails, the task file keeps its old bytes and the
// new file is gone.
TEST(TaskFile, ASaveThatFailsLeavesThePreviousFileWhole) {
  struct Case {
    const char* what;
    FileSeam::Operation operation;
    int error;
  } cases[] = {
      {"the new file cannot be created", FileSeam::kCreate, ENOSPC},
      {"the new file cannot be flushed", FileSeam::kFlush, EIO},
      {"the rename fails", FileSeam::kRename, EXDEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string path = dir.file("tasks.ini");
    TestDir::WriteFile(path, kOld);
    std::unique_ptr<wxFileConfig> config = Changed(path);
    ScriptedSeam seam(dir.path());
    seam.failOn(c.operation, "", c.error);
    errno = 0;
    EXPECT_FALSE(TaskFile::save(*config, W(path)));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(TestDir::ReadFile(path), kOld);
    EXPECT_EQ(OtherFiles(dir, "tasks.ini"), 0) << "the new file was left behind";
  }
}
