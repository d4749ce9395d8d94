// CopyChecks: the fixture of the copy operations' helper and scan tests, a
// CopyFileTest with the digest of a file read back and the scan of one
// source.
#pragma once

#include <string>

#include <wx/string.h>

#include "Ostrevin/Files/CopyFile.h"
#include "tests/ostrevin/support/CopyFileTest.h"
#include "tests/ostrevin/support/CopyThread.h"

class CopyChecks : public CopyFileTest {
 protected:
  int Checksum(CopyThread& file, const std::string& path, char* digest, unsigned long long total) {
    const wxString name = PathOf(path);
    return file.runHere(
        [&](Utilities::CopyFile& copy) { return copy.getChecksum(name, digest, total); });
  }

  int Scan() {
    const wxString path = PathOf(source);
    return Run([&](Utilities::CopyFile& copy) { return copy.scanOnly(path); });
  }

  const std::string source = dir + "/scanned.cmp";
};
