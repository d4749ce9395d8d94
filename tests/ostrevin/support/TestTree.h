// Directory trees for the walk tests: building them, and walking them with
// the sorted walk (MyDirSort).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <wx/dir.h>

class Sentinel;

namespace ostrevin_test {

// A resume entry: a path relative to the walk's root and its state letter.
struct ResumeEntry {
  std::string path;
  std::string state;
};

// Creates each entry below `root` (which must exist), in order: a path that
// ends in "/" is a directory, any other an empty file; missing directories on
// the way are created. The test fails when one cannot be made.
void MakeTree(const std::string& root, const std::vector<std::string>& entries);

// `path` (bytes written with "/") with the system's separators ("\\" on
// Windows), as the walk gives and takes its paths.
std::string NativePath(std::string path);

// Walks `root` (bytes) with the entries as the resume arrays, in the order
// given, on the calling thread; the traverser, the stop flag and the
// sentinel as the task would give them.
void WalkTree(const std::string& root, wxDirTraverser& traverser,
              const std::vector<ResumeEntry>& resume, std::atomic<bool>& stop, bool recurse = true,
              Sentinel* sentinel = nullptr);

}  // namespace ostrevin_test
