// SetAclDll.dll as the program uses it: linked at load time, on real files
// under wine (which keeps no file security, so only the tool's own answers
// are checked here).
#include <gtest/gtest.h>

#include <vector>

#include "Ostrevin/Win/SetAclMain.h"
#include "tests/ostrevin_win/support/WinSecDir.h"

namespace {

int Tool(std::vector<std::wstring> arguments, std::wstring& output) {
  // The first slot is where a program name would stand, so the count passed is one more than the
  // number of arguments. The pointers lead into the strings of the by-value parameter, which live
  // until the call has returned.
  std::vector<wchar_t*> argv{nullptr};
  for (std::wstring& argument : arguments) argv.push_back(argument.data());
  return setaclmain(static_cast<int>(argv.size()), argv.data(), output);
}

// The listing is read from the output string; the name after -bckp is a filler that no test looks
// for on disk.
int List(const std::wstring& path, const wchar_t* parts, std::wstring& output) {
  return Tool({L"-on", path, L"-ot", L"file", L"-actn", L"list", L"-lst", parts, L"-bckp",
               L"dummyFileName"},
              output);
}

TEST(SetAclDll, AListingBeginsWithTheQuotedPathAndAComma) {
  WinSecDir dir;
  const std::wstring path = dir.file(L"listed");
  WinSecDir::Write(path, "x");
  std::wstring output;
  output.reserve(102400);
  ASSERT_EQ(List(path, L"f:sddl;w:d,g", output), 0);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(output.rfind(L"\"" + path + L"\",", 0), 0u);
  EXPECT_NE(output.find(L"D:"), std::wstring::npos);
  // Wine refuses the SACL: the full listing fails and leaves nothing.
  EXPECT_NE(List(path, L"f:sddl;w:d,s,o,g", output), 0);
  // The string still held the first listing when the second call began, so finding it empty shows
  // that a failure clears it.
  EXPECT_TRUE(output.empty());
}

TEST(SetAclDll, OneFilesListingRestoresOntoAnother) {
  WinSecDir dir;
  const std::wstring from = dir.file(L"from"), to = dir.file(L"to");
  WinSecDir::Write(from, "x");
  WinSecDir::Write(to, "y");
  std::wstring output;
  ASSERT_EQ(List(from, L"f:sddl;w:d,g", output), 0);
  // The search finds the closing quote, so everything from there on is kept and only the path is
  // swapped: "...\from",rest becomes "...\to",rest.
  output = L"\"" + to + output.substr(output.find(L"\","));
  // Here the string is input as well as output. The path to restore stands inside the text, while
  // -on carries only a dummy name, and a successful restore leaves the string empty.
  EXPECT_EQ(Tool({L"-on", L"dummy", L"-ot", L"file", L"-actn", L"restore", L"-bckp", L"x"}, output),
            0);
  EXPECT_TRUE(output.empty());
}

TEST(SetAclDll, UnknownActionsAccountsAndListingsFail) {
  WinSecDir dir;
  const std::wstring path = dir.file(L"f");
  WinSecDir::Write(path, "x");
  std::wstring output = L"stale";
  EXPECT_NE(Tool({L"-on", path, L"-ot", L"file", L"-actn", L"explode"}, output), 0);
  // The .invalid domain is reserved and never resolves, so the account lookup fails on whatever
  // network the test runs.
  EXPECT_NE(Tool({L"-on", path, L"-ot", L"file", L"-actn", L"setowner", L"-ownr",
                  L"n:nobody@nowhere.invalid"},
                 output),
            0);
  EXPECT_NE(Tool({L"-on", path, L"-ot", L"file", L"-actn", L"ace", L"-ace",
                  L"n:nobody@nowhere.invalid;p:full"},
                 output),
            0);
  output = L"no quoted path";
  EXPECT_NE(Tool({L"-on", L"dummy", L"-ot", L"file", L"-actn", L"restore", L"-bckp", L"x"}, output),
            0);
  EXPECT_NE(List(dir.file(L"missing"), L"f:sddl;w:d,g", output), 0);
  // The text without a quoted path was put in two calls earlier, and neither failure may leave it
  // behind.
  EXPECT_TRUE(output.empty());
}

}  // namespace
