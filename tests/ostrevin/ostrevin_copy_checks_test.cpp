// The copy operations' helpers and their scan: the verification's digest and
// progress (getChecksum), the result texts, and scanOnly over fake engines.
// The directory probe over a symbolic link and the scan's checks before the
// engine (a write lock held by another process) are in
// ostrevin_copy_checks_posix_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <wx/log.h>

#include "Ostrevin/Files/CSHA1.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/CopyChecksTest.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;

const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');


std::string DigestOf(const std::string& bytes) {
  CSHA1 sha1;
  sha1.Update(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  sha1.Final();
  char text[100] = "";
  sha1.ReportHash(text, CSHA1::HASH_REPORT_HEX);
  return text;
}

// The digest text of the file read back in chunks of 1 MiB; after each chunk
// the share of `total` it makes, in whole percent points, goes to the
// verification statistics, and a remainder below one point is dropped.
TEST_F(CopyChecks, TheChecksumAndItsProgress) {
  struct Row {
    size_t size;
    unsigned long long total;
    uint64_t points;
  };
  const Row rows[] = {{1 << 20, 1 << 20, 100},
                      {3 << 20, 3 << 20, 99},
                      {(5 << 20) / 2, (5 << 20) / 2, 100},
                      {1000, 0, 0},
                      {1000, 200000, 0},
                      {0, 1, 0}};
  const std::string path = dir + "/read back";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::string bytes(row.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    TestDir::WriteFile(path, bytes);
    CopyThread file(0, "file");
    char digest[1024];
    EXPECT_EQ(Checksum(file, path, digest, row.total), COPY_OK);
    EXPECT_EQ(digest, DigestOf(bytes));
    EXPECT_EQ(file.verifyStats().getTotalRead(), row.points);
  }
  EXPECT_TRUE(NewReports().empty());
}

TEST_F(CopyChecks, TheChecksumsFailures) {
  char digest[1024];
  CopyThread file(0, "file");
  const std::string absent = dir + "/absent";
  EXPECT_EQ(Checksum(file, absent, digest, 0), COPY_VERIFY_OPEN_FAILED);
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(ENOENT) + " Error opening file for verify:  " + absent});

  const std::string present = dir + "/present";
  TestDir::WriteFile(present, "data");
  file.abort.store(true);
  EXPECT_EQ(Checksum(file, present, digest, 0), COPY_ABORT_REQUESTED);
  EXPECT_TRUE(NewReports().empty());
}

// A directory opens on Linux and fails in the read.
TEST_F(CopyChecks, TheChecksumOfADirectoryFailsInTheRead) {
  char digest[1024];
  CopyThread file(0, "file");
  EXPECT_EQ(Checksum(file, dir, digest, 0), COPY_READ_SRC_FAILED);
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(EISDIR) + " Error reading file in verify:  " + dir});
}

// The toolkit's log output is off on the operation's thread while it runs,
// and on again afterwards.
TEST_F(CopyChecks, TheToolkitsLogIsOffDuringAnOperation) {
  TestDir::WriteFile(source, "plain");
  std::vector<bool> enabled;
  ScriptedSeam seam(dir);
  seam.beforeOn(FileSeam::kCreate, "", [&] { enabled.push_back(wxLog::IsEnabled()); });
  seam.beforeOn(FileSeam::kLink, "", [&] { enabled.push_back(wxLog::IsEnabled()); });
  CopyThread file(0, "file");
  const wxString path = PathOf(source), elsewhere = PathOf(data.file("copy"));
  EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
    return copy.copyInPlace(path, FILE_MODE_COPY, false);
  }),
            COPY_OK);
  EXPECT_TRUE(wxLog::IsEnabled());
  EXPECT_EQ(file.runHere([&](Utilities::CopyFile& copy) {
    return copy.copySomewhereElse(path, elsewhere, FILE_MODE_COPY, false, false);
  }),
            COPY_OK);
  EXPECT_TRUE(wxLog::IsEnabled());
  EXPECT_EQ(enabled, std::vector<bool>(3, false));
}

TEST(CopyFileTexts, EveryResultHasItsText) {
  testing::internal::CaptureStdout();
  for (int result = -1; result <= 19; ++result) {
    Utilities::CopyFile::printCopyResult(static_cast<COPY_RESULT>(result));
  }
  for (int result = -1; result <= 3; ++result) {
    Utilities::CopyFile::printDirResult(static_cast<DIR_RESULT>(result));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Copy result: ERROR IN RESULT\n"
            "Copy result: COPY_OK\n"
            "Copy result: COPY_NOTHING_TO_DO\n"
            "Copy result: COPY_OPEN_SRC_FAILED\n"
            "Copy result: COPY_READ_SRC_FAILED\n"
            "Copy result: COPY_CREATE_FILE_FAILED\n"
            "Copy result: COPY_UNCOMPRESS_FAILED\n"
            "Copy result: COPY_FATAL\n"
            "Copy result: COPY_MEMORY_ALLOCATION\n"
            "Copy result: COPY_WRITE_DST_FAILED\n"
            "Copy result: COPY_RENAME_FAILED\n"
            "Copy result: COPY_CLOSE_DST_FAILED\n"
            "Copy result: COPY_DELETE_FAILED\n"
            "Copy result: COPY_CREATE_DIR_FAILED\n"
            "Copy result: COPY_LSTAT_FAILED\n"
            "Copy result: COPY_READLINK_FAILED\n"
            "Copy result: COPY_SYMLINK_FAILED\n"
            "Copy result: COPY_ABORT_REQUESTED\n"
            "Copy result: ERROR IN RESULT\n"
            "Copy result: ERROR IN RESULT\n"
            "Copy result: ERROR IN RESULT\n"
            "Dir result: DIR ERROR\n"
            "Dir result: DIR_SAME\n"
            "Dir result: DIR_DIFFERENT\n"
            "Dir result: DIR_DONT_KNOW\n"
            "Dir result: DIR ERROR\n");
}

// scanOnly asks for scan mode without a target and tries the engine five
// times more, 200 ... 1,000 ms apart, while it fails; 127 is fatal.
TEST_F(CopyChecks, ScanOnlyOverFakeEngines) {
  struct Row {
    int code;
    int result;
    std::string report;  // followed by a blank and the source; empty for none
    size_t runs;
  };
  const Row rows[] = {
      {123, COPY_OK, "", 1},
      {132, COPY_OK, "", 1},
      {1, COPY_UNCOMPRESS_FAILED, "504 Damaged File: ", 6},
      {124, COPY_UNCOMPRESS_FAILED, "504 Failed to uncompress file: ", 6},
      {125, COPY_UNCOMPRESS_FAILED, "504 Failed to uncompress file (2): ", 6},
      {127, COPY_FATAL, "506 Failed to uncompress file: (No Space)", 6},
      {128, COPY_UNCOMPRESS_FAILED, "504 File Couldn't Be Reverted: ", 6},
      {99, COPY_UNCOMPRESS_FAILED, "504 Unknown error decompressing file: ", 6},
  };
  TestDir::WriteFile(source, kContainer);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ManualClock clock;
    FakeEngine(EngineSteps().recordTarget("target").exitWith(row.code));
    const size_t runs = Count(WORKER_START_ENGINE);
    const size_t statistics = Count(WORKER_STATISTICS_FILE);
    EXPECT_EQ(Scan(), row.result);
    EXPECT_EQ(NewReports(), row.report.empty() ? Lines{} : Lines{row.report + " " + source});
    EXPECT_EQ(Count(WORKER_START_ENGINE) - runs, row.runs);
    EXPECT_EQ(Count(WORKER_STATISTICS_FILE) - statistics, row.result == COPY_OK ? 1u : 0u);
    EXPECT_EQ(TestDir::ReadFile(recordDir + "/target"), "");
    const WorkerEvent& start = *Records(WORKER_START_ENGINE).back();
    ASSERT_EQ(start.argCount, 4);
    EXPECT_EQ(RecordingHandler::bytes(start.args[3].text, start.args[3].length), "-s ");
    EXPECT_EQ(TestDir::ReadFile(source), kContainer);
  }
}

}  // namespace
