// Containers reverted by the real engine through the engine launch: the
// build's engine in a start directory with a blank (EngineInStartDir.h), HOME
// with a blank, the containers built by the test builder, the targets
// compared byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/ostrevin/support/EngineRunTest.h"
#include "tests/ostrevin/support/FileThread.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::PlainData;

class EngineRevert : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    ASSERT_TRUE(ostrevin_test::placeEngine(startDir));
  }

  // A container of `plain` named `name`, and an empty target beside it, as the
  // file thread leaves it for the engine.
  struct Job {
    std::string plain;
    std::string container;
    std::string target;
  };
  Job Prepare(const std::string& name, const std::string& plain, const std::string& options = "") {
    Job job{plain, data.file(name), data.file("04711." + name)};
    EXPECT_TRUE(
        ostrevin_test::BuildContainer(data.file(name + ".plain"), plain, job.container, options));
    TestDir::WriteFile(job.target, "");
    return job;
  }

  // Reverts the job's container on a file thread of `slot`.
  int Revert(const Job& job, int slot) {
    const wxString source = PathOf(job.container);
    const wxString target = PathOf(job.target);
    FileThread file(slot, source, target);
    file.start();
    EXPECT_TRUE(file.finish());
    return file.code();
  }

  FrozenClock clock;  // no progress between polls: only the final report
};

TEST_F(EngineRevert, ContainersAreRevertedWithOneFinalProgressReport) {
  size_t reports = 0;
  for (const size_t size : {1000u, 200000u}) {
    SCOPED_TRACE(size);
    const Job job = Prepare("file " + std::to_string(size) + ".doc", PlainData(size, 5));
    EXPECT_EQ(Revert(job, 0), 123);
    EXPECT_EQ(TestDir::ReadFile(job.target), job.plain);
    const std::vector<const WorkerEvent*> progress = Records(WORKER_FILE_PROGRESS);
    ASSERT_EQ(progress.size(), reports + 1);
    EXPECT_EQ(progress.back()->bytesRead, size);
    EXPECT_EQ(RecordingHandler::bytes(progress.back()->text1, progress.back()->length1),
              job.container);
    reports = progress.size();
    ExpectSlotIdle(0);
    EXPECT_EQ(access(TransferPath(0).c_str(), F_OK), -1);
  }
}

// A damaged data block fails the engine's read (125): no final report.
TEST_F(EngineRevert, ADamagedContainerGivesTheEnginesFailureCode) {
  const Job job = Prepare("damaged.doc", PlainData(100000, 9), "--damage data");
  EXPECT_EQ(Revert(job, 1), 125);
  EXPECT_TRUE(Records(WORKER_FILE_PROGRESS).empty());
  EXPECT_EQ(access(TransferPath(1).c_str(), F_OK), -1);
}

// Three file threads, three engines at once on one log directory.
TEST_F(EngineRevert, ThreeEnginesAtOnce) {
  std::vector<Job> jobs;
  std::vector<wxString> paths;
  for (int slot = 0; slot < 3; ++slot) {
    jobs.push_back(Prepare("f" + std::to_string(slot), PlainData(150000 + 1000 * slot, slot)));
  }
  for (const Job& job : jobs) {
    paths.push_back(PathOf(job.container));
    paths.push_back(PathOf(job.target));
  }
  std::vector<std::unique_ptr<FileThread>> files;
  for (int slot = 0; slot < 3; ++slot) {
    files.push_back(std::make_unique<FileThread>(slot, paths[2 * slot], paths[2 * slot + 1]));
    files.back()->start();
  }
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(files[slot]->finish());
    EXPECT_EQ(files[slot]->code(), 123);
    EXPECT_EQ(TestDir::ReadFile(jobs[slot].target), jobs[slot].plain);
  }
}

}  // namespace
