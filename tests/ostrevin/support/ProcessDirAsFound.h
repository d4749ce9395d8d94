// ProcessDirAsFound: remembers the entries of the process's test directory
// (processDir()) when it is made and, when it goes, removes whatever was
// added below that directory since, with its contents (a symbolic link
// itself, never what it points to). A case that holds one leaves the
// directory as it found it, so that the next case of the same program does
// not meet its trees, task files, logs or links under the same names.
#pragma once

#include <filesystem>
#include <vector>

namespace ostrevin_test {

class ProcessDirAsFound {
 public:
  ProcessDirAsFound();
  ~ProcessDirAsFound();
  ProcessDirAsFound(const ProcessDirAsFound&) = delete;
  ProcessDirAsFound& operator=(const ProcessDirAsFound&) = delete;

 private:
  std::vector<std::filesystem::path> m_found;
};

}  // namespace ostrevin_test
