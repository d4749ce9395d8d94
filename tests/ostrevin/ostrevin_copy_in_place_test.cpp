// copyInPlace with fake engines (named after the engine in the start
// directory, they write known bytes into their target and exit with a
// chosen code): the engine's exit codes and the marks the new file takes of
// the source, a stop during the run, and the container checks before it.
// Failures must leave the source byte for byte and file for file as it was,
// with no temporary or parking file beside it. The cases over what only a
// Unix file system has (modes given by the mask, owners, a source's status,
// hard links, a line feed in a name) and over the modification check are
// in ostrevin_copy_in_place_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/CopyInPlaceTest.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;

// The file system's path of the UTF-8 name `name`.
std::filesystem::path Native(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Every exit code with its reports and result; 132 counts as success. On
// Linux the target is owner-only while the engine writes it. A new file
// takes the source's marks, its times to the system's finest unit the
// setting keeps.
TEST_F(CopyInPlace, EngineExitCodesAndTheirReports) {
  struct Row {
    int code;
    int result;
    std::vector<std::string> reports;  // texts, each followed by a blank and the path
  };
  const Row rows[] = {
      {123, COPY_OK, {}},
      {132, COPY_OK, {}},
      {124, COPY_UNCOMPRESS_FAILED, {"504 Failed to uncompress file: "}},
      {125, COPY_UNCOMPRESS_FAILED, {"504 Failed to uncompress file(2): "}},
      {127,
       COPY_UNCOMPRESS_FAILED,
       {"506 Failed to uncompress file (No Space Left): ", "506 No Space Left:"}},
      {128, COPY_UNCOMPRESS_FAILED, {"504 File Couldn't Be Reverted: "}},
      {129,
       COPY_UNCOMPRESS_FAILED,
       {"504 User has not enough privileges  to perform revert on file: "}},
      {130,
       COPY_UNCOMPRESS_FAILED,
       {"504 Failed creating destination file, empty dst file might be missing: "}},
      {1, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
      {0, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
      {99, COPY_UNCOMPRESS_FAILED, {"504 Unknown error decompressing file: "}},
  };
  FrozenClock clock;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    MakeSource(kContainer, 0600);
    FakeExit(row.code);
    const size_t statistics = Count(WORKER_STATISTICS_FILE);
    EXPECT_EQ(InPlace(), row.result);
    Lines expected;
    for (const std::string& text : row.reports) expected.push_back(text + " " + source);
    EXPECT_EQ(NewReports(), expected);
    if (!ostrevin_test::windowsBuild()) {
      EXPECT_EQ(TestDir::ReadFile(recordDir + "/target-mode"), "600\n");
    }
    if (row.result != COPY_OK) {
      ExpectSourceAsItWas();
      EXPECT_EQ(Count(WORKER_STATISTICS_FILE), statistics);
      continue;
    }
    // Before a read changes the access time.
    const std::string times = ostrevin_test::exactTimes(source);
    EXPECT_EQ(TestDir::ReadFile(source), kPlain);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
    EXPECT_FALSE(IsTheOriginal(source));
    EXPECT_EQ(ostrevin_test::keptMarks(source), originalMarks);
    EXPECT_EQ(times, ostrevin_test::keptExactTimes());
    EXPECT_EQ(Count(WORKER_STATISTICS_FILE), statistics + 1);
  }
}

// The stop flag during the engine run ends the engine; the source stays.
TEST_F(CopyInPlace, AStopDuringTheRunLeavesTheSource) {
  MakeSource();
  // Longer than the harness waits: only the stop ends it in time.
  FakeEngine(EngineSteps().writeTarget(kPlain).touch("ready").runFor(300));
  CopyThread file(0, "file");
  const wxString path = PathOf(source);
  file.start(
      [&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, FILE_MODE_REVERT, false); });
  const std::filesystem::path ready = Native(recordDir + "/ready");
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return std::filesystem::exists(ready); }));
  file.abort.store(true);
  ASSERT_TRUE(file.finish());
  EXPECT_EQ(file.result(), COPY_ABORT_REQUESTED);
  EXPECT_TRUE(NewReports().empty());
  ExpectSourceAsItWas();
}

// What is no container is not reverted, silently: 511 bytes with the
// signature. No engine is started.
TEST_F(CopyInPlace, NoContainerNothingToDo) {
  FakeExit(123);
  MakeSource(std::string("CMP\x03", 4) + std::string(507, 'c'));
  EXPECT_EQ(InPlace(), COPY_NOTHING_TO_DO);
  ExpectSourceAsItWas();
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
}

}  // namespace
