// Running a program to its end with its output and error lines: lines and exit
// code of real commands, output larger than a pipe holds on both streams, a
// program that cannot be started, what the child is given, and the return
// whatever this process does with SIGCHLD (the toolkit's own handler with a
// child of its own running, a handler that does nothing, the signal blocked so
// that no end notice arrives at all).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <wx/process.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CommandRun.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

namespace {

using Lines = std::vector<std::string>;

Lines Bytes(const std::vector<wxString>& lines) {
  Lines bytes;
  for (const wxString& line : lines) bytes.push_back(FileNameConv::toBytes(line));
  return bytes;
}

std::vector<std::string> Sh(const std::string& script) { return {"sh", "-c", script}; }

void ExpectRun(const CommandRun& run, const Lines& output, const Lines& errors, int exitCode) {
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(Bytes(run.outputLines()), output);
  EXPECT_EQ(Bytes(run.errorLines()), errors);
  EXPECT_EQ(run.exitCode(), exitCode);
}

// A child the toolkit started asynchronously and waits for itself: "cat",
// which ends when its input is closed.
class ToolkitChild : public wxProcess {
 public:
  ToolkitChild() {
    Redirect();
    const char* const argv[] = {"cat", nullptr};
    pid = wxExecute(argv, wxEXEC_ASYNC, this);
  }
  void OnTerminate(int, int status) override {
    ended = true;
    exitStatus = status;
  }
  long pid = 0;
  bool ended = false;
  int exitStatus = -1;
};

extern "C" void IgnoreSignal(int) {}

}  // namespace

TEST(CommandRun, LinesAndExitCodeOfRealCommands) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    Lines output, errors;
    int exitCode;
  } cases[] = {
      {"both streams and an exit code",
       Sh("echo a; echo b 1>&2; echo c; exit 3"),
       {"a", "c"},
       {"b"},
       3},
      {"no output", {"true"}, {}, {}, 0},
      {"line ends and a last line without one",
       Sh("printf 'x\\r\\ny\\rz\\n\\nlast'"),
       {"x", "y", "z", "", "last"},
       {},
       0},
      {"bytes that are not UTF-8", Sh("printf 'n\\377\\376.dat\\n'"), {"n\xff\xfe.dat"}, {}, 0},
      {"arguments as given, no shell",
       {"printf", "%s|", "a b", "$HOME", "*"},
       {"a b|$HOME|*|"},
       {},
       0},
      {"ended by a signal", Sh("echo before; kill -TERM $$"), {"before"}, {}, -SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRun(CommandRun(c.arguments), c.output, c.errors, c.exitCode);
  }
}

// 200 KB on each stream, first all the error then all the output: a reader
// that waited for one stream's end first would leave the child blocked on the
// other's full pipe.
TEST(CommandRun, OutputLargerThanAPipeArrivesWholeOnBothStreams) {
  const CommandRun run(Sh("yes e | head -c 204800 1>&2; yes o | head -c 204800; exit 1"));
  ASSERT_TRUE(run.ran());
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_EQ(Bytes(run.outputLines()), Lines(102400, "o"));
  EXPECT_EQ(Bytes(run.errorLines()), Lines(102400, "e"));
}

TEST(CommandRun, AProgramThatCannotBeStartedIsNotRun) {
  TestDir dir;
  const std::string notExecutable = dir.file("script");
  TestDir::WriteFile(notExecutable, "#!/bin/sh\necho ran\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"empty argument vector", {}},           {"not on PATH", {"no-such-program-anywhere", "-k"}},
      {"missing path", {dir.file("missing")}}, {"not executable", {notExecutable}},
      {"a directory", {dir.path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRun run(c.arguments);
    EXPECT_FALSE(run.ran());
    EXPECT_TRUE(run.outputLines().empty());
    EXPECT_TRUE(run.errorLines().empty());
    EXPECT_EQ(run.exitCode(), -1);
  }
}

// Its input is /dev/null, and a descriptor of this process that would pass
// on through exec does not reach it.
TEST(CommandRun, TheChildGetsNullInputAndNoOtherDescriptor) {
  TestDir dir;
  const int inherited = open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 3);
  const std::string fd = std::to_string(inherited);
  const CommandRun run(Sh("readlink /proc/$$/fd/0; cat; test -e /proc/$$/fd/" + fd +
                          " && echo open || echo closed"));
  close(inherited);
  ExpectRun(run, {"/dev/null", "closed"}, {}, 0);
}

// The toolkit has a child of its own running and its SIGCHLD handler in
// place; the command's end is learnt by waiting for that child alone, with
// the toolkit's handler, with one that does nothing (interrupting the waits)
// and with the signal blocked, so that no notice of the end arrives at all.
// Neither side takes the other's child: the toolkit still sees its own end.
TEST(CommandRun, ReturnsWhateverThisProcessDoesWithSigchld) {
  ToolkitChild* child = new ToolkitChild;
  ASSERT_GT(child->pid, 0);
  struct sigaction toolkit;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &toolkit), 0);
  ASSERT_NE(toolkit.sa_handler, SIG_DFL) << "the toolkit installed no SIGCHLD handler";

  struct sigaction nothing = {};
  nothing.sa_handler = IgnoreSignal;
  sigemptyset(&nothing.sa_mask);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  enum Setting { kToolkit, kDoNothing, kBlocked };
  for (const Setting setting : {kToolkit, kDoNothing, kBlocked}) {
    SCOPED_TRACE(setting);
    if (setting == kDoNothing) {
      ASSERT_EQ(sigaction(SIGCHLD, &nothing, nullptr), 0);
    }
    if (setting == kBlocked) {
      ASSERT_EQ(sigprocmask(SIG_BLOCK, &chld, nullptr), 0);
    }
    const CommandRun run(Sh("echo a; echo b 1>&2; exit 3"));
    ASSERT_EQ(sigaction(SIGCHLD, &toolkit, nullptr), 0);
    ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &chld, nullptr), 0);
    ExpectRun(run, {"a"}, {"b"}, 3);
  }

  EXPECT_FALSE(child->ended);
  child->CloseOutput();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return child->ended; }));
  EXPECT_EQ(child->exitStatus, 0);
  delete child;
}
