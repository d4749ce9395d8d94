// The copy operations over the real engine in the start directory
// (EngineInStartDir.h) on containers built by the test builder with
// 61,440-byte blocks: reverted byte for byte in place and elsewhere; damaged ones leave
// the source (and an old destination) as they were; a full device gives the
// fatal reports with nothing lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/SmallDevice.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

namespace {

using ostrevin_test::Lines;
using ostrevin_test::marksOf;
using ostrevin_test::modifiedSecond;
using ostrevin_test::PlainData;
using ostrevin_test::sourceMarks;

// The file system's identity of the file `path` (device and inode on
// Linux; volume serial and file index on Windows).
std::string IdentityOf(const std::string& path) {
  uint64_t device = 0, inode = 0;
  EXPECT_TRUE(PlaceRecord::identityOf(path, &device, &inode)) << path;
  return std::to_string(device) + ":" + std::to_string(inode);
}

class CopyRevert : public CopyFileTest {
 protected:
  void SetUp() override {
    CopyFileTest::SetUp();
    ASSERT_TRUE(ostrevin_test::placeEngine(startDir));
    ostrevin_test::MakeTree(data.path(), {"the destination/"});
  }

  void TearDown() override {
    if (mounted) ostrevin_test::unmountSmallDevice(smallDevice);
    CopyFileTest::TearDown();
  }

  // A container of `plain` at `path`, with the builder's `options`.
  void MakeContainer(const std::string& path, const std::string& plain,
                     const std::string& options = "") {
    ASSERT_TRUE(ostrevin_test::BuildContainer(scratch.file("plain"), plain, path, options));
    ostrevin_test::markSource(path);
    containerBytes = TestDir::ReadFile(path);
    container = IdentityOf(path);
    containerModified = modifiedSecond(path);
  }

  int InPlace(const std::string& path, FILE_MODE mode = FILE_MODE_REVERT) {
    const wxString name = PathOf(path);
    return Run([&](Utilities::CopyFile& copy) { return copy.copyInPlace(name, mode, false); });
  }

  int Elsewhere(const std::string& from, const std::string& to) {
    const wxString source = PathOf(from), destination = PathOf(to);
    return Run([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(source, destination, FILE_MODE_REVERT, false, true);
    });
  }

  // A small file system of its own for this test (SmallDevice.h).
  bool MountSmallDevice() {
    ostrevin_test::MakeTree(data.path(), {"small device/"});
    mounted = ostrevin_test::mountSmallDevice(smallDevice);
    return mounted;
  }

  void ExpectUntouched(const std::string& path, const std::vector<std::string>& listing) {
    EXPECT_EQ(TestDir::ReadFile(path), containerBytes);
    EXPECT_EQ(IdentityOf(path), container);
    const std::string directory = path.substr(0, path.rfind('/'));
    EXPECT_EQ(Listing(directory), listing);
  }

  const std::string source = dir + "/report.doc";
  const std::string destDir = data.file("the destination");
  const std::string destination = destDir + "/report.doc";
  const std::string smallDevice = data.file("small device");
  bool mounted = false;
  std::string containerBytes;
  std::string container;  // its identity
  int64_t containerModified = 0;
};

TEST_F(CopyRevert, ContainersRevertInPlaceAndElsewhere) {
  const std::string plain = PlainData(300000, 3);
  for (const char* options : {"", "--unclean", "--padding", "--no-index"}) {
    SCOPED_TRACE(options);
    MakeContainer(source, plain, options);
    EXPECT_EQ(Elsewhere(source, destination), COPY_OK);
    EXPECT_EQ(TestDir::ReadFile(destination), plain);
    EXPECT_EQ(marksOf(destination), sourceMarks());
    ExpectUntouched(source, {"report.doc"});

    EXPECT_EQ(InPlace(source), COPY_OK);
    EXPECT_EQ(marksOf(source), sourceMarks());
    EXPECT_EQ(modifiedSecond(source), containerModified);
    EXPECT_EQ(TestDir::ReadFile(source), plain);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"report.doc"});
    EXPECT_TRUE(NewReports().empty());
  }
}

// The engine fails these (124 or 125, as it finds the damage): the source
// stays, and so does a good copy at the destination from an earlier run.
TEST_F(CopyRevert, DamagedContainersLeaveEverythingAsItWas) {
  const std::string good = "a good copy from an earlier run";
  for (const char* options : {"--damage data", "--damage index", "--no-index --damage data"}) {
    SCOPED_TRACE(options);
    MakeContainer(source, PlainData(200000, 8), options);
    EXPECT_EQ(InPlace(source), COPY_UNCOMPRESS_FAILED);
    Lines reports = NewReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0] == "504 Failed to uncompress file:  " + source ||
                reports[0] == "504 Failed to uncompress file(2):  " + source)
        << reports[0];
    ExpectUntouched(source, {"report.doc"});

    TestDir::WriteFile(destination, good);
    EXPECT_EQ(Elsewhere(source, destination), COPY_UNCOMPRESS_FAILED);
    EXPECT_EQ(NewReports().size(), 1u);
    EXPECT_EQ(TestDir::ReadFile(destination), good);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"report.doc"});
    ExpectUntouched(source, {"report.doc"});
  }
}

// 511 bytes beginning with the signature are no container: nothing to do,
// no report, no engine.
TEST_F(CopyRevert, A511ByteFileWithTheSignatureIsNothingToDo) {
  TestDir::WriteFile(source, std::string("CMP\x03", 4) + std::string(507, 'x'));
  containerBytes = TestDir::ReadFile(source);
  container = IdentityOf(source);
  EXPECT_EQ(InPlace(source), COPY_NOTHING_TO_DO);
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Count(WORKER_START_ENGINE), 0u);
  ExpectUntouched(source, {"report.doc"});
}

// The engine of this platform is never given scan mode: without a target in
// its transfer file it ends with 1, each of the six times.
TEST_F(CopyRevert, ScanOnlyEndsInTheDamagedReport) {
  ManualClock clock;
  MakeContainer(source, PlainData(1000, 1));
  const wxString path = PathOf(source);
  EXPECT_EQ(Run([&](Utilities::CopyFile& copy) { return copy.scanOnly(path); }),
            COPY_UNCOMPRESS_FAILED);
  EXPECT_EQ(NewReports(), Lines{"504 Damaged File:  " + source});
  EXPECT_EQ(Count(WORKER_START_ENGINE), 6u);
  ExpectUntouched(source, {"report.doc"});
}

// A device that fills up: the engine's 127 in place gives both fatal
// reports, elsewhere the one, and the plain copy its own; the source and an
// old destination stay, no temporary file is left.
TEST_F(CopyRevert, AFullDeviceLosesNothing) {
  ASSERT_TRUE(MountSmallDevice()) << "no small file system can be mounted here";
  const std::string small = smallDevice + "/report.doc";
  MakeContainer(small, std::string(1 << 20, 'z'));
  EXPECT_EQ(InPlace(small), COPY_UNCOMPRESS_FAILED);
  EXPECT_EQ(NewReports(), (Lines{"506 Failed to uncompress file (No Space Left):  " + small,
                                 "506 No Space Left: " + small}));
  ExpectUntouched(small, {"report.doc"});

  const std::string old = smallDevice + "/old.doc";
  TestDir::WriteFile(old, "an old copy");
  MakeContainer(source, std::string(1 << 20, 'z'));
  EXPECT_EQ(Elsewhere(source, old), COPY_UNCOMPRESS_FAILED);
  EXPECT_EQ(NewReports(), Lines{"506 No Space Left: " + source});
  EXPECT_EQ(TestDir::ReadFile(old), "an old copy");

  const std::string big = smallDevice + "/big.bin";
  TestDir::WriteFile(big, PlainData(150000, 4));
  const std::string bigBytes = TestDir::ReadFile(big);
  RestartNames();
  EXPECT_EQ(InPlace(big, FILE_MODE_COPY), COPY_FATAL);
  // The temporary name in the system's form.
  EXPECT_EQ(NewReports(),
            Lines{"506 " + SystemText(ENOSPC) + " Error writing file while trying to copy " + big +
                  " " + ostrevin_test::NativePath(Numbered(big, 1))});
  EXPECT_EQ(TestDir::ReadFile(big), bigBytes);
  EXPECT_EQ(Listing(smallDevice), (std::vector<std::string>{"big.bin", "old.doc", "report.doc"}));
}

// One rename of the system, never a copy and a delete: across file systems
// it fails and both files stay as they are.
TEST_F(CopyRevert, ARenameAcrossFileSystemsFails) {
  ASSERT_TRUE(MountSmallDevice()) << "no small file system can be mounted here";
  const std::string from = dir + "/moved", to = smallDevice + "/moved";
  TestDir::WriteFile(from, "bytes");
  CopyThread file(0, "file");
  EXPECT_FALSE(file.runHere([&](Utilities::CopyFile& copy) {
    return copy.renameFile(PathOf(from), PathOf(to)) ? 1 : 0;
  }));
  EXPECT_EQ(NewReports(),
            Lines{"504 " + SystemText(EXDEV) + " Could not rename file  to " + to + " " + from});
  EXPECT_EQ(TestDir::ReadFile(from), "bytes");
  EXPECT_TRUE(Listing(smallDevice).empty());
}

}  // namespace
