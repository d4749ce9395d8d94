#include "tests/ostrevin/support/TestTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyDirSort.h"

namespace ostrevin_test {

namespace {

// Every directory on the way to `relative` (its own last part only when it
// ends in "/").
void makeParents(const std::string& root, const std::string& relative) {
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string dir = root + "/" + relative.substr(0, slash);
    struct stat status;
    if (stat(dir.c_str(), &status) == 0) continue;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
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
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) close(fd);
  }
}

void WalkTree(const std::string& root, wxDirTraverser& traverser,
              const std::vector<ResumeEntry>& resume, std::atomic<bool>& stop, bool recurse,
              Sentinel* sentinel) {
  wxArrayString paths, states;
  for (const ResumeEntry& entry : resume) {
    paths.Add(fromBytes(root + "/" + entry.path));
    states.Add(entry.state);
  }
  wxString source = fromBytes(root), destination = "/nowhere";
  MyDirSort walk(source, paths, states, traverser, stop, recurse, sentinel, nullptr, source,
                 destination);
}

}  // namespace ostrevin_test
