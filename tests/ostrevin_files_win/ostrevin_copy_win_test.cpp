// The copy operations over the tests' stand-in engine on Windows, on real
// files on Z: (beside the shared ostrevin_copy_in_place_test and
// ostrevin_copy_elsewhere_test, which run here too): each exit code's result
// and report, the old destination kept until the new file replaces it, the
// container kept until its plain bytes take its name, a stop during the run,
// nothing left beside the files, and a new file in place that takes none of
// the source's marks when the environment asks for none.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/CopyResult.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/EngineSteps.h"
#include "tests/ostrevin/support/FrozenClock.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "SysUtilsWin/WideText.h"
#include "tests/support/TestDir.h"

#include <windows.h>
// The system's macro of that name would rename the class.
#undef CopyFile

namespace {

using ostrevin_test::EngineSteps;
using ostrevin_test::Lines;

const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');
const std::string kPlain = "PLAIN DATA";
const std::string kOldCopy = "a good copy from an earlier run";

class CopyWin : public CopyFileTest {
 protected:
  void SetUp() override {
    CopyFileTest::SetUp();
    ASSERT_TRUE(std::filesystem::create_directory(std::u8string(destDir.begin(), destDir.end())));
    TestDir::WriteFile(source, kContainer);
  }

  int InPlace() {
    const wxString path = PathOf(source);
    return Run([&](Utilities::CopyFile& copy) {
      return copy.copyInPlace(path, FILE_MODE_REVERT, false);
    });
  }
  int Elsewhere() {
    const wxString from = PathOf(source), to = PathOf(destination);
    return Run([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, true);
    });
  }

  const std::string destDir = data.file("the destination");
  const std::string source = dir + "/f.cmp";
  const std::string destination = destDir + "/f.cmp";
};

struct CodeRow {
  int code;
  int result;
  std::string inPlaceReport, elsewhereReport;  // each followed by a blank and the source
};

const CodeRow kCodes[] = {
    {123, COPY_OK, "", ""},
    {132, COPY_OK, "", ""},
    {124, COPY_UNCOMPRESS_FAILED, "504 Failed to uncompress file: ",
     "504 Failed to uncompress file: "},
    {128, COPY_UNCOMPRESS_FAILED, "504 File Couldn't Be Reverted: ",
     "504 File Cannot be Reverted: "},
    {130, COPY_UNCOMPRESS_FAILED,
     "504 Failed creating destination file, empty dst file might be missing: ",
     "504 Failed creating destination file, empty dst file might be missing: "},
};

Lines ReportOf(const std::string& text, const std::string& path) {
  return text.empty() ? Lines{} : Lines{text + " " + path};
}

// In place: a success puts the plain bytes under the container's name, a
// failure keeps the container; nothing else is left in the directory.
TEST_F(CopyWin, InPlaceEveryExitCodeKeepsOneWholeFile) {
  FrozenClock clock;
  for (const CodeRow& row : kCodes) {
    SCOPED_TRACE(row.code);
    RestartNames();
    TestDir::WriteFile(source, kContainer);
    FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(row.code));
    EXPECT_EQ(InPlace(), row.result);
    EXPECT_EQ(NewReports(), ReportOf(row.inPlaceReport, source));
    EXPECT_EQ(TestDir::ReadFile(source), row.result == COPY_OK ? kPlain : kContainer);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }
}

// Elsewhere: the old destination stays until the new file replaces it; the
// source is never changed.
TEST_F(CopyWin, ElsewhereEveryExitCodeKeepsTheOldDestinationOrReplacesIt) {
  FrozenClock clock;
  for (const CodeRow& row : kCodes) {
    SCOPED_TRACE(row.code);
    RestartNames();
    TestDir::WriteFile(destination, kOldCopy);
    FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(row.code));
    EXPECT_EQ(Elsewhere(), row.result);
    EXPECT_EQ(NewReports(), ReportOf(row.elsewhereReport, source));
    EXPECT_EQ(TestDir::ReadFile(destination), row.result == COPY_OK ? kPlain : kOldCopy);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
    EXPECT_EQ(TestDir::ReadFile(source), kContainer);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }
}

// A stop while the engine runs ends it: in place the container stays,
// elsewhere the old destination; no part-written file is left.
TEST_F(CopyWin, AStopDuringTheRunLeavesTheFilesAsTheyWere) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "elsewhere");
    RestartNames();
    TestDir::WriteFile(destination, kOldCopy);
    std::remove((recordDir + "/ready").c_str());
    // Longer than the harness waits: only the stop ends it in time.
    FakeEngine(EngineSteps().writeTarget(kPlain).touch("ready").runFor(300));
    CopyThread file(0, "file");
    const wxString from = PathOf(source), to = PathOf(destination);
    file.start([&](Utilities::CopyFile& copy) {
      return inPlace ? copy.copyInPlace(from, FILE_MODE_REVERT, false)
                     : copy.copySomewhereElse(from, to, FILE_MODE_REVERT, false, true);
    });
    ASSERT_TRUE(ostrevin_test::runUntil([&] {
      return std::filesystem::exists(std::u8string(recordDir.begin(), recordDir.end()) +
                                     u8"/ready");
    }));
    file.abort.store(true);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(file.result(), COPY_ABORT_REQUESTED);
    EXPECT_TRUE(NewReports().empty());
    EXPECT_EQ(TestDir::ReadFile(source), kContainer);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
    EXPECT_EQ(TestDir::ReadFile(destination), kOldCopy);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
  }
}

// With NO_INPLACE_ATTRIBUTES in the environment the new file in place keeps
// what the process gives a file it makes: not the source's hidden attribute,
// nor its times.
TEST_F(CopyWin, WithoutInPlaceAttributesTheNewFileTakesNoneOfTheSourcesMarks) {
  ostrevin_test::markSourceWhole(source);
  const int64_t sourceModified = ostrevin_test::modifiedSecond(source);
  FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(123));
  ASSERT_EQ(_putenv_s("NO_INPLACE_ATTRIBUTES", "1"), 0);
  const int result = InPlace();
  _putenv_s("NO_INPLACE_ATTRIBUTES", "");
  ASSERT_EQ(result, COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(source), kPlain);
  EXPECT_EQ(ostrevin_test::marksOf(source), "");
  EXPECT_NE(ostrevin_test::modifiedSecond(source), sourceModified);
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
}

// The Windows build handles no hard links: a container with a second name is
// reverted under the name it was given, without a warning, and the other name
// keeps the container; a plain file with a second name is copied in place
// like any other.
TEST_F(CopyWin, AHardLinkedFileIsPutInPlaceUnderItsOwnNameAlone) {
  const std::string other = dir + "/other name";
  ASSERT_TRUE(CreateHardLinkW(WidenUtf8(other.c_str()).c_str(), WidenUtf8(source.c_str()).c_str(),
                              nullptr));
  FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(123));
  EXPECT_EQ(InPlace(), COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(source), kPlain);
  EXPECT_EQ(TestDir::ReadFile(other), kContainer);

  TestDir::WriteFile(source, "plain text");
  ASSERT_TRUE(DeleteFileW(WidenUtf8(other.c_str()).c_str()));
  ASSERT_TRUE(CreateHardLinkW(WidenUtf8(other.c_str()).c_str(), WidenUtf8(source.c_str()).c_str(),
                              nullptr));
  const wxString path = PathOf(source);
  EXPECT_EQ(Run([&](Utilities::CopyFile& copy) {
              return copy.copyInPlace(path, FILE_MODE_COPY, false);
            }),
            COPY_OK);
  EXPECT_EQ(TestDir::ReadFile(source), "plain text");
  EXPECT_EQ(TestDir::ReadFile(other), "plain text");
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"f.cmp", "other name"}));
}

// A source that another open holds without sharing cannot be opened for the
// container test: the system's text and "Cannot open file: " alone (no
// status of the source in front), and the source stays.
TEST_F(CopyWin, ASourceHeldByAnotherOpenIsReportedWithoutItsStatus) {
  FakeEngine(EngineSteps().writeTarget(kPlain).exitWith(123));
  const HANDLE held = CreateFileW(WidenUtf8(source.c_str()).c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const int result = InPlace();
  CloseHandle(held);
  EXPECT_EQ(result, COPY_OPEN_SRC_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 " + FileNameConv::toBytes(wxSysErrorMsgStr(
                                               ERROR_SHARING_VIOLATION)) +
                                " (Error code " + std::to_string(ERROR_SHARING_VIOLATION) +
                                ") Cannot open file:  " + source});
  EXPECT_EQ(TestDir::ReadFile(source), kContainer);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
}

}  // namespace
