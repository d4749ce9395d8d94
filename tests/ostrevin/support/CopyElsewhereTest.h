// CopyElsewhere: the fixture of copySomewhereElse's tests, a CopyFileTest
// with one source "f.cmp" in the data directory that carries every mark a
// copy may take of it (SourceMarks.h), and its destination of the same name
// in a destination directory, where an older copy may stand whose bytes and
// identity are remembered. The new file's temporary name is `target`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/CopyThread.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

class CopyElsewhere : public CopyFileTest {
 protected:
  static inline const std::string kContainer =
      std::string("CMP\x03", 4) + std::string(600, 'c');
  static inline const std::string kPlain = "PLAIN DATA";
  static inline const std::string kOldCopy = "a good copy from an earlier run";

  void SetUp() override {
    CopyFileTest::SetUp();
    ostrevin_test::MakeTree(data.path(), {"the destination/"});
  }

  // The source with its contents and marks; its kept marks are remembered.
  void MakeSource(const std::string& contents = kContainer) {
    TestDir::WriteFile(source, contents);
    ostrevin_test::markSourceWhole(source);
    sourceMarks = ostrevin_test::keptMarks(source);
    sourceBytes = contents;
  }

  void MakeOldCopy() {
    TestDir::WriteFile(destination, kOldCopy);
    EXPECT_TRUE(PlaceRecord::identityOf(destination, &oldDevice, &oldFile)) << destination;
  }

  int Elsewhere(FILE_MODE mode = FILE_MODE_REVERT, bool verify = false, bool attributes = true) {
    const wxString from = PathOf(source), to = PathOf(destination);
    return Run([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, mode, verify, attributes);
    });
  }

  // The same on this thread, for copies that need no engine.
  int CopyHere(CopyThread& file, bool verify = false, FILE_MODE mode = FILE_MODE_COPY) {
    const wxString from = PathOf(source), to = PathOf(destination);
    return file.runHere([&](Utilities::CopyFile& copy) {
      return copy.copySomewhereElse(from, to, mode, verify, true);
    });
  }
  int CopyHere(bool verify = false, FILE_MODE mode = FILE_MODE_COPY) {
    CopyThread file(0, "file");
    return CopyHere(file, verify, mode);
  }

  void FakeExit(int code) {
    FakeEngine(ostrevin_test::EngineSteps().writeTarget(kPlain).exitWith(code));
  }

  void ExpectOldCopyKept() {
    EXPECT_EQ(TestDir::ReadFile(destination), kOldCopy);
    uint64_t device = 0, file = 0;
    EXPECT_TRUE(PlaceRecord::identityOf(destination, &device, &file) && device == oldDevice &&
                file == oldFile);
    EXPECT_EQ(Listing(destDir), std::vector<std::string>{"f.cmp"});
  }

  void ExpectSourceAsItWas() {
    EXPECT_EQ(TestDir::ReadFile(source), sourceBytes);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"f.cmp"});
  }

  const std::string destDir = data.file("the destination");
  const std::string source = dir + "/f.cmp";
  const std::string destination = destDir + "/f.cmp";
  const std::string target = Numbered(destination, 1);
  std::string sourceBytes;
  std::string sourceMarks;
  uint64_t oldDevice = 0, oldFile = 0;
};
