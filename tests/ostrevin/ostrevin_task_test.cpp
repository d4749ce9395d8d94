// Whole tasks without a window, through the real Kestrune: the task thread
// walks a tree of real containers (clean, unclean and damaged), plain files,
// directories to skip, never-processed names, a pipe, links of both kinds,
// hard links and odd names, and its file threads revert or copy each file,
// with one and with three file threads, in place and into a destination
// tree. (A stopped task that resumes: ostrevin_task_resume_test.cpp.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/support/TestDir.h"

using ostrevin_test::ContainerBatch;
using ostrevin_test::kModeBits;
using ostrevin_test::kOtherGroup;
using ostrevin_test::kOtherUser;
using ostrevin_test::kSourceAtime;
using ostrevin_test::kSourceMtime;
using ostrevin_test::Micro;
using ostrevin_test::PlainData;
using ostrevin_test::SetTimes;
using ostrevin_test::StatOf;
using ostrevin_test::TaskRun;
using ostrevin_test::TaskSettings;

namespace {

// What a container of the tree must become.
enum Fate {
  kReverted,    // its plain bytes, in place or in the destination
  kDamaged,     // the engine fails: left as it is, nothing in the destination
  kNotOffered,  // in a skipped directory or of a never-processed name
};

struct Container {
  std::string path;  // below the source
  std::string options;
  Fate fate;
};

const std::vector<Container> kContainers = {
    {"clean.doc", "", kReverted},
    {"unclean.doc", "--unclean", kReverted},
    {"damaged.doc", "--damage data", kDamaged},
    {"dir one/nested/deep.bin", "", kReverted},
    {".snapshot/inside.doc", "", kNotOffered},
    {".Snapshot/inside.doc", "", kReverted},
    {".qvrdb", "", kNotOffered},
    {".qvrdb.x", "", kNotOffered},
    {"a.qvrdb", "", kReverted},
    {"hard.doc", "", kReverted},
    {"with blank.doc", "", kReverted},
    {"100%.doc", "", kReverted},
    {"tab\there.doc", "", kReverted},
    {"bad\xff.doc", "", kReverted},
};
// A second name of hard.doc, and the plain files, the second name of one of
// them, and the links.
const char kHardContainer[] = "dir one/hard.doc";
const std::vector<std::string> kPlainFiles = {"plain.txt", "dir one/notes.txt", "hard.txt"};
const char kHardPlain[] = "dir one/hard.txt";
const std::map<std::string, std::string> kLinks = {{"link-file", "clean.doc"},
                                                   {"link-dir", "dir one"}};
const std::map<std::string, mode_t> kDirectoryModes = {
    {"dir one", 0750}, {"dir one/nested", 0705}, {".snapshot", 0755}, {".Snapshot", 0711}};
constexpr mode_t kContainerMode = 0640;

// One entry of a tree as a test compares it: "d <mode>", "l <target>",
// "p" for a pipe, or "f <mode> " and the bytes.
using Tree = std::map<std::string, std::string>;

std::string FileEntry(mode_t mode, const std::string& bytes) {
  return "f " + std::to_string(mode & kModeBits) + " " + bytes;
}

// Every entry below `root`, by lstat.
void ListTree(const std::string& root, const std::string& relative, Tree& tree) {
  DIR* dir = opendir((root + (relative.empty() ? "" : "/" + relative)).c_str());
  ASSERT_NE(dir, nullptr) << relative;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const std::string path = root + "/" + rel;
    const struct stat64 status = StatOf(path);
    if (S_ISDIR(status.st_mode)) {
      tree[rel] = "d " + std::to_string(status.st_mode & kModeBits);
      ListTree(root, rel, tree);
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      tree[rel] = "l " + std::string(target, n > 0 ? n : 0);
    } else if (S_ISFIFO(status.st_mode)) {
      tree[rel] = "p";
    } else {
      tree[rel] = FileEntry(status.st_mode, TestDir::ReadFile(path));
    }
  }
  closedir(dir);
}

Tree TreeOf(const std::string& root) {
  Tree tree;
  ListTree(root, "", tree);
  return tree;
}

class TaskTest : public EngineRunTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_TRUE(ostrevin_test::placeEngine(startDir));
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  }

  std::string Plain(size_t index) const { return PlainData(900 + 70001 * (index % 3), index); }

  // The tree of kContainers and the other entries, with its modes, owners
  // and times.
  void BuildTree() {
    for (const auto& [dir, mode] : kDirectoryModes) {
      ASSERT_EQ(mkdir((source + "/" + dir).c_str(), 0755), 0) << dir;
    }
    ContainerBatch batch;
    for (size_t i = 0; i < kContainers.size(); ++i) {
      batch.add(In(kContainers[i].path), Plain(i), kContainers[i].options);
    }
    batch.build();
    for (const Container& container : kContainers) Dress(In(container.path));
    for (const std::string& plain : kPlainFiles) {
      TestDir::WriteFile(In(plain), "plain bytes of " + plain);
      Dress(In(plain));
    }
    ASSERT_EQ(link(In("hard.doc").c_str(), In(kHardContainer).c_str()), 0);
    ASSERT_EQ(link(In("hard.txt").c_str(), In(kHardPlain).c_str()), 0);
    for (const auto& [name, target] : kLinks) {
      ASSERT_EQ(symlink(target.c_str(), In(name).c_str()), 0);
    }
    ASSERT_EQ(mkfifo(In("fifo").c_str(), 0644), 0);
    for (const auto& [dir, mode] : kDirectoryModes) {
      ASSERT_EQ(chmod(In(dir).c_str(), mode), 0);
    }
    // Reading the tree moves the access times, which the task must keep.
    before = TreeOf(source);
    for (const Container& container : kContainers) {
      SetTimes(In(container.path), kSourceAtime, kSourceMtime);
    }
    for (const std::string& plain : kPlainFiles) SetTimes(In(plain), kSourceAtime, kSourceMtime);
  }

  // Mode, owner and times that a reverted file must keep.
  void Dress(const std::string& path) {
    ASSERT_EQ(chmod(path.c_str(), kContainerMode), 0);
    ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherGroup), 0);
    SetTimes(path, kSourceAtime, kSourceMtime);
  }

  std::string In(const std::string& relative) const { return source + "/" + relative; }

  TaskSettings Settings(bool inPlace) const {
    TaskSettings settings;
    settings.source = source;
    settings.destination = destination;
    settings.inPlace = inPlace;
    settings.copyAttributes = true;
    settings.threads = GetParam();
    // A name with a separator in it never matches: only the last component
    // of a directory is compared.
    settings.dirsToSkip.push_back("dir one/nested");
    return settings;
  }

  // The texts of the records of one type: text1 for 508, text2 otherwise.
  std::multiset<std::string> Texts(int type) {
    std::multiset<std::string> texts;
    for (const WorkerEvent* r : Records(type)) {
      texts.insert(type == WORKER_STATISTICS_FILE ? RecordingHandler::bytes(r->text1, r->length1)
                                                  : RecordingHandler::bytes(r->text2, r->length2));
    }
    return texts;
  }

  // The paths of the containers of one fate (the hard link's second name
  // with hard.doc).
  std::multiset<std::string> Paths(Fate fate, const std::string& root) const {
    std::multiset<std::string> paths;
    for (const Container& container : kContainers) {
      if (container.fate != fate) continue;
      paths.insert(root + "/" + container.path);
      if (container.path == "hard.doc") paths.insert(root + "/" + kHardContainer);
    }
    return paths;
  }

  void ExpectNoTransferFiles() {
    DIR* dir = opendir(home.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) {
      EXPECT_EQ(std::string(entry->d_name).rfind("rev_threadno_", 0), std::string::npos)
          << entry->d_name;
    }
    closedir(dir);
  }

  void ExpectEndedOnce() {
    window.drain();
    EXPECT_EQ(Records(ALL_THREADS_FINISHED).size(), 1u);
    EXPECT_EQ(window.arrivals().back().record->type, ALL_THREADS_FINISHED);
    ExpectNoTransferFiles();
  }

  const std::string source = data.file("source tree");
  const std::string destination = scratch.file("copy of tree");
  Tree before;
};

// Copy mode: the plain bytes of every good container, copies of the plain
// files (a hard-linked one is skipped), links made again, the directories
// with their modes; nothing of the skipped directory, the never-processed
// names, the damaged container or the pipe; no sentinel and no temporary
// names left.
TEST_P(TaskTest, CopyModeRevertsIntoTheDestinationTree) {
  BuildTree();
  {
    TaskRun task(window, Settings(false));
    ASSERT_TRUE(task.finish());
    EXPECT_TRUE(task.thread().isFinished());
    EXPECT_FALSE(task.thread().getStopThreadFlag());
  }
  Tree expected;
  for (const auto& [dir, mode] : kDirectoryModes) {
    if (dir != ".snapshot") expected[dir] = "d " + std::to_string(mode);
  }
  for (size_t i = 0; i < kContainers.size(); ++i) {
    if (kContainers[i].fate == kReverted) {
      expected[kContainers[i].path] = FileEntry(kContainerMode, Plain(i));
    }
  }
  expected[kHardContainer] = expected["hard.doc"];
  for (const std::string plain : {"plain.txt", "dir one/notes.txt"}) {
    expected[plain] = FileEntry(kContainerMode, "plain bytes of " + plain);
  }
  for (const auto& [name, target] : kLinks) expected[name] = "l " + target;
  EXPECT_EQ(TreeOf(destination), expected);
  EXPECT_EQ(TreeOf(source), before);
  const struct stat64 copy = StatOf(destination + "/clean.doc");
  EXPECT_EQ(copy.st_uid, kOtherUser);
  EXPECT_EQ(copy.st_mtim.tv_sec, kSourceMtime.tv_sec);

  std::multiset<std::string> finished = Paths(kReverted, source);
  for (const char* name : {"plain.txt", "dir one/notes.txt", "link-file", "link-dir"}) {
    finished.insert(In(name));
  }
  EXPECT_EQ(Texts(WORKER_STATISTICS_FILE), finished);
  EXPECT_EQ(Texts(WORKER_ERROR),
            std::multiset<std::string>({"Failed to uncompress file(2):  " + In("damaged.doc")}));
  EXPECT_EQ(
      Texts(WORKER_WARNING),
      std::multiset<std::string>({"hard link (Found), now regular file:   " + In("hard.doc"),
                                  "hard link (Found), now regular file:   " + In(kHardContainer),
                                  "Skipping (hard link, uncompressed):   " + In("hard.txt"),
                                  "Skipping (hard link, uncompressed):   " + In(kHardPlain)}));
  ExpectEndedOnce();
}

// In place: every good container holds its plain bytes with its mode,
// owner, group and times; the damaged one, the skipped ones, the plain
// files, the links and the pipe are as they were; no temporary or parking
// names are left.
TEST_P(TaskTest, InPlaceRevertsWhereTheFilesLie) {
  BuildTree();
  {
    TaskRun task(window, Settings(true));
    ASSERT_TRUE(task.finish());
  }
  Tree expected = before;
  for (size_t i = 0; i < kContainers.size(); ++i) {
    if (kContainers[i].fate == kReverted) {
      expected[kContainers[i].path] = FileEntry(kContainerMode, Plain(i));
    }
  }
  expected[kHardContainer] = expected["hard.doc"];
  // Before the comparison of the trees, which reads every file.
  for (const std::string& path : Paths(kReverted, source)) {
    const struct stat64 status = StatOf(path);
    EXPECT_EQ(status.st_uid, kOtherUser) << path;
    EXPECT_EQ(status.st_gid, kOtherGroup) << path;
    EXPECT_EQ(status.st_nlink, 1u) << path;
    EXPECT_EQ(status.st_mtim.tv_nsec, Micro(kSourceMtime).tv_nsec) << path;
    // The second name shares the first one's inode, which the engine read
    // when the first name was reverted.
    if (path == In(kHardContainer)) continue;
    EXPECT_EQ(status.st_atim.tv_sec, Micro(kSourceAtime).tv_sec) << path;
  }
  EXPECT_EQ(TreeOf(source), expected);
  EXPECT_EQ(access(destination.c_str(), F_OK), -1);

  EXPECT_EQ(Texts(WORKER_STATISTICS_FILE), Paths(kReverted, source));
  EXPECT_EQ(Texts(WORKER_ERROR),
            std::multiset<std::string>({"Failed to uncompress file(2):  " + In("damaged.doc")}));
  // The hard-linked container's second name may still have two links when
  // its turn comes, with three threads.
  std::multiset<std::string> warnings = Texts(WORKER_WARNING);
  EXPECT_EQ(warnings.erase(" hard link (Found), now regular file):   " + In("hard.doc")), 1u);
  warnings.erase(" hard link (Found), now regular file):   " + In(kHardContainer));
  EXPECT_EQ(warnings, std::multiset<std::string>(
                          {"Skipping (hard link, uncompressed):   " + In("hard.txt"),
                           "Skipping (hard link, uncompressed):   " + In(kHardPlain)}));
  ExpectEndedOnce();
}

INSTANTIATE_TEST_SUITE_P(Threads, TaskTest, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("OneThread")
                                                  : std::string("ThreeThreads");
                         });

}  // namespace
