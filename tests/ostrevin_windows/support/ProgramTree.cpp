/*
 * Makes trees of containers or plain files along with the bytes expected in them, and checks them
 * after a run. Both builders record names and contents at the same index, which Reverted relies on
 * when it compares the two lists. WaitFor polls a condition for as long as the run lives.
 */
#include "tests/ostrevin_windows/support/ProgramTree.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/support/TestDir.h"

namespace ostrevin_window_test {

ProgramTree BuildContainers(const std::string& root, const std::vector<std::string>& dirs,
                            const std::string& tag, int count, size_t size) {
  ProgramTree tree;
  for (const std::string& dir : dirs) std::filesystem::create_directories(root + dir);
  ostrevin_test::ContainerBatch batch;
  for (int i = 0; i < count; ++i) {
    // With dirs {"", "/a"} and tag "f" the names are /f0, /a/f1, /f2; `dirs` must not be empty, as
    // the index is taken modulo its size.
    tree.names.push_back(dirs[i % dirs.size()] + "/" + tag + std::to_string(i));
    // Sizes grow by 977 bytes per file up to size + 11724 at i = 12, and start again from `size`
    // at i = 13.
    tree.plains.push_back(ostrevin_test::PlainData(size + 977 * (i % 13), 31 * i + 7));
    batch.add(root + tree.names.back(), tree.plains.back());
  }
  batch.build();
  return tree;
}

ProgramTree WritePlainFiles(const std::string& root, const std::vector<std::string>& dirs,
                            const std::string& tag, int count) {
  ProgramTree files;
  for (int i = 0; i < count; ++i) {
    // The "-plain" part keeps these names apart from containers made with the same tag in the same
    // directories.
    files.names.push_back(dirs[i % dirs.size()] + "/" + tag + "-plain" + std::to_string(i) +
                          ".txt");
    files.plains.push_back("plain file " + std::to_string(i) + "\n");
    TestDir::WriteFile(root + files.names.back(), files.plains.back());
  }
  return files;
}

int Reverted(const std::string& root, const ProgramTree& tree) {
  int n = 0;
  for (size_t i = 0; i < tree.names.size(); ++i) {
    n += TestDir::ReadFile(root + tree.names[i]) == tree.plains[i];
  }
  return n;
}

int FilesBelow(const std::string& root) {
  int n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    n += entry.is_regular_file();
  }
  return n;
}

std::vector<std::string> TaskFileSection(const std::string& text, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Every line starting with '[' opens or closes the group and is itself left out. Blank lines
      // inside are kept, and a group that occurs twice gives the lines of both.
      inside = line == "[" + name + "]";
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

bool WaitFor(ProgramRun& run, int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    // The run may have met the condition and ended just after the check above, so it is asked once
    // more.
    if (!run.running()) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace ostrevin_window_test
