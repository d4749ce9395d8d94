/*
 * Compares the directory's direct entries at both ends of the object's life and removes the new
 * ones.
 */
#include "tests/ostrevin/support/ProcessDirAsFound.h"

#include <algorithm>
#include <system_error>

#include "tests/ostrevin/support/OstrevinHarness.h"

namespace ostrevin_test {

ProcessDirAsFound::ProcessDirAsFound() {
  for (const auto& entry : std::filesystem::directory_iterator(processDir())) {
    m_found.push_back(entry.path());
  }
}

ProcessDirAsFound::~ProcessDirAsFound() {
  std::vector<std::filesystem::path> added;
  for (const auto& entry : std::filesystem::directory_iterator(processDir())) {
    if (std::find(m_found.begin(), m_found.end(), entry.path()) == m_found.end()) {
      // Collected first, as removing entries during the iteration could disturb it.
      added.push_back(entry.path());
    }
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  for (const auto& path : added) std::filesystem::remove_all(path, ignored);
}

}  // namespace ostrevin_test
