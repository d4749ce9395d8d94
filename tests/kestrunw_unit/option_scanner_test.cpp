// The Windows engine's option scanner: the 4.4BSD steps without reordering,
// its two messages on the standard error (compared exactly), "--" and a lone
// "-", grouped options, both forms of an option's value, a rescan and a
// leading ':' in the option string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kestrune/Win/OptionScanner.h"

namespace {

struct Scan {
  std::string results;  // each option returned, with =value for a value
  int optind = 0;       // where the scan ended
  std::string stderrText;
};

// Scans args (after a program name) with options from a fresh start.
Scan ScanAll(const std::vector<std::string>& args, const char* options) {
  std::vector<std::string> storage = {"kestrunw"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  Scan scan;
  optind = 1;
  testing::internal::CaptureStderr();
  for (int c; (c = getopt(static_cast<int>(storage.size()), argv.data(), options)) != -1;) {
    scan.results += static_cast<char>(c);
    if (optarg != nullptr && c != '?' && c != ':') scan.results += "=" + std::string(optarg);
    scan.results += ' ';
    optarg = nullptr;
  }
  scan.stderrText = testing::internal::GetCapturedStderr();
  scan.optind = optind;
  return scan;
}

TEST(OptionScanner, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* options;
    std::string results;
    int optind;
    std::string stderrText;
  } const cases[] = {
      {"value missing after the last option",
       {"-c", "-f"},
       "cf:",
       "c ? ",
       3,
       "Revert: option requires an argument -- f\n"},
      {"-- is consumed", {"-c", "--", "-P"}, "cP", "c ", 3, ""},
      {"a lone - stops unconsumed", {"-c", "-", "-P"}, "cP", "c ", 2, ""},
      {"unknown option", {"-x", "-c"}, "c", "? c ", 3, "Revert: illegal option -- x\n"},
      {"? in the option string reaches the reader", {"-?"}, "?c", "? ", 2, ""},
      {"grouped options", {"-cP"}, "cP", "c P ", 2, ""},
      {"value in the same argument", {"-fpath"}, "f:", "f=path ", 2, ""},
      {"value as the next argument", {"-f", "path", "-c"}, "f:c", "f=path c ", 4, ""},
      {"options after a non-option are not seen", {"file", "-c"}, "c", "", 1, ""},
      {"leading ':' answers ':' silently", {"-f"}, ":f:", ": ", 2, ""},
      {"leading ':' silences unknown options", {"-x"}, ":f:", "? ", 2, ""},
      {"':' is never an option", {"-:"}, "f:", "? ", 2, "Revert: illegal option -- :\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scan scan = ScanAll(c.args, c.options);
    EXPECT_EQ(scan.results, c.results);
    EXPECT_EQ(scan.optind, c.optind);
    EXPECT_EQ(scan.stderrText, c.stderrText);
  }
}

// The reader scans twice: after a finished scan optind = 1 starts again.
TEST(OptionScanner, RescanAfterOptindOne) {
  const Scan first = ScanAll({"-c", "-f", "x", "-P"}, "cf:P");
  const Scan second = ScanAll({"-c", "-f", "x", "-P"}, "cf:P");
  EXPECT_EQ(first.results, "c f=x P ");
  EXPECT_EQ(second.results, first.results);
  EXPECT_EQ(second.optind, 5);
}

TEST(OptionScanner, OptErrZeroSilencesMessages) {
  opterr = 0;
  const Scan scan = ScanAll({"-x", "-f"}, "f:");
  opterr = 1;
  EXPECT_EQ(scan.results, "? ? ");
  EXPECT_EQ(scan.stderrText, "");
}

}  // namespace
