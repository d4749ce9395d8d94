// The Windows revert engine end to end: the real kestrunw.exe under wine beside
// the real Kestrune on the same containers from the test builder. Each engine
// works in a directory of its own holding the same files under the same names;
// a row compares the two runs' exit codes, targets and reports, with the
// directory, time stamps, program name and banner word replaced (and the
// Windows console's CR LF read as LF). Checks of what only the Windows build
// does read its log, whose message header is "(Error) LOGFS: ".

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/kestrunw_run.h"

using namespace kestrune_test;

namespace {

// A numbered message as the Windows build's log writes it.
std::string WinMessage(const std::string& text) { return "(Error) LOGFS: " + text; }

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The time after "process at " up to the line end.
void DropTimes(std::string& text) {
  const std::string mark = "Revert utility process at ";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const size_t from = at + mark.size();
    text.replace(from, text.find('\n', from) - from, "<time>");
  }
}

// Both engines, each with its own directory of files.
class Engines {
 public:
  // The path of `name` as the engine sees it.
  std::string Linux(const std::string& name) const { return m_Linux.file(name); }
  std::string Windows(const std::string& name) const { return WinPath(m_Windows.file(name)); }
  const TestDir& LinuxDir() const { return m_Linux; }
  const TestDir& WindowsDir() const { return m_Windows; }

  // The file `name` with `contents` in both directories.
  void Put(const std::string& name, const std::string& contents) const {
    TestDir::WriteFile(m_Linux.file(name), contents);
    TestDir::WriteFile(m_Windows.file(name), contents);
  }
  // A container of `plain` built with the builder's `options`, in both.
  void Build(const std::string& name, const std::string& plain,
             const std::string& options = "") const {
    ASSERT_FALSE(BuildWithBuilder(m_Linux, name, plain, options).empty()) << options;
    Put(name, TestDir::ReadFile(m_Linux.file(name)));
  }
  // A transfer file naming `in` and `out` (names in the engine's directory,
  // or absolute paths when they start with '/').
  void Transfer(const std::string& name, const std::string& in, const std::string& out) const {
    TestDir::WriteFile(m_Linux.file(name), Where(false, in) + "\n" + Where(false, out) + "\n");
    TestDir::WriteFile(m_Windows.file(name), Where(true, in) + "\n" + Where(true, out) + "\n");
  }
  // Runs both with `args`, where an argument "@name" is the path of name.
  void Run(const std::vector<std::string>& args) {
    m_LinuxRun = RunEngine(m_Linux, Expand(false, args));
    m_WindowsRun = RunWindowsEngine(m_Windows, Expand(true, args));
  }
  // Builds container "c" of MixedPlain(plainSize) and reverts it through a
  // transfer file into `target`, with `options` before "-f".
  void RevertInto(size_t plainSize, const std::string& target,
                  std::vector<std::string> options = {}) {
    Build("c", MixedPlain(plainSize));
    Transfer("t", "c", target);
    options.insert(options.end(), {"-f", "@t"});
    Run(options);
  }
  const RunResult& LinuxRun() const { return m_LinuxRun; }
  const RunResult& WindowsRun() const { return m_WindowsRun; }

  // The report with what may differ between the builds replaced.
  std::string Report(bool windows) const {
    std::string text = windows ? m_WindowsRun.out : m_LinuxRun.out;
    ReplaceAll(text, "\r\n", "\n");
    ReplaceAll(text, WinPath(m_Windows.path()), "<dir>");
    ReplaceAll(text, m_Linux.path(), "<dir>");
    ReplaceAll(text, "\"Z:/", "\"/");  // other absolute paths
    DropTimes(text);
    for (const char* name : {"Kestrune", "Revert"}) {
      ReplaceAll(text, std::string(name) + " - Varnholt", "<name> - Varnholt");
      ReplaceAll(text, std::string("Usage: ") + name, "Usage: <name>");
    }
    ReplaceAll(text, "\n32 bit version", "\n<width> version");
    ReplaceAll(text, "\nWIN32 version", "\n<width> version");
    return text;
  }
  std::string Target(bool windows, const std::string& name) const {
    return TestDir::ReadFile((windows ? m_Windows : m_Linux).file(name));
  }
  std::string WindowsLog() const { return Log(m_Windows); }

  // Both runs gave the same exit code, report and target `name` (if given).
  void ExpectSame(const std::string& target = "") const {
    EXPECT_EQ(m_WindowsRun.exitCode, m_LinuxRun.exitCode)
        << "Linux:\n"
        << m_LinuxRun.out << "\nWindows:\n"
        << m_WindowsRun.out << m_WindowsRun.err << WindowsLog();
    EXPECT_EQ(Report(true), Report(false));
    if (!target.empty()) {
      EXPECT_TRUE(Target(true, target) == Target(false, target)) << target;
    }
  }

 private:
  std::string Where(bool windows, const std::string& name) const {
    if (!name.empty() && name[0] == '/') return windows ? WinPath(name) : name;
    return windows ? Windows(name) : Linux(name);
  }
  std::vector<std::string> Expand(bool windows, const std::vector<std::string>& args) const {
    std::vector<std::string> expanded;
    for (const std::string& arg : args)
      expanded.push_back(arg.size() > 1 && arg[0] == '@' ? Where(windows, arg.substr(1)) : arg);
    return expanded;
  }

  TestDir m_Linux;
  TestDir m_Windows;
  RunResult m_LinuxRun;
  RunResult m_WindowsRun;
};

struct RevertRow {
  const char* what;
  size_t plainSize;
  const char* options;  // the builder's
  size_t targetSize;    // bytes the target holds before the run
  int exitCode;
};

// Reverts through a transfer file, as the recovery program starts the engine.
const RevertRow kRevertRows[] = {
    {"empty plain file", 0, "", 0, 132},
    {"one byte", 1, "", 0, 123},
    {"one step", 65536, "", 0, 123},
    {"one step and a byte", 65537, "", 0, 123},
    {"several blocks", 300000, "", 0, 123},
    {"a longer target keeps its tail", 70000, "", 200000, 123},
    {"padding chunks", 300000, "--padding", 0, 123},
    {"padding chunks, one step and a byte", 65537, "--padding", 0, 123},
    {"unclean: recovered", 300000, "--unclean", 0, 123},
    {"damaged data", 300000, "--damage data", 0, 125},
    {"damaged index", 300000, "--damage index", 0, 125},
    {"damaged header", 300000, "--set-header FileBlockSize=0", 0, 124},
};

TEST(KestrunwBothEngines, RevertTable) {
  for (const RevertRow& row : kRevertRows) {
    SCOPED_TRACE(row.what);
    Engines engines;
    const std::string plain = MixedPlain(row.plainSize);
    engines.Build("c", plain, row.options);
    engines.Put("target", std::string(row.targetSize, 'k'));
    engines.Transfer("t", "c", "target");
    engines.Run({"-f", "@t"});
    EXPECT_EQ(engines.LinuxRun().exitCode, row.exitCode) << engines.LinuxRun().out;
    engines.ExpectSame("target");
    if (row.exitCode == 123) {
      EXPECT_TRUE(engines.Target(true, "target").substr(0, plain.size()) == plain);
    }
  }
}

// The answers that end before or instead of a revert.
TEST(KestrunwBothEngines, RefusalsAndQueries) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {"no argument: usage", {}, 1},
      {"banner", {"-v"}, 0},
      {"banner after options", {"-P", "-v"}, 0},
      {"refused option", {"-x", "-i", "@c"}, 1},
      {"no input", {"-o", "@target"}, 1},
      {"no output", {"-i", "@c"}, 1},
      {"-f with -i", {"-f", "@t", "-i", "@c"}, 1},
      {"is it compressed", {"-c", "-i", "@c"}, 131},
      {"not a container", {"-i", "@target", "-o", "@other"}, 0},
      {"missing input", {"-i", "@missing", "-o", "@target"}, 130},
      {"missing transfer file", {"-f", "@missing"}, 128},
      {"transfer file of one line", {"-f", "@one-line"}, 128},
      {"transfer file with a third line", {"-f", "@three-lines"}, 128},
      {"input is a directory", {"-i", "@sub", "-o", "@target"}, 130},
      {"target is a directory", {"-i", "@c", "-o", "@sub"}, 124},
      {"report is the container", {"-i", "@c", "-o", "@target", "-r", "@c"}, 1},
      {"target is the container", {"-i", "@c", "-o", "@c"}, 124},
      {"target is a hard link of the container", {"-i", "@c", "-o", "@hard-link"}, 124},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Engines engines;
    engines.Build("c", MixedPlain(100000));
    engines.Put("target", "plain text, no container");
    engines.Put("other", "");
    engines.Transfer("t", "c", "target");
    engines.Put("one-line", engines.Linux("c") + "\n");
    TestDir::WriteFile(engines.WindowsDir().file("one-line"), engines.Windows("c") + "\n");
    engines.Transfer("three-lines", "c", "target");
    for (const TestDir* dir : {&engines.LinuxDir(), &engines.WindowsDir()}) {
      std::filesystem::create_directory(dir->file("sub"));
      TestDir::WriteFile(dir->file("three-lines"),
                         TestDir::ReadFile(dir->file("three-lines")) + "more\n");
      ASSERT_EQ(link(dir->file("c").c_str(), dir->file("hard-link").c_str()), 0);
    }
    const std::string container = engines.Target(false, "c");
    engines.Run(row.args);
    EXPECT_EQ(engines.LinuxRun().exitCode, row.exitCode) << engines.LinuxRun().out;
    engines.ExpectSame("target");
    EXPECT_TRUE(engines.Target(true, "c") == container) << "the container was changed";
  }
}

// The banner names the Windows program "Revert" and its build "WIN32".
TEST(KestrunwBothEngines, BannerOfTheWindowsBuild) {
  Engines engines;
  engines.Run({"-v"});
  EXPECT_EQ(engines.WindowsRun().out,
            "Revert - Varnholt Zephyrine Appliance data recovery utility\r\n"
            "WIN32 version build-3900 (Vobrisk: Build-41036)\r\n"
            "Build define: none\r\n");
}

// Names outside ASCII travel in the transfer file as UTF-8: an accented
// letter and a character outside the Basic Multilingual Plane.
TEST(KestrunwBothEngines, NonAsciiNamesInTheTransferFile) {
  for (const char* name : {"caf\xC3\xA9", "note-\xF0\x9F\x8E\xB5"}) {
    SCOPED_TRACE(name);
    Engines engines;
    const std::string container = std::string(name) + ".cmp";
    const std::string target = std::string(name) + ".plain-out";
    engines.Build(container, MixedPlain(150000));
    engines.Put(target, "");
    engines.Transfer("t", container, target);
    engines.Run({"-f", "@t"});
    EXPECT_EQ(engines.LinuxRun().exitCode, 123);
    engines.ExpectSame(target);
    EXPECT_TRUE(engines.Target(true, target) == MixedPlain(150000));
  }
}

// A full device: the write fails with the Windows disk-full code.
TEST(KestrunwBothEngines, FullDeviceExits127) {
  Engines engines;
  engines.RevertInto(100000, "/dev/full");
  EXPECT_EQ(engines.LinuxRun().exitCode, 127);
  engines.ExpectSame();
  const std::string log = engines.WindowsLog();
  EXPECT_TRUE(Contains(log, WinMessage("WriteFile Failed (error=112)\n"))) << log;
  EXPECT_TRUE(Contains(log, WinMessage("Failed Write File (error=112 , pos=0 , len=65536).\n")))
      << log;
}

// A missing target is never created: 124 and the open's Win32 error.
TEST(KestrunwBothEngines, MissingTargetExits124) {
  Engines engines;
  engines.RevertInto(1000, "no-target");
  EXPECT_EQ(engines.LinuxRun().exitCode, 124);
  engines.ExpectSame();
  EXPECT_FALSE(Exists(engines.WindowsDir().file("no-target")));
  EXPECT_TRUE(Contains(engines.WindowsLog(),
                       WinMessage("CreateFile Failed '" + engines.Windows("no-target") +
                                  "' for output file (error=2)\n")))
      << engines.WindowsLog();
}

// A path that does not convert whole is refused, never cut: one of more than
// 259 UTF-16 units (the container's 130 as for one that cannot be opened, the
// target's 124 with 1976), and a non-ASCII -o argument, which reaches the
// program in the ANSI code page and so is no UTF-8.
TEST(KestrunwBothEngines, PathsThatDoNotConvertAreRefused) {
  Engines engines;
  engines.Build("c", MixedPlain(1000));
  engines.Put("target", "kept");
  std::string deep = engines.WindowsDir().path();
  while (WinPath(deep).size() <= 262) {
    deep += "/" + std::string(60, 'd');
    std::filesystem::create_directory(deep);
  }
  TestDir::WriteFile(deep + "/c", engines.Target(true, "c"));
  TestDir::WriteFile(deep + "/target", "kept");
  const std::string longContainer = WinPath(deep + "/c");
  const std::string longTarget = WinPath(deep + "/target");

  RunResult r = RunWindowsEngine(engines.WindowsDir(),
                                 {"-i", longContainer, "-o", engines.Windows("target")}, "in");
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_TRUE(Contains(r.out, "Error: CreateFile Failed '" + longContainer +
                                  "' for input file (error=206)\r\n"))
      << r.out;

  r = RunWindowsEngine(engines.WindowsDir(), {"-i", engines.Windows("c"), "-o", longTarget}, "out");
  EXPECT_EQ(r.exitCode, 124);
  EXPECT_TRUE(Contains(engines.WindowsLog(), WinMessage("CreateFile Failed '" + longTarget +
                                                        "' for output file (error=206)\n")));
  EXPECT_EQ(TestDir::ReadFile(deep + "/target"), "kept");

  const std::string accented = "t\xC3\xA9";
  TestDir::WriteFile(engines.WindowsDir().file(accented), "kept");
  r = RunWindowsEngine(engines.WindowsDir(),
                       {"-i", engines.Windows("c"), "-o", engines.Windows(accented)}, "ansi");
  EXPECT_EQ(r.exitCode, 124);
  EXPECT_TRUE(Contains(engines.WindowsLog(), "for output file (error=1113)\n"))
      << engines.WindowsLog();
  EXPECT_EQ(TestDir::ReadFile(engines.WindowsDir().file(accented)), "kept");
}

// Under wine the four privileges enable: with and without -P the engine
// reverts and logs no privilege message.
TEST(KestrunwBothEngines, PrivilegesRaiseSilently) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-P" : "privileges raised");
    Engines engines;
    engines.Put("target", "");
    engines.RevertInto(70000, "target",
                       keep ? std::vector<std::string>{"-P"} : std::vector<std::string>{});
    EXPECT_EQ(engines.WindowsRun().exitCode, 123);
    engines.ExpectSame("target");
    const std::string log = engines.WindowsLog();
    for (const char* number : {"OpenProcessToken", "LookupPrivilegeValue", "AdjustTokenPrivileges",
                               "upgradePrivileges failed"})
      EXPECT_FALSE(Contains(log, number)) << log;
  }
}

// The build whose privilege list starts with one wine's token lacks (and ends
// with it again): the raise fails, the program logs 1973 once and 1983 and
// exits 129 before it reads its configuration (the tracer's "Sequence:" lines,
// logged from the configuration just read, are missing), without a "Finish"
// line; with -P it reverts, and those lines are there.
TEST(KestrunwBothEngines, FailedPrivilegeRaiseExits129) {
  Engines engines;
  engines.Build("c", MixedPlain(70000));
  engines.Put("target", "");
  engines.Transfer("t", "c", "target");
  RunResult r = RunWindowsEngine(engines.WindowsDir(), {"-f", engines.Windows("t")}, "failing",
                                 KESTRUNW_FAILING_BINARY);
  EXPECT_EQ(r.exitCode, 129);
  const std::string log = engines.WindowsLog();
  const size_t adjust = log.find(WinMessage("AdjustTokenPrivileges failed, "));
  const size_t failed = log.find(WinMessage("upgradePrivileges failed.\n"));
  ASSERT_NE(adjust, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_LT(adjust, failed);
  // Exactly one: the list stops at its first failure.
  EXPECT_EQ(log.find("AdjustTokenPrivileges", adjust + WinMessage("Adjust").size()),
            std::string::npos)
      << log;
  EXPECT_FALSE(Contains(r.out, "Finish Revert utility process")) << r.out;
  EXPECT_FALSE(Contains(log, "Sequence:\n")) << log;
  EXPECT_EQ(engines.Target(true, "target"), "");

  r = RunWindowsEngine(engines.WindowsDir(), {"-P", "-f", engines.Windows("t")}, "kept",
                       KESTRUNW_FAILING_BINARY);
  EXPECT_EQ(r.exitCode, 123) << r.out;
  EXPECT_TRUE(engines.Target(true, "target") == MixedPlain(70000));
  EXPECT_TRUE(Contains(engines.WindowsLog(), "Sequence:\n")) << engines.WindowsLog();
}

// A listening socket's file at `path`; the socket stays open until the
// process ends.
void ListeningSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(fd, 1), 0);
}

// Only regular files and character devices are opened, on both builds: a
// FIFO, a socket, a directory or a block device as container (130, 1957) or
// target (124, 1958) is refused before anything is read or written. The block
// devices are nodes in the test's directory: the loop driver's first device
// (read from only, as a container) and one of a number that no driver serves.
// A character device is taken: the null device as target receives the plain
// bytes, as container it is no container.
TEST(KestrunwBothEngines, OnlyFilesAndCharacterDevicesAreOpened) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {"FIFO as target", {"-i", "@c", "-o", "@fifo"}, 124},
      {"FIFO as container", {"-i", "@fifo", "-o", "@target"}, 130},
      {"socket as target", {"-i", "@c", "-o", "@socket"}, 124},
      {"socket as container", {"-i", "@socket", "-o", "@target"}, 130},
      {"block device without a driver as target", {"-i", "@c", "-o", "@no-driver"}, 124},
      {"block device as container", {"-i", "@loop", "-o", "@target"}, 130},
      {"the null device as target", {"-i", "@c", "-o", "@/dev/null"}, 123},
      {"the null device as container", {"-i", "@/dev/null", "-o", "@target"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Engines engines;
    engines.Build("c", MixedPlain(100000));
    engines.Put("target", "kept");
    for (const TestDir* dir : {&engines.LinuxDir(), &engines.WindowsDir()}) {
      ASSERT_EQ(mkfifo(dir->file("fifo").c_str(), 0600), 0);
      ListeningSocket(dir->file("socket"));
      ASSERT_EQ(mknod(dir->file("no-driver").c_str(), S_IFBLK | 0600, makedev(240, 0)), 0);
      ASSERT_EQ(mknod(dir->file("loop").c_str(), S_IFBLK | 0400, makedev(7, 0)), 0);
    }
    const std::string container = engines.Target(false, "c");
    engines.Run(row.args);
    EXPECT_EQ(engines.LinuxRun().exitCode, row.exitCode) << engines.LinuxRun().out;
    engines.ExpectSame("target");
    EXPECT_EQ(engines.Target(true, "target"), "kept");
    EXPECT_TRUE(engines.Target(true, "c") == container) << "the container was changed";
  }
}

// Windows names devices and volumes in a namespace of their own ("\\.\",
// "\\?\", either slash): such a path is refused as container or target even
// where it names a plain file or the null device. "NUL" itself is the null
// device, taken as the null device is on Linux.
TEST(KestrunwBothEngines, DeviceNamespacePathsAreRefused) {
  Engines engines;
  engines.Build("c", MixedPlain(100000));
  engines.Put("target", "kept");
  std::string backslashed = engines.Windows("target");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string container = engines.Windows("c");
  std::replace(container.begin(), container.end(), '/', '\\');
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // in the log
  } rows[] = {
      {"\\\\.\\NUL as target",
       {"-i", engines.Windows("c"), "-o", "\\\\.\\NUL"},
       124,
       "Output file '\\\\.\\NUL' is not a regular file or character device.\n"},
      {"//./NUL as target",
       {"-i", engines.Windows("c"), "-o", "//./NUL"},
       124,
       "Output file '//./NUL' is not a regular file or character device.\n"},
      {"a file through \\\\?\\ as target",
       {"-i", engines.Windows("c"), "-o", "\\\\?\\" + backslashed},
       124,
       "Output file '\\\\?\\" + backslashed + "' is not a regular file or character device.\n"},
      {"a file through \\\\.\\ as container",
       {"-i", "\\\\.\\" + container, "-o", backslashed},
       130,
       "Input file '\\\\.\\" + container + "' is not a regular file or character device.\n"},
      {"NUL as target", {"-i", engines.Windows("c"), "-o", "NUL"}, 123, ""},
      {"NUL as container", {"-i", "NUL", "-o", engines.Windows("target")}, 0, ""},
  };
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string tag = "run" + std::to_string(run++);
    const RunResult r = RunWindowsEngine(engines.WindowsDir(), row.args, tag);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
    if (!row.message.empty()) {
      EXPECT_TRUE(Contains(engines.WindowsLog(), WinMessage(row.message))) << engines.WindowsLog();
    }
    EXPECT_EQ(engines.Target(true, "target"), "kept");
    EXPECT_TRUE(engines.Target(true, "c") == engines.Target(false, "c"));
  }
}

// -r and -f reach the program in the system's code page (here cp1252) and are
// opened by the C runtime in it, the transfer file's lines are UTF-8: the
// refusals of a report or target that is another file of the run find the
// file in either encoding. The last row proves that an unrelated report with
// such a name is written.
TEST(KestrunwBothEngines, NonAsciiReportAndTransferFile) {
  const std::string cafe = "caf\xC3\xA9.cmp";
  const std::string transfer = "tr\xC3\xA9";
  const std::string report = "rapport-\xC3\xA9";
  struct Row {
    const char* what;
    std::string in, out;  // what the transfer file names
    std::vector<std::string> args;
    int exitCode;
  } rows[] = {
      {"report is the container", cafe, "target", {"-f", "@" + transfer, "-r", "@" + cafe}, 1},
      {"report is the target", cafe, report, {"-f", "@" + transfer, "-r", "@" + report}, 1},
      {"report is the transfer file",
       cafe,
       "target",
       {"-f", "@" + transfer, "-r", "@" + transfer},
       1},
      {"target is the transfer file", cafe, transfer, {"-f", "@" + transfer}, 124},
      {"an unrelated report", cafe, "target", {"-f", "@" + transfer, "-r", "@" + report}, 123},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Engines engines;
    engines.Build(cafe, MixedPlain(100000));
    engines.Put("target", "");
    engines.Put(report, "");
    engines.Transfer(transfer, row.in, row.out);
    engines.Transfer("t", row.in, row.out);
    const std::string container = engines.Target(false, cafe);
    const std::string transferText = engines.Target(true, transfer);
    engines.Run(row.args);
    EXPECT_EQ(engines.LinuxRun().exitCode, row.exitCode) << engines.LinuxRun().out;
    EXPECT_EQ(engines.WindowsRun().exitCode, engines.LinuxRun().exitCode)
        << engines.WindowsRun().out << engines.WindowsLog();
    EXPECT_TRUE(engines.Target(true, cafe) == container) << "the container was changed";
    EXPECT_EQ(engines.Target(true, transfer), transferText);
    if (row.exitCode == 123) {
      EXPECT_TRUE(engines.Target(true, "target") == MixedPlain(100000));
      EXPECT_TRUE(Contains(engines.Target(true, report), "Finish Revert utility process"));
    } else if (row.out == report) {
      EXPECT_EQ(engines.Target(true, report), "");
    }
  }
}

// The log's directory comes from TEMP in the system's code page: the log and
// its history file are found as the target there too (124, 1981).
TEST(KestrunwBothEngines, NonAsciiLogDirectory) {
  for (const char* file : {"log", "history"}) {
    SCOPED_TRACE(file);
    Engines engines;
    engines.Build("c", MixedPlain(100000));
    const std::string logDir = engines.WindowsDir().file("journal-\xC3\xA9");
    std::filesystem::create_directory(logDir);
    const std::string name = std::string(file) == "log" ? "Revert.log" : "Revert.log.bak";
    TestDir::WriteFile(logDir + "/" + name, "");
    engines.Transfer("t", "c", "journal-\xC3\xA9/" + name);
    const RunResult r = RunWindowsEngine(engines.WindowsDir(), {"-f", engines.Windows("t")}, "run",
                                         KESTRUNW_BINARY, logDir);
    EXPECT_EQ(r.exitCode, 124) << r.out;
    const std::string log = TestDir::ReadFile(logDir + "/Revert.log");
    EXPECT_TRUE(Contains(log, "' is the " + std::string(file) + " file.\n")) << log;
    const std::string plainStart = MixedPlain(100000).substr(0, 4096);
    EXPECT_FALSE(Contains(TestDir::ReadFile(logDir + "/" + name), plainStart));
  }
}

// The numbers of the C runtime's failed file calls are Win32 codes on
// Windows: a missing directory is ERROR_PATH_NOT_FOUND 3 where Linux says
// ENOENT 2, for the transfer file (stat) and the report (fopen).
TEST(KestrunwBothEngines, FileCallErrorsAreWin32Codes) {
  Engines engines;
  engines.Build("c", MixedPlain(1000));
  engines.Put("target", "");
  engines.Run({"-f", "@no-dir/t"});
  EXPECT_EQ(engines.LinuxRun().exitCode, 128);
  EXPECT_EQ(engines.WindowsRun().exitCode, 128);
  EXPECT_TRUE(Contains(engines.LinuxRun().out, "/no-dir/t\" failed (error=2).\n"))
      << engines.LinuxRun().out;
  EXPECT_TRUE(Contains(engines.WindowsRun().out, "/no-dir/t\" failed (error=3).\r\n"))
      << engines.WindowsRun().out;

  engines.Run({"-i", "@c", "-o", "@target", "-r", "@no-dir/report"});
  EXPECT_EQ(engines.WindowsRun().exitCode, 123) << engines.WindowsRun().out;
  engines.ExpectSame("target");
  EXPECT_TRUE(Contains(Log(engines.LinuxDir()), "/no-dir/report\" - errno=2."));
  EXPECT_TRUE(Contains(engines.WindowsLog(), "/no-dir/report\" - errno=3."))
      << engines.WindowsLog();
}

// An existing file under a path of exactly `units` UTF-16 units as the
// Windows engine sees it (Z: and the Linux path), its name ending in `tail`
// (`tailUnits` units); made in directories of the Windows side.
std::string PathOfUnits(const Engines& engines, size_t units, const std::string& tail,
                        size_t tailUnits, const std::string& contents) {
  std::string path = engines.WindowsDir().path();
  while (units - WinPath(path).size() > 80) {
    path += "/" + std::string(60, 'd');
    std::filesystem::create_directory(path);
  }
  path += "/" + std::string(units - WinPath(path).size() - 1 - tailUnits, 'f') + tail;
  TestDir::WriteFile(path, contents);
  return path;
}

// The longest path is 259 UTF-16 units: one of 259 opens, one of 260 is
// refused (130 or 124 with error 206); an accented letter counts one unit,
// a character outside the Basic Multilingual Plane two.
TEST(KestrunwBothEngines, PathLimitAtItsBoundary) {
  const std::string pair = "\xF0\x9F\x8E\xB5";
  struct Row {
    const char* what;
    bool target;  // which of the two paths has the length
    size_t units;
    std::string tail;
    size_t tailUnits;
    int exitCode;
  } rows[] = {
      {"container of 259 units", false, 259, "", 0, 123},
      {"container of 260 units", false, 260, "", 0, 130},
      {"container of 259 units ending in an accented letter", false, 259, "\xC3\xA9", 1, 123},
      {"target of 259 units ending in a surrogate pair", true, 259, pair, 2, 123},
      {"target of 260 units ending in a surrogate pair", true, 260, pair, 2, 124},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Engines engines;
    engines.Build("c", MixedPlain(70000));
    engines.Put("target", "");
    const std::string longPath =
        PathOfUnits(engines, row.units, row.tail, row.tailUnits,
                    row.target ? std::string() : engines.Target(true, "c"));
    const std::string container = row.target ? engines.WindowsDir().file("c") : longPath;
    const std::string target = row.target ? longPath : engines.WindowsDir().file("target");
    TestDir::WriteFile(engines.WindowsDir().file("t"),
                       WinPath(container) + "\n" + WinPath(target) + "\n");
    const RunResult r = RunWindowsEngine(engines.WindowsDir(), {"-f", engines.Windows("t")});
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << engines.WindowsLog();
    const std::string plain = TestDir::ReadFile(target);
    if (row.exitCode == 123) {
      EXPECT_TRUE(plain == MixedPlain(70000));
    } else {
      EXPECT_EQ(plain, "");
      EXPECT_TRUE(Contains(r.out + engines.WindowsLog(), "(error=206)")) << r.out;
    }
  }
}

}  // namespace
