// CopyInPlace: the fixture of copyInPlace's tests over fake engines, a
// CopyFileTest with one source "f.cmp" in the data directory that carries
// every mark a put-in-place file must keep (SourceMarks.h), its bytes and
// its identity as made, for the checks that a failure left it as it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/support/TestDir.h"

class CopyInPlace : public CopyFileTest {
 protected:
  // The signature and 600 bytes: a container as far as the checks can tell.
  static inline const std::string kContainer = std::string("CMP\x03", 4) + std::string(600, 'c');
  static inline const std::string kPlain = "PLAIN DATA";

  void SetUp() override {
    CopyFileTest::SetUp();
    umask(022);
  }

  // The source with its contents and marks (on Linux the permission bits
  // `mode`); its bytes, identity and kept marks are remembered.
  void MakeSource(const std::string& contents = kContainer, unsigned mode = 0640) {
    TestDir::WriteFile(source, contents);
    ostrevin_test::markSourceWhole(source, mode);
    EXPECT_TRUE(PlaceRecord::identityOf(source, &originalDevice, &originalFile)) << source;
    originalMarks = ostrevin_test::keptMarks(source);
    originalBytes = contents;
  }

  int InPlace(FILE_MODE mode = FILE_MODE_REVERT, bool verify = false) {
    const wxString path = PathOf(source);
    return Run([&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, mode, verify); });
  }

  // The engine ran over the source and wrote `kPlain`, then ended with
  // `code`; on Linux it first records the mode its target has
  // ("target-mode" in the record directory).
  void FakeExit(int code) {
    ostrevin_test::EngineSteps steps;
    if (!ostrevin_test::windowsBuild()) steps.recordTargetMode("target-mode");
    FakeEngine(steps.writeTarget(kPlain).exitWith(code));
  }

  // Whether the file under `path` is the source as MakeSource made it.
  bool IsTheOriginal(const std::string& path) {
    uint64_t device = 0, file = 0;
    return PlaceRecord::identityOf(path, &device, &file) && device == originalDevice &&
           file == originalFile;
  }

  void ExpectSourceAsItWas() {
    EXPECT_EQ(TestDir::ReadFile(source), originalBytes);
    EXPECT_TRUE(IsTheOriginal(source));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }

  const std::string source = dir + "/f.cmp";
  uint64_t originalDevice = 0, originalFile = 0;
  std::string originalMarks;
  std::string originalBytes;
};
