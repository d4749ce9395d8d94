// The task file's byte-order-mark rewrite, on real files: the exact bytes
// after it, a file it leaves alone, and that nothing but the task file is
// left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <wx/string.h>

#include "Ostrevin/Windows/ByteOrderMark.h"
#include "tests/support/TestDir.h"

namespace {

// Kept apart from the text after it: written in one literal, a following hex digit such as the "a"
// of "a\r\rb" would be read as part of the \xBF escape.
const std::string kMark = "\xEF\xBB\xBF";

wxString PathOf(const std::string& path) { return wxString::FromUTF8(path); }

// Counts direct entries only, subdirectories included; the iterator leaves out "." and "..", so a
// directory holding just the task file gives 1.
size_t EntriesIn(const std::string& dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

}  // namespace

// LF, CR LF and a lone CR each end one line, and each line is written back with CR LF:
// "a\r\rb\n\n" is the four lines "a", "", "b", "". An unended last line gains an end, while the
// mark alone holds no line and leaves an empty file.
TEST(ByteOrderMark, RewritesTheLinesWithoutTheMarkEndedByCrLf) {
  struct Case {
    const char* what;
    std::string contents;
    std::string after;
  } cases[] = {
      {"LF lines", kMark + "[Options]\nnoOfThreads=4\n", "[Options]\r\nnoOfThreads=4\r\n"},
      {"CR LF lines stay", kMark + "[A]\r\nx=1\r\n", "[A]\r\nx=1\r\n"},
      {"a last line without its end", kMark + "[A]\nx=1", "[A]\r\nx=1\r\n"},
      {"lone CRs and empty lines", kMark + "a\r\rb\n\n", "a\r\n\r\nb\r\n\r\n"},
      {"names beyond ASCII", kMark + "src=C:\\d\xC3\xA9j\xC3\xA0\n",
       "src=C:\\d\xC3\xA9j\xC3\xA0\r\n"},
      {"the mark alone", kMark, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string path = dir.file("tasks.ini");
    TestDir::WriteFile(path, c.contents);
    EXPECT_EQ(ByteOrderMark::rewriteWithoutMark(PathOf(path)), ByteOrderMark::Result::Rewritten);
    EXPECT_EQ(TestDir::ReadFile(path), c.after);
    // A temporary or backup file left beside the task file would make this 2.
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
}

// NoMark needs no readable text, only the absence of all three bytes at the very start. Failed
// comes after a whole mark: in "d\xE9j", E9 opens a three-byte UTF-8 sequence that "j" cannot
// continue.
TEST(ByteOrderMark, LeavesFilesWithoutTheMarkOrWithTextThatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string contents;
    ByteOrderMark::Result result;
  } cases[] = {
      {"no mark", "[A]\nx=1\n", ByteOrderMark::Result::NoMark},
      {"a mark cut short", "\xEF\xBB", ByteOrderMark::Result::NoMark},
      {"empty", "", ByteOrderMark::Result::NoMark},
      {"the mark in the middle", "a" + kMark + "\n", ByteOrderMark::Result::NoMark},
      {"Latin-1 after the mark", kMark + "src=d\xE9j\xE0\n", ByteOrderMark::Result::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string path = dir.file("tasks.ini");
    TestDir::WriteFile(path, c.contents);
    EXPECT_EQ(ByteOrderMark::rewriteWithoutMark(PathOf(path)), c.result);
    // Holds for Failed too: a text that cannot be decoded must keep its bytes, mark included.
    EXPECT_EQ(TestDir::ReadFile(path), c.contents);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
  // A file that does not exist answers NoMark, not Failed, so the result alone does not tell a
  // caller that the file is there.
  EXPECT_EQ(ByteOrderMark::rewriteWithoutMark(PathOf("/nonexistent/tasks.ini")),
            ByteOrderMark::Result::NoMark);
}
