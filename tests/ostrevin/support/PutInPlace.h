// PutInPlace: the fixture of the tests of putting a file in place (the plain
// copy in place, mode 0, which puts a file in place by the same steps as a
// revert), shared by the cases of both trees (ostrevin_copy_place_test.cpp)
// and the Linux tree's own (ostrevin_copy_place_linux_test.cpp). A
// CopyFileTest whose source `dir`/f holds kBytes and the marks the copy must
// keep (SourceMarks.h: on Linux mode 0640, another owner and group and
// times in the past; on Windows the hidden attribute and times in the past).
// The original is known by the file system's identity of the file
// (PlaceRecord::identityOf).
#pragma once

#include <cstdint>
#include <string>

#include "tests/ostrevin/support/CopyFileTest.h"

class PutInPlace : public CopyFileTest {
 protected:
  static const std::string kBytes;

  // The source with kBytes and its marks; remembers it as the original.
  void MakeSource();
  // The copy in place, on this thread.
  int Copy(bool verify = false);
  // Whether `name` is the original file.
  bool HoldsOriginal(const std::string& name);
  // The sentence that holds after every outcome: the source's name holds
  // the original, or the complete copy with the original's marks.
  void ExpectNothingLost();
  void ExpectOriginalInPlace();
  void EmptyTheDirectory();

  const std::string source = dir + "/f";
  const std::string target = Numbered(source, 1);
  const std::string parking = Numbered(source, 2);

 private:
  uint64_t m_device = 0, m_file = 0;  // the original's identity
  std::string m_marks;                // and its marks (keptMarks)
};
