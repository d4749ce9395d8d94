// What a killed program leaves beside the user's files, and how the start of
// the next task puts it right: only the names the program recorded, while
// they still hold the files they were made for, are acted on; files that
// merely look like its temporary names are the user's and stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TaskRun.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::Lines;
using ostrevin_test::StatOf;

const std::string kOriginal = "the original bytes\n";

class Leftovers : public CopyFileTest {
 protected:
  // Runs `body` in a child process that ends without tidying up, as a
  // killed program does: the record it is given is never destroyed.
  static void Killed(int slot, const std::function<void(PlaceRecord&)>& body) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      body(*new PlaceRecord(slot));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // A process id that no process has: a child that has ended and been reaped.
  static pid_t DeadProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }

  std::string In(const std::string& name) const { return dir + "/" + name; }
  std::string Home(const std::string& name) const { return home + "/" + name; }

  const std::string source = In("f");
};

// A parked original whose own name is absent gets it back; the temporary
// target goes; a parking name beside a name that holds a file goes. A name
// of the recorded form that nothing recorded, and a recorded name that now
// holds another file, stay. Stale transfer files go, the running process's
// own stays.
TEST_F(Leftovers, TheRecordedNamesArePutRight) {
  mkdir(dir.c_str(), 0755);
  TestDir::WriteFile(source, kOriginal);
  TestDir::WriteFile(In("g"), "g now");
  TestDir::WriteFile(In("12345.f"), "the user's own");
  TestDir::WriteFile(In("other"), "another file");
  Killed(3, [&](PlaceRecord& record) {
    TestDir::WriteFile(In("10001.f"), "half a new file");
    record.temporary(PathOf(In("10001.f")));
    const struct stat64 original = StatOf(source);
    link(source.c_str(), In("10002.f").c_str());
    record.parking(PathOf(In("10002.f")), PathOf(source), original.st_dev, original.st_ino);
    unlink(source.c_str());
    const struct stat64 g = StatOf(In("g"));
    link(In("g").c_str(), In("10003.g").c_str());
    record.parking(PathOf(In("10003.g")), PathOf(In("g")), g.st_dev, g.st_ino);
    TestDir::WriteFile(In("10004.f"), "a temporary target");
    record.temporary(PathOf(In("10004.f")));
    rename(In("other").c_str(), In("10004.f").c_str());
  });
  const std::string dead = Home("rev_threadno_2_" + std::to_string(DeadProcess()) + ".log");
  const std::string ours = Home("rev_threadno_2_" + std::to_string(getpid()) + ".log");
  TestDir::WriteFile(dead, "x\n");
  TestDir::WriteFile(ours, "x\n");

  PlaceRecord::recoverLeftovers();
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"10004.f", "12345.f", "f", "g"}));
  EXPECT_EQ(TestDir::ReadFile(source), kOriginal);
  EXPECT_EQ(TestDir::ReadFile(In("10004.f")), "another file");
  EXPECT_EQ(StatOf(In("g")).st_nlink, 1u);
  EXPECT_EQ(NewReports(),
            (Lines{"505 Restored to its name after an interrupted run:  " + source,
                   "505 Removed a second name left by an interrupted run:  " + In("10003.g"),
                   "505 Removed a temporary file left by an interrupted run:  " + In("10001.f")}));
  EXPECT_NE(access(Home("rev_threadno_3.names").c_str(), F_OK), 0);
  EXPECT_NE(access(dead.c_str(), F_OK), 0);
  EXPECT_EQ(access(ours.c_str(), F_OK), 0);

  PlaceRecord::recoverLeftovers();
  EXPECT_TRUE(NewReports().empty());
}

// A record goes with the operation that wrote it.
TEST_F(Leftovers, AFinishedOperationLeavesNoRecord) {
  mkdir(dir.c_str(), 0755);
  TestDir::WriteFile(In("10001.f"), "x");
  {
    PlaceRecord record(0);
    record.temporary(PathOf(In("10001.f")));
    EXPECT_EQ(access(Home("rev_threadno_0.names").c_str(), F_OK), 0);
  }
  EXPECT_NE(access(Home("rev_threadno_0.names").c_str(), F_OK), 0);
  PlaceRecord::recoverLeftovers();
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"10001.f"});
}

TEST_F(Leftovers, OnlyTheHomeDirectorysOwnFilesAreThePrograms) {
  EXPECT_TRUE(PlaceRecord::isOwnFile(PathOf(Home("rev_threadno_0.names"))));
  EXPECT_TRUE(PlaceRecord::isOwnFile(PathOf(Home("rev_threadno_5_77.log"))));
  EXPECT_FALSE(PlaceRecord::isOwnFile(PathOf(Home("notes"))));
  EXPECT_FALSE(PlaceRecord::isOwnFile(PathOf(Home("sub/rev_threadno_0.names"))));
  EXPECT_FALSE(PlaceRecord::isOwnFile(PathOf(In("rev_threadno_0.names"))));
}

// The start of a task puts things right before its walk: the parking name of
// a container that a killed in-place run left is not reverted into a copy of
// the user's file under a random name, and the walk never offers the
// program's own files in the home directory.
TEST_F(Leftovers, ATaskStartsByPuttingRightWhatAKilledRunLeft) {
  ASSERT_EQ(symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str()), 0);
  mkdir(dir.c_str(), 0755);
  const std::string plain = ostrevin_test::PlainData(5000, 1);
  ostrevin_test::ContainerBatch batch;
  batch.add(In("a.doc"), plain);
  batch.build();
  Killed(1, [&](PlaceRecord& record) {
    const struct stat64 original = StatOf(In("a.doc"));
    link(In("a.doc").c_str(), In("10002.a.doc").c_str());
    record.parking(PathOf(In("10002.a.doc")), PathOf(In("a.doc")), original.st_dev,
                   original.st_ino);
  });
  for (const char* name : {"rev_threadno_1_1.log", "rev_threadno_9.names"}) {
    TestDir::WriteFile(Home(name), "CMP\x03" + std::string(600, 'x'));
  }
  ostrevin_test::TaskSettings settings;
  const std::string destination = scratch.file("destination");
  mkdir(destination.c_str(), 0755);
  settings.source = dir;
  settings.destination = destination;
  settings.inPlace = true;
  {
    ostrevin_test::TaskRun task(window, settings);
    ASSERT_TRUE(task.finish());
  }
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.doc"});
  EXPECT_EQ(TestDir::ReadFile(In("a.doc")), plain);
  EXPECT_EQ(Records(WORKER_STATISTICS_FILE).size(), 1u);

  settings.source = home;
  {
    ostrevin_test::TaskRun task(window, settings);
    ASSERT_TRUE(task.finish());
  }
  EXPECT_EQ(Records(WORKER_START_ENGINE).size(), 1u);
}

}  // namespace
