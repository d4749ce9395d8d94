/*
 * Runs import on the private display and returns the picture's path only when a non-empty file
 * came out. A directory that can't be made is not reported by itself; it shows as the empty
 * result.
 */
#include "tests/ostrevin_windows/support/Screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/ostrevin_windows/support/ChildProcess.h"
#include "tests/ostrevin_windows/support/WindowHarness.h"
#include "tests/support/HostCommand.h"

namespace ostrevin_window_test {

namespace {

std::string testDirName() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "no-test";
  // Parameterised tests have slashes in their names: Sizes/Frame.Paints/0 becomes the single
  // directory Sizes_Frame.Paints_0.
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace

std::string takeScreenshot(const std::string& label) {
  const std::string dir = std::string(OSTREVIN_SCREENSHOT_DIR) + "/" + testDirName();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::string path = dir + "/" + label + ".png";
  // Removes the picture of an earlier run, which could otherwise pass the check below as a new
  // one.
  std::filesystem::remove(path, error);
  const ChildResult result =
      runChild({"import", "-display", display(), "-window", "root", HostPath(path)});
  struct stat status;
  if (result.exitCode != 0 || stat(path.c_str(), &status) != 0 || status.st_size == 0) return "";
  return path;
}

}  // namespace ostrevin_window_test
