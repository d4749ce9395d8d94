// The Windows engine's command line from the posted argument list: no
// directory, the quoted path, and "-P " last only while the engine may not
// raise its privileges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/arrstr.h>

#include "Ostrevin/Files/EngineCommand.h"

namespace {

// Builds argument lists from UTF-8 strings, passes them to windowsLine and compares the complete
// line as UTF-8 bytes, so blanks and letters beyond ASCII must match exactly.
wxArrayString Args(const std::vector<std::string>& entries) {
  wxArrayString args;
  for (const std::string& entry : entries) args.Add(wxString::FromUTF8(entry));
  return args;
}

}  // namespace

TEST(EngineCommand, TheWindowsLineQuotesThePathAndEndsWithPOnlyWithoutTheUpgrade) {
  // The "-f " entry brings its own blank and another separates the entries, hence two blanks
  // before the quoted path. A list of two entries has no path and gives an empty line.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // When true, a fourth entry "-P " is dropped; when false, it is appended with its trailing
    // blank, and a three-entry list simply ends after the path.
    bool upgradePriv;
    const char* line;
  } cases[] = {
      {"upgrade", {"kestrunw.exe", "-f ", "C:\\Temp\\rev_threadno_3"}, true,
       "kestrunw.exe -f  \"C:\\Temp\\rev_threadno_3\""},
      {"no upgrade", {"kestrunw.exe", "-f ", "C:\\Temp\\x", "-P "}, false,
       "kestrunw.exe -f  \"C:\\Temp\\x\" -P "},
      {"a -P entry counts only without the upgrade", {"kestrunw.exe", "-f ", "C:\\x", "-P "},
       true, "kestrunw.exe -f  \"C:\\x\""},
      {"a blank and a name beyond ASCII in the path",
       {"kestrunw.exe", "-f ", "C:\\Documents and Settings\\d\xC3\xA9j\xC3\xA0"}, true,
       "kestrunw.exe -f  \"C:\\Documents and Settings\\d\xC3\xA9j\xC3\xA0\""},
      {"nothing after the path to add", {"kestrunw.exe", "-f ", "C:\\x"}, false,
       "kestrunw.exe -f  \"C:\\x\""},
      {"no path", {"kestrunw.exe", "-f "}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EngineCommand::windowsLine(Args(c.args), c.upgradePriv).utf8_string(), c.line);
  }
}
