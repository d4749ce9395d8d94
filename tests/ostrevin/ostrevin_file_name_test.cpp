// The file-name object: how it splits names and extensions, what its path
// queries give, and that names holding any bytes keep them.
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <string>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

std::string Bytes(const wxString& s) { return FileNameConv::toBytes(s); }

wxString FromBytes(const std::string& s) { return FileNameConv::fromBytes(s.data(), s.size()); }

// `path` written with the system's separator ("\\" on Windows), as the object
// gives its paths back.
std::string Native(std::string path) {
  const char separator = static_cast<char>(wxFileName::GetPathSeparator());
  for (char& c : path) {
    if (c == '/') c = separator;
  }
  return path;
}

}  // namespace

TEST(FileName, SplitsNameExtensionAndDirectory) {
  struct Case {
    std::string path, name, ext, dir, full;
    size_t dirCount;
  } cases[] = {
      {"/src/.profile", ".profile", "", "/src", "/src/.profile", 1},
      {"/src/archive.tar.gz", "archive.tar", "gz", "/src", "/src/archive.tar.gz", 1},
      {"/src/.qvrdb", ".qvrdb", "", "/src", "/src/.qvrdb", 1},
      {"/src/.qvrdb.x", ".qvrdb", "x", "/src", "/src/.qvrdb.x", 1},
      {"/src/a.qvrdb", "a", "qvrdb", "/src", "/src/a.qvrdb", 1},
      {"/src/sub/", "", "", "/src/sub", "/src/sub/", 2},
      {"rel/a/b.txt", "b", "txt", "rel/a", "rel/a/b.txt", 2},
      // Bytes that are not UTF-8, in a directory and in the name.
      {"/d\xff\xfe/n\x80.bin", "n\x80", "bin", "/d\xff\xfe", "/d\xff\xfe/n\x80.bin", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const myFileName name(FromBytes(c.path));
    EXPECT_EQ(Bytes(name.GetName()), c.name);
    EXPECT_EQ(Bytes(name.GetExt()), c.ext);
    EXPECT_EQ(name.HasExt(), !c.ext.empty());
    EXPECT_EQ(Bytes(name.GetPath(0)), Native(c.dir));
    EXPECT_EQ(Bytes(name.GetFullPath()), Native(c.full));
    EXPECT_EQ(name.GetDirCount(), c.dirCount);
  }
}

// The hooks at both edges give their argument back, so the object is the
// toolkit's own file name built from the native path.
TEST(FileName, BehavesAsTheToolkitsFileName) {
  const wxString paths[] = {"/a/b/c.d", "/a/b/", "x", "/", FromBytes("/q/\xc3(/r")};
  for (const wxString& path : paths) {
    SCOPED_TRACE(Bytes(path));
    EXPECT_EQ(Bytes(myFileName::doUNC(path)), Bytes(path));
    EXPECT_EQ(Bytes(myFileName::undoUNC(path)), Bytes(path));
    const myFileName ours(path);
    const wxFileName theirs(path, wxPATH_NATIVE);
    EXPECT_EQ(Bytes(ours.GetFullPath()), Bytes(theirs.GetFullPath()));
    EXPECT_EQ(Bytes(ours.GetPath(0)), Bytes(theirs.GetPath(0)));
    EXPECT_TRUE(ours.GetDirs() == theirs.GetDirs());
  }
}
