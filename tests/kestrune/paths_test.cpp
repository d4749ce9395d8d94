// The paths a run of the real Kestrune binary is given, and its transfer
// file: a report or a target that is another file of the run, a path longer
// than its buffer, a transfer file with more than its two lines, and FIFOs,
// sockets and directories where a file is expected. One table; in every row
// each regular file of the test's directory keeps its bytes, except the one
// target the row names, which must then hold exactly the plain file.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

namespace fs = std::filesystem;

// The files of one row's directory.
struct Files {
  std::string container;  // a clean container of `plain`
  std::string plain;      // its plain bytes
  std::string target;     // an empty target
  std::string other;      // an unrelated file, "other bytes"
};

// One row's run: its arguments, a piece of its log, and the file it may
// change (empty: none).
struct RowRun {
  std::vector<std::string> args;
  std::string logPart;
  std::string changes;
};

struct Row {
  const char* name;
  std::function<RowRun(const TestDir&, const Files&)> make;
  int exitCode;
};

std::string Transfer(const TestDir& dir, const std::string& contents) {
  return Put(dir, "transfer", contents);
}

std::string Lines(const std::string& first, const std::string& second) {
  return first + "\n" + second + "\n";
}

// An existing path of exactly `size` bytes inside the directory (its
// directories are made), holding `contents`.
std::string PathOfSize(const TestDir& dir, size_t size, const std::string& contents) {
  std::string path = dir.path();
  while (size - path.size() > 201) {
    path += "/" + std::string(200, 'd');
    mkdir(path.c_str(), 0755);
  }
  path += "/" + std::string(size - path.size() - 1, 'f');
  TestDir::WriteFile(path, contents);
  EXPECT_EQ(path.size(), size);
  return path;
}

std::string Fifo(const TestDir& dir) {
  const std::string path = dir.file("fifo");
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

// A listening socket's file; the socket stays open while the row runs.
std::string Socket(const TestDir& dir) {
  const std::string path = dir.file("socket");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return path;
}

std::string Refused1981(const std::string& target, const char* what) {
  return "QVR-1981 (LOGFS) Error: Output file '" + target + "' is the " + what + " file.\n";
}

// The refusal of a file that is neither a regular file nor a character device.
std::string NotAFile(int number, const std::string& subject) {
  return "QVR-" + std::to_string(number) + " (LOGFS) Error: " + subject +
         " is not a regular file or character device.\n";
}

std::string Input(const std::string& path) { return "Input file '" + path + "'"; }
std::string Output(const std::string& path) { return "Output file '" + path + "'"; }

std::string TooLong(char letter) {
  return std::string("QVR-1954 (LOGFS) Error: Path of option '-") + letter +
         "' is longer than 519 bytes\n";
}

std::string ReportRefused(const std::string& report) {
  return "QVR-5020 (LOGFS) Error: Report file '" + report +
         "' is also given as input, output or transfer file.\n";
}

const Row kRows[] = {
    // A report that is a file the transfer file names, or the transfer file.
    {"report is the container the transfer file names",
     [](const TestDir& d, const Files& f) {
       return RowRun{{"-f", Transfer(d, Lines(f.container, f.target)), "-r", f.container},
                     ReportRefused(f.container),
                     ""};
     },
     1},
    {"report is the target the transfer file names",
     [](const TestDir& d, const Files& f) {
       return RowRun{{"-f", Transfer(d, Lines(f.container, f.target)), "-r", f.target},
                     ReportRefused(f.target),
                     ""};
     },
     1},
    {"report is a link to the container the transfer file names",
     [](const TestDir& d, const Files& f) {
       const std::string link = d.file("link");
       EXPECT_EQ(symlink(f.container.c_str(), link.c_str()), 0);
       return RowRun{
           {"-f", Transfer(d, Lines(f.container, f.target)), "-r", link}, ReportRefused(link), ""};
     },
     1},
    {"report is the container a refused transfer file names",
     [](const TestDir& d, const Files& f) {
       return RowRun{
           {"-f", Transfer(d, Lines(f.container, f.target) + "more\n"), "-r", f.container},
           ReportRefused(f.container),
           ""};
     },
     1},
    {"report is the transfer file",
     [](const TestDir& d, const Files& f) {
       const std::string t = Transfer(d, Lines(f.container, f.target));
       return RowRun{{"-f", t, "-r", t}, ReportRefused(t), ""};
     },
     1},
    // Paths longer than their buffer: the first 519 bytes name an existing
    // file, which a cut path would have used.
    {"-o longer than 519 bytes",
     [](const TestDir& d, const Files& f) {
       const std::string cut = PathOfSize(d, 519, "kept");
       return RowRun{{"-i", f.container, "-o", cut + "x"}, TooLong('o'), ""};
     },
     1},
    {"-r longer than 519 bytes",
     [](const TestDir& d, const Files& f) {
       const std::string cut = PathOfSize(d, 519, "kept");
       return RowRun{{"-i", f.container, "-o", f.target, "-r", cut + "x"}, TooLong('r'), ""};
     },
     1},
    {"-i longer than 519 bytes",
     [](const TestDir& d, const Files& f) {
       const std::string cut = PathOfSize(d, 519, TestDir::ReadFile(f.container));
       return RowRun{{"-i", cut + "x", "-o", f.target}, TooLong('i'), ""};
     },
     1},
    {"-f longer than 519 bytes",
     [](const TestDir& d, const Files& f) {
       const std::string cut = PathOfSize(d, 519, Lines(f.container, f.target));
       return RowRun{{"-f", cut + "x"}, TooLong('f'), ""};
     },
     1},
    {"a path of 519 bytes is taken whole",
     [](const TestDir& d, const Files& f) {
       const std::string whole = PathOfSize(d, 519, TestDir::ReadFile(f.container));
       return RowRun{{"-i", whole, "-o", f.target}, "\tinput file \"" + whole + "\"\n", f.target};
     },
     123},
    // Transfer files with more than their two lines.
    {"transfer file with a third line",
     [](const TestDir& d, const Files& f) {
       const std::string t = Transfer(d, Lines(f.container, f.target) + "more\n");
       return RowRun{{"-f", t},
                     "QVR-1955 (LOGFS) Error: Config File \"" + t +
                         "\" holds more than two lines.\n",
                     ""};
     },
     128},
    {"container path holding a line feed",
     [](const TestDir& d, const Files& f) {
       // The recovery program's "<container>\n<other>" would name two files.
       const std::string t = Transfer(d, Lines(f.container + "\n" + f.other, f.target));
       return RowRun{{"-f", t}, "\toutput file \"" + f.other + "\"\n", ""};
     },
     128},
    {"line ends after the second line",
     [](const TestDir& d, const Files& f) {
       return RowRun{{"-f", Transfer(d, Lines(f.container, f.target) + "\r\n\n\n")}, "", f.target};
     },
     123},
    // Targets that are another file of the run.
    {"target is the transfer file",
     [](const TestDir& d, const Files& f) {
       const std::string t = d.file("transfer");
       Transfer(d, Lines(f.container, t));
       return RowRun{{"-f", t}, Refused1981(t, "transfer"), ""};
     },
     124},
    {"target is a link to the transfer file",
     [](const TestDir& d, const Files& f) {
       const std::string t = d.file("transfer");
       const std::string link = d.file("link");
       EXPECT_EQ(symlink(t.c_str(), link.c_str()), 0);
       Transfer(d, Lines(f.container, link));
       return RowRun{{"-f", t}, Refused1981(link, "transfer"), ""};
     },
     124},
    {"target is the engine's log",
     [](const TestDir& d, const Files& f) {
       const std::string log = d.file("Revert.log");
       return RowRun{{"-f", Transfer(d, Lines(f.container, log))}, Refused1981(log, "log"), ""};
     },
     124},
    {"target is the engine's history file",
     [](const TestDir& d, const Files& f) {
       const std::string history = Put(d, "_Revert.log", "");
       return RowRun{
           {"-f", Transfer(d, Lines(f.container, history))}, Refused1981(history, "history"), ""};
     },
     124},
    // Only regular files and character devices are opened.
    {"FIFO as container",
     [](const TestDir& d, const Files& f) {
       const std::string fifo = Fifo(d);
       return RowRun{{"-i", fifo, "-o", f.target}, NotAFile(1957, Input(fifo)), ""};
     },
     130},
    {"FIFO as target",
     [](const TestDir& d, const Files& f) {
       const std::string fifo = Fifo(d);
       return RowRun{{"-i", f.container, "-o", fifo}, NotAFile(1958, Output(fifo)), ""};
     },
     124},
    {"FIFO as transfer file",
     [](const TestDir& d, const Files&) {
       const std::string fifo = Fifo(d);
       return RowRun{{"-f", fifo}, NotAFile(1956, "Config File \"" + fifo + "\""), ""};
     },
     128},
    {"socket as container",
     [](const TestDir& d, const Files& f) {
       const std::string socket = Socket(d);
       return RowRun{{"-i", socket, "-o", f.target}, NotAFile(1957, Input(socket)), ""};
     },
     130},
    {"socket as target",
     [](const TestDir& d, const Files& f) {
       const std::string socket = Socket(d);
       return RowRun{{"-i", f.container, "-o", socket}, NotAFile(1958, Output(socket)), ""};
     },
     124},
    {"socket as transfer file",
     [](const TestDir& d, const Files&) {
       const std::string socket = Socket(d);
       return RowRun{{"-f", socket}, NotAFile(1956, "Config File \"" + socket + "\""), ""};
     },
     128},
    {"directory as container",
     [](const TestDir& d, const Files& f) {
       return RowRun{{"-i", d.path(), "-o", f.target}, NotAFile(1957, Input(d.path())), ""};
     },
     130},
    {"character device as container",
     [](const TestDir&, const Files& f) {
       return RowRun{{"-i", "/dev/null", "-o", f.target}, "Note: File Not Compressed.\n", ""};
     },
     0},
    {"character device as target",
     [](const TestDir&, const Files& f) {
       return RowRun{{"-i", f.container, "-o", "/dev/null"}, "", ""};
     },
     123},
};

// Every regular file under the directory with its bytes, but the engine's
// log and history file and the run's own output.
std::map<std::string, std::string> Snapshot(const TestDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "Revert.log" || name == "_Revert.log" ||
        name.rfind("run.", 0) == 0)
      continue;
    files[entry.path().string()] = TestDir::ReadFile(entry.path().string());
  }
  return files;
}

// A run that would block is ended after a generous bound, and fails.
RunResult RunUnblocked(const TestDir& dir, const std::vector<std::string>& args) {
  const pid_t pid = Start(dir, args, "run");
  for (int i = 0; i < 3000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) {
      RunResult r;
      if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
      r.out = TestDir::ReadFile(dir.file("run.out"));
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  ADD_FAILURE() << "the engine blocked";
  return Wait(dir, pid, "run");
}

TEST(KestrunePaths, EveryPathNamesTheFileItMayChange) {
  TestDir built;
  std::string plain(140000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 131 + i / 977) % 251);
  const std::string plainPath = Put(built, "plain", plain);
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 61440 '" + plainPath + "' '" +
                          built.file("c.cmp") + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string container = TestDir::ReadFile(built.file("c.cmp"));

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    TestDir dir;
    const Files files{Put(dir, "c.cmp", container), plain, Put(dir, "target", ""),
                      Put(dir, "other", "other bytes")};
    const RowRun run = row.make(dir, files);
    const auto before = Snapshot(dir);
    const RunResult r = RunUnblocked(dir, run.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
    EXPECT_TRUE(Contains(Log(dir) + r.out, run.logPart)) << Log(dir);
    if (row.exitCode == 1) {
      EXPECT_TRUE(Contains(r.out, Usage())) << r.out;
    }
    const auto after = Snapshot(dir);
    for (const auto& [path, bytes] : before) {
      const auto found = after.find(path);
      ASSERT_NE(found, after.end()) << path;
      if (path == run.changes)
        EXPECT_TRUE(found->second == plain) << path;
      else
        EXPECT_TRUE(found->second == bytes) << path << " changed";
    }
  }
}

}  // namespace
