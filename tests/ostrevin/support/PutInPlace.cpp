/*
 * Makes a marked source, runs the in-place copy on it and judges what is left. MakeSource has to
 * come first, because it stores the identity and marks that the later checks compare with.
 */
#include "tests/ostrevin/support/PutInPlace.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "Ostrevin/Files/PlaceRecord.h"
#include "tests/ostrevin/support/SourceMarks.h"
#include "tests/support/TestDir.h"

const std::string PutInPlace::kBytes = "the original bytes, which must never be lost\n";

void PutInPlace::MakeSource() {
  TestDir::WriteFile(source, kBytes);
  // Marked after the write, which would otherwise move the modification time that keptMarks reads.
  ostrevin_test::markSourceWhole(source);
  EXPECT_TRUE(PlaceRecord::identityOf(source, &m_device, &m_file)) << source;
  m_marks = ostrevin_test::keptMarks(source);
}

int PutInPlace::Copy(bool verify) {
  CopyThread file(0, "file");
  const wxString path = PathOf(source);
  return file.runHere(
      [&](Utilities::CopyFile& copy) { return copy.copyInPlace(path, FILE_MODE_COPY, verify); });
}

bool PutInPlace::HoldsOriginal(const std::string& name) {
  uint64_t device = 0, file = 0;
  return PlaceRecord::identityOf(name, &device, &file) && device == m_device && file == m_file;
}

void PutInPlace::ExpectNothingLost() {
  std::error_code error;
  ASSERT_TRUE(std::filesystem::exists(std::u8string(source.begin(), source.end()), error))
      << "the source's name is absent";
  EXPECT_EQ(TestDir::ReadFile(source), kBytes);
  // The original under its own name needs no check of its marks; a different file there must be
  // the copy and show the marks stored by MakeSource.
  if (HoldsOriginal(source)) return;
  EXPECT_EQ(ostrevin_test::keptMarks(source), m_marks);
}

void PutInPlace::ExpectOriginalInPlace() {
  EXPECT_TRUE(HoldsOriginal(source));
  EXPECT_EQ(TestDir::ReadFile(source), kBytes);
}

void PutInPlace::EmptyTheDirectory() {
  for (const std::string& name : Listing(dir)) std::remove((dir + "/" + name).c_str());
}
