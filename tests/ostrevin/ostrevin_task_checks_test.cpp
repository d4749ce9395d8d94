// The checks of a task before its walk, each ending the task with its report
// and one 510 and without a traverser; the files-to-copy list with a missing
// entry; and the file thread's own look at its file (devices, pipes,
// sockets, a file that has gone, links, a stopped task).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/ProcessThread.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/TaskRun.h"

using ostrevin_test::ContainerBatch;
using ostrevin_test::Lines;
using ostrevin_test::MessageLines;
using ostrevin_test::PlainData;
using ostrevin_test::RunAsNobody;
using ostrevin_test::TaskRun;
using ostrevin_test::TaskSettings;

namespace {

int FixedNumber() { return 4711; }

class TaskChecksTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_EQ(symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str()), 0);
    // The children that drop root must reach the source and the destination.
    ASSERT_EQ(chmod(data.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  }
  void TearDown() override {
    General::replaceRandomSource(nullptr);
    // An append-only directory can be emptied only once the flag is gone.
    if (appendOnly) std::system(("chattr -a '" + destination + "'").c_str());
  }

  TaskSettings Settings(bool inPlace) const {
    TaskSettings settings;
    settings.source = source;
    settings.destination = destination;
    settings.inPlace = inPlace;
    return settings;
  }

  // Runs the task to its end; its traverser must never have been built.
  Lines RunChecks(const TaskSettings& settings) {
    TaskRun task(window, settings);
    EXPECT_TRUE(task.finish());
    EXPECT_EQ(task.thread().getDirProcess(), nullptr);
    EXPECT_FALSE(task.thread().isFinished());
    return MessageLines(window);
  }

  std::string In(const std::string& name) const { return source + "/" + name; }

  const std::string source = data.file("source");
  const std::string destination = data.file("destination");
  bool appendOnly = false;
};

TEST_F(TaskChecksTest, AMissingSourceEndsTheTask) {
  TaskSettings settings = Settings(false);
  settings.source = data.file("nowhere");
  EXPECT_EQ(RunChecks(settings),
            (Lines{"504 The source directory does not exist  " + settings.source, "510 "}));
  EXPECT_EQ(access(destination.c_str(), F_OK), -1);
}

// The test file cannot be removed from an append-only destination.
TEST_F(TaskChecksTest, ATestFileThatCannotBeRemovedEndsTheTask) {
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  ASSERT_EQ(std::system(("chattr +a '" + destination + "'").c_str()), 0);
  appendOnly = true;
  General::replaceRandomSource(FixedNumber);
  const std::string test = destination + "/04711.testwrite";
  EXPECT_EQ(RunChecks(Settings(false)),
            (Lines{"504 Operation not permitted (Error code 1) Cannot remove tmp file from target "
                   "directory: " +
                       test + " " + destination,
                   "510 "}));
}

// A dangling link in the marker's place: the marker can be neither read nor
// created.
TEST_F(TaskChecksTest, ASentinelThatCannotBeCreatedEndsTheTask) {
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  ASSERT_EQ(symlink("missing/dir", (destination + "/TestSentinel").c_str()), 0);
  EXPECT_EQ(
      RunChecks(Settings(false)),
      (Lines{"504 The sentinel file cannot be created in the target directory  " + destination,
             "510 "}));
}

// Without root: a source that cannot be read, a destination that cannot be
// written, and in place a source that cannot be written. The task is built
// with plain strings.
TEST_F(TaskChecksTest, UnreadableAndUnwritableDirectoriesEndTheTask) {
  struct Row {
    mode_t sourceMode;
    bool inPlace;
    std::string expected;
  };
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  const std::vector<Row> rows = {
      {0311, false,
       "504 The source directory exists but cannot be read (Access Denied) " + source + "\n"},
      {0755, false, "504 Cannot write to target directory:  " + destination + "\n"},
      {0755, true, "504 Cannot write to target directory:  " + source + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    ASSERT_EQ(chmod(source.c_str(), row.sourceMode), 0);
    const std::string reply = RunAsNobody("/", [&] {
      RecordingHandler child;
      DirThread task(PathOf(source), PathOf(destination), row.inPlace, false, wxArrayString(),
                     RUNMODE_REVERT, 1, true, wxArrayString(), true, wxArrayString(), false, 10,
                     "Next Task", &child, nullptr);
      if (task.Run() != wxTHREAD_NO_ERROR) return std::string("not run");
      child.waitFor(1);
      task.Wait(wxTHREAD_WAIT_BLOCK);
      std::string lines;
      for (const std::string& line : MessageLines(child)) lines += line + "\n";
      return lines + (task.getDirProcess() == nullptr ? "" : "traverser\n");
    });
    EXPECT_EQ(reply, row.expected + "510 \n");
  }
  ASSERT_EQ(chmod(source.c_str(), 0755), 0);
}

// Only the listed files directly in the source are processed, without
// recursion; a listed file that is missing is reported once, when the task
// thread is built.
TEST_F(TaskChecksTest, OnlyTheFilesToCopyAreProcessed) {
  ASSERT_EQ(mkdir(In("sub").c_str(), 0755), 0);
  ContainerBatch batch;
  for (const char* name : {"a.doc", "b.doc", "sub/c.doc"}) batch.add(In(name), PlainData(2000, 1));
  batch.build();
  TaskSettings settings = Settings(true);
  settings.copyAllFiles = false;
  settings.filesToCopy = {"a.doc", "missing.doc", "sub/c.doc"};
  {
    TaskRun task(window, settings);
    EXPECT_EQ(MessageLines(window).front(), "504 The file does not exist " + In("missing.doc"));
    ASSERT_TRUE(task.finish());
  }
  EXPECT_EQ(TestDir::ReadFile(In("a.doc")), PlainData(2000, 1));
  EXPECT_NE(TestDir::ReadFile(In("b.doc")), PlainData(2000, 1));
  EXPECT_NE(TestDir::ReadFile(In("sub/c.doc")), PlainData(2000, 1));
  std::vector<std::string> errors;
  for (const std::string& line : MessageLines(window)) {
    if (line.rfind("504 ", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"504 The file does not exist " + In("missing.doc")});
  EXPECT_EQ(Records(WORKER_REGISTER_FILE).size(), 1u);
}

// The file thread on its own: what it refuses, with its report, and what it
// passes over without one.
class TaskFileThreadTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_EQ(symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str()), 0);
  }

  // Runs a file thread for `path` below the source and gives its messages.
  Lines Process(const std::string& path, bool inPlace, bool stopped = false,
                RUNMODE mode = RUNMODE_REVERT) {
    stop = stopped;
    ProcessThread thread(PathOf(path), PathOf(source), PathOf(destination), mode, inPlace, false, 0,
                         false, &window, stop, 0, hold);
    EXPECT_TRUE(thread.isCreated());
    EXPECT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(ostrevin_test::runUntil([&] { return !thread.IsAlive(); }));
    thread.Wait(wxTHREAD_WAIT_BLOCK);
    return MessageLines(window);
  }

  // The error, warning and fatal lines among `lines`.
  static Lines Reports(const Lines& lines) {
    Lines reports;
    for (const std::string& line : lines) {
      if (line.rfind("504 ", 0) == 0 || line.rfind("505 ", 0) == 0 || line.rfind("506 ", 0) == 0) {
        reports.push_back(line);
      }
    }
    return reports;
  }

  std::string In(const std::string& name) const { return source + "/" + name; }

  std::atomic<bool> stop{false};
  std::atomic<int> hold{0};
  const std::string source = data.path();
  const std::string destination = scratch.file("copy");
};

TEST_F(TaskFileThreadTest, DevicesPipesSocketsAndMissingFilesAreRefused) {
  ASSERT_EQ(mkfifo(In("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mknod(In("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(In("blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = In("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* name;
    const char* line;
  } rows[] = {
      {"pipe", "504 The file is a FIFO device "},
      {"chr", "504 The file is a Character device "},
      {"blk", "504 The file is a Block device "},
      {"sock", "504 The file is a Socket file "},
      {"gone", "504 Could not stat file:No such file or directory "},
  };
  Lines expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expected.push_back(row.line + In(row.name));
    EXPECT_EQ(Process(In(row.name), true), expected);
  }
  close(sock);
}

// A link is passed over in place and made again in copy mode; a stopped
// task's file thread does nothing.
TEST_F(TaskFileThreadTest, LinksInPlaceAndStoppedTasksAreLeftAlone) {
  ASSERT_EQ(symlink("target", In("link").c_str()), 0);
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  EXPECT_TRUE(Process(In("link"), true).empty());
  EXPECT_TRUE(Process(In("link"), false, true).empty());
  EXPECT_EQ(access((destination + "/link").c_str(), F_OK), -1);
  const Lines copied = Process(In("link"), false);
  char target[16] = {};
  EXPECT_EQ(readlink((destination + "/link").c_str(), target, sizeof target - 1), 6);
  EXPECT_STREQ(target, "target");
  EXPECT_EQ(Records(WORKER_STATISTICS_FILE).size(), 1u);
}

// The other run modes: a copy of the bytes as they are, in place or into
// the destination, and a scan, which this platform's engine refuses.
TEST_F(TaskFileThreadTest, CopyAndScanModesAreDispatched) {
  const ManualClock clock;  // the scan's retries pass at once
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  ASSERT_TRUE(
      ostrevin_test::BuildContainer(scratch.file("plain"), PlainData(5000, 2), In("c.doc")));
  const std::string container = TestDir::ReadFile(In("c.doc"));
  EXPECT_TRUE(Reports(Process(In("c.doc"), false, false, RUNMODE_COPY)).empty());
  EXPECT_EQ(TestDir::ReadFile(destination + "/c.doc"), container);
  EXPECT_TRUE(Reports(Process(In("c.doc"), true, false, RUNMODE_COPY)).empty());
  EXPECT_EQ(TestDir::ReadFile(In("c.doc")), container);
  EXPECT_EQ(Records(WORKER_STATISTICS_FILE).size(), 2u);
  for (const bool inPlace : {true, false}) {
    EXPECT_EQ(Reports(Process(In("c.doc"), inPlace, false, RUNMODE_SCAN)).back(),
              "504 Damaged File:  " + In("c.doc"));
  }
  EXPECT_EQ(TestDir::ReadFile(In("c.doc")), container);
}

// 502 from the file thread itself: the slot, the message number, the two
// counts and the path in text2. The thread must be run once made.
TEST_F(TaskFileThreadTest, TheFileMessageCarriesItsFigures) {
  stop = true;
  ProcessThread thread(PathOf(In("f")), PathOf(source), PathOf(destination), RUNMODE_REVERT, true,
                       false, 2, false, &window, stop, 0, hold);
  wxString path = PathOf("/s/f\xff");
  thread.sendFileMessage(path, 1000, 400, 7);
  EXPECT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
  thread.Wait(wxTHREAD_WAIT_BLOCK);
  const std::vector<const WorkerEvent*> records = Records(WORKER_FILE_PROGRESS);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->slot, 2);
  EXPECT_EQ(records[0]->messageNo, 7);
  EXPECT_EQ(records[0]->bytesRead, 1000u);
  EXPECT_EQ(records[0]->bytesCompressed, 400u);
  EXPECT_EQ(RecordingHandler::bytes(records[0]->text2, records[0]->length2), "/s/f\xff");
  EXPECT_EQ(records[0]->text1, nullptr);
}

}  // namespace
