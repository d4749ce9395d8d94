/*
 * Builds small directory trees on disk and runs the sorted walk over them. Disk work turns byte
 * strings into filesystem paths, while the walk gets wxStrings made by FileNameConv from
 * native-separator bytes. Failures while building are non-fatal expectations, so the remaining
 * entries are still tried.
 */
#include "tests/ostrevin/support/TestTree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyDirSort.h"

namespace ostrevin_test {

namespace {

// The path of the UTF-8 bytes `name`.
std::filesystem::path pathOf(const std::string& name) {
  // Going through u8string makes the bytes read as UTF-8 on Windows too, where a plain char string
  // would be read in the active code page.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Every directory on the way to `relative` (its own last part only when it
// ends in "/").
void makeParents(const std::string& root, const std::string& relative) {
  // For "a/b/c.txt" this makes "a", then "a/b"; the part after the last slash is never made here.
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string dir = root + "/" + relative.substr(0, slash);
    std::error_code error;
    if (std::filesystem::is_directory(pathOf(dir), error)) continue;
    EXPECT_TRUE(std::filesystem::create_directory(pathOf(dir), error))
        << dir << ": " << error.message();
  }
}

wxString fromBytes(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

void MakeTree(const std::string& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    makeParents(root, entry);
    if (entry.back() == '/') continue;
    const std::string path = root + "/" + entry;
    std::error_code error;
    // Opening the stream would truncate an existing file, so a duplicate file entry is caught
    // first; a repeated directory entry passes.
    EXPECT_FALSE(std::filesystem::exists(pathOf(path), error)) << path;
    std::ofstream file(pathOf(path), std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
  }
}

std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', static_cast<char>(wxFileName::GetPathSeparator()));
  return path;
}

void WalkTree(const std::string& root, wxDirTraverser& traverser,
              const std::vector<ResumeEntry>& resume, std::atomic<bool>& stop, bool recurse,
              Sentinel* sentinel) {
  wxArrayString paths, states;
  for (const ResumeEntry& entry : resume) {
    // Paths and states are parallel arrays: index i in both describes one resume entry.
    paths.Add(fromBytes(NativePath(root + "/" + entry.path)));
    states.Add(entry.state);
  }
  wxString source = fromBytes(NativePath(root)), destination = "/nowhere";
  MyDirSort walk(source, paths, states, traverser, stop, recurse, sentinel, nullptr, source,
                 destination);
}

}  // namespace ostrevin_test
