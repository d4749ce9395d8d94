// The sorted walk through real directories: the order of files and
// subdirectories, resuming from the entries of a stopped run, the sentinel,
// directories that cannot be opened, links, pipes, sockets and names that
// are not valid UTF-8, a tree as deep as paths allow on the task thread's
// stack, a stop, and the dump aids.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/thread.h>

#include "Ostrevin/Files/MyDirSimple.h"
#include "Ostrevin/Files/MyDirSort.h"
#include "Ostrevin/Files/Sentinel.h"
#include "tests/ostrevin/support/ChildProcess.h"
#include "tests/ostrevin/support/FileStatus.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/RecordingTraverser.h"
#include "tests/ostrevin/support/TestTree.h"
#include "tests/support/TestDir.h"

using ostrevin_test::Lines;
using ostrevin_test::MakeTree;
using ostrevin_test::MessageLines;
using ostrevin_test::ResumeEntry;
using ostrevin_test::RunAsNobody;
using ostrevin_test::WalkTree;

namespace {

// A source directory "s" in a fresh test directory, and the walk over it.
class DirSortTest : public testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(mkdir(m_source.c_str(), 0755), 0); }

  void Tree(const std::vector<std::string>& entries) { MakeTree(m_source, entries); }

  void Walk(RecordingTraverser& traverser, const std::vector<ResumeEntry>& resume = {},
            bool recurse = true, Sentinel* sentinel = nullptr) {
    WalkTree(m_source, traverser, resume, m_stop, recurse, sentinel);
  }

  // The 521 line of a directory below the source ("" for the source itself).
  std::string Found(const std::string& relative) const {
    return "521 " + m_source + (relative.empty() ? "" : "/" + relative);
  }

  const TestDir m_dir;
  const std::string m_source = m_dir.file("s");
  std::atomic<bool> m_stop{false};
};

}  // namespace

// Hidden entries are walked; files in byte order (a blank before ".", upper
// case before lower, a byte that is not UTF-8 before a two-byte character,
// which the toolkit's own comparison of strings would put the other way
// round), then each subdirectory with everything below it before the next.
TEST_F(DirSortTest, FilesComeFirstInByteOrderThenEachSubdirectoryDepthFirst) {
  Tree({"b", "B", "a b", "a.b", ".h", "z", "\xc3\xa9", "\x80", "a/q", "a/sub/w", "a-b/v", "A/y",
        ".d/x"});
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  Walk(walker);
  EXPECT_EQ(walker.lines(), Lines({"F .h", "F B", "F a b", "F a.b", "F b", "F z", "F \x80",
                                   "F \xc3\xa9", "D .d", "F .d/x", "D A", "F A/y", "D a", "F a/q",
                                   "D a/sub", "F a/sub/w", "D a-b", "F a-b/v"}));
  EXPECT_EQ(MessageLines(window),
            Lines({Found(""), Found(".d"), Found("A"), Found("a"), Found("a/sub"), Found("a-b")}));
}

TEST_F(DirSortTest, WithoutRecursionOnlyTheSourcesOwnFilesAreOffered) {
  Tree({"f", "a/x", "b/"});
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  Walk(walker, {}, false);
  EXPECT_EQ(walker.lines(), Lines({"F f"}));
  EXPECT_EQ(MessageLines(window), Lines({Found("")}));
}

// The files of the source are offered again (the resume path lies below
// them), the subdirectory before the resume directory is skipped, the files
// before the one in work too.
TEST_F(DirSortTest, ResumingFromAFileInWorkSkipsWhatCameBeforeIt) {
  Tree({"a.txt", "z.txt", "a/f", "b/f1", "b/f2", "b/f3", "c/g"});
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  Walk(walker, {{"b/f2", "R"}});
  EXPECT_EQ(walker.lines(),
            Lines({"F a.txt", "F z.txt", "D b", "F b/f2", "F b/f3", "D c", "F c/g"}));
  EXPECT_EQ(MessageLines(window), Lines({Found(""), Found("b"), Found("c")}));
}

// The file named by the entry: finished ("F") skipped, in work ("R") offered
// again, any other letter skipped; a removed one lets the files after it
// through.
TEST_F(DirSortTest, TheStateOfAResumePathDecidesWhetherItsFileIsOfferedAgain) {
  struct Case {
    const char* dir;
    std::vector<std::string> files;
    ResumeEntry entry;
    Lines expected;
  } cases[] = {
      {"finished", {"f1", "f2", "f3"}, {"finished/f2", "F"}, {"D finished", "F finished/f3"}},
      {"inwork",
       {"f1", "f2", "f3"},
       {"inwork/f2", "R"},
       {"D inwork", "F inwork/f2", "F inwork/f3"}},
      {"other", {"f1", "f2", "f3"}, {"other/f2", "X"}, {"D other", "F other/f3"}},
      {"removed", {"f1", "f3"}, {"removed/f2", "R"}, {"D removed", "F removed/f3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dir = m_source + "/" + c.dir;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    MakeTree(dir, c.files);
    RecordingTraverser walker(m_source);
    Walk(walker, {c.entry});
    EXPECT_EQ(walker.lines(), c.expected);
    std::filesystem::remove_all(dir);
  }
}

// Three slots stopped in three directories: a/2 and c/1 in work, b/2
// finished; a/3 and b/1 were finished before them. Every file still to do is
// offered, the source's own file again.
TEST_F(DirSortTest, ThreeSlotsInDifferentDirectoriesMissNoUnfinishedFile) {
  Tree({"top", "a/1", "a/2", "a/3", "b/1", "b/2", "c/1", "c/2"});
  RecordingTraverser walker(m_source);
  Walk(walker, {{"a/2", "R"}, {"b/2", "F"}, {"c/1", "R"}});
  EXPECT_EQ(walker.lines(), Lines({"F top", "D a", "F a/2", "D b", "D c", "F c/1", "F c/2"}));
}

// The marker in a source directory: the destination lies inside the source.
// What was walked before it was offered; nothing after.
TEST_F(DirSortTest, TheSentinelInASourceDirectoryStopsTheWholeWalk) {
  Tree({"a.txt", "m/TestSentinel", "m/x", "n/y"});
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  Sentinel sentinel;
  Walk(walker, {}, true, &sentinel);
  EXPECT_TRUE(m_stop.load());
  EXPECT_EQ(walker.lines(), Lines({"F a.txt", "D m"}));
  EXPECT_EQ(MessageLines(window),
            Lines({Found(""), Found("m"),
                   "506 The sentinel file was seen in the source directory. This means that you "
                   "are trying to do a copy, not in place, whilst specifying the same source and "
                   "destination directories. " +
                       m_source + "/m"}));
}

// Removed between the listing of its parent and its turn: that directory is
// reported and the walk goes on with the next one.
TEST_F(DirSortTest, ADirectoryRemovedBeforeItsTurnIsReportedAndTheWalkGoesOn) {
  Tree({"a/x", "b/y"});
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  walker.onDir = [&](const std::string& relative) {
    if (relative == "a") std::filesystem::remove_all(m_source + "/a");
    return wxDIR_CONTINUE;
  };
  Walk(walker);
  EXPECT_EQ(walker.lines(), Lines({"D a", "D b", "F b/y"}));
  EXPECT_EQ(
      MessageLines(window),
      Lines({Found(""), Found("a"), "504 Cannot open directory " + m_source + "/a", Found("b")}));
}

// Without read permission (in a child process that gives up root, since the
// tests run as root), the same.
TEST_F(DirSortTest, AnUnreadableDirectoryIsReportedAndTheWalkGoesOn) {
  Tree({"a/x", "b/y"});
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((m_source + "/a").c_str(), 0), 0);
  const std::string reply = RunAsNobody(m_dir.path(), [&] {
    std::string lines;
    RecordingHandler window;
    RecordingTraverser walker(m_source);
    Walk(walker);
    for (const std::string& line : walker.lines()) lines += line + "\n";
    for (const std::string& line : MessageLines(window)) lines += line + "\n";
    return lines;
  });
  EXPECT_EQ(reply, "D a\nD b\nF b/y\n" + Found("") + "\n" + Found("a") +
                       "\n504 Cannot open directory " + m_source + "/a\n" + Found("b") + "\n");
}

// Links are offered as files and never entered, whatever they point to;
// pipes and sockets are not listed; names keep their bytes.
TEST_F(DirSortTest, LinksAreFilesPipesAndSocketsAreLeftOutNamesKeepTheirBytes) {
  Tree({"d/inside", "f", "caf\xe9", "\xff",
        "\x80"
        "dir/x"});
  ASSERT_EQ(symlink("d", (m_source + "/ld").c_str()), 0);
  ASSERT_EQ(symlink("f", (m_source + "/lf").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (m_source + "/lb").c_str()), 0);
  ASSERT_EQ(mkfifo((m_source + "/pipe").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The socket is bound by a name relative to the source; the process's
  // working directory comes back afterwards.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_source.c_str()), 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "sock");
  const int bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(bound, 0);

  RecordingTraverser walker(m_source);
  Walk(walker);
  close(sock);
  EXPECT_EQ(walker.lines(),
            Lines({"F caf\xe9", "F f", "F lb", "F ld", "F lf", "F \xff", "D d", "F d/inside",
                   "D \x80"
                   "dir",
                   "F \x80"
                   "dir/x"}));
}

// Each level is one chain of calls; the deepest tree that absolute paths
// allow (about 2,000 levels here) fits the task thread's 25,000,000 bytes.
TEST_F(DirSortTest, ATreeAsDeepAsPathsAllowWalksToTheEndOnTheTaskThreadsStack) {
  const size_t depth = (4000 - m_source.size()) / 2;
  std::string relative;
  for (size_t level = 0; level < depth; ++level) relative += "d/";
  Tree({relative + "f"});

  class WalkThread : public wxThread {
   public:
    explicit WalkThread(DirSortTest& test, RecordingTraverser& walker)
        : wxThread(wxTHREAD_JOINABLE), m_test(test), m_walker(walker) {}
    ExitCode Entry() override {
      m_test.Walk(m_walker);
      return nullptr;
    }

   private:
    DirSortTest& m_test;
    RecordingTraverser& m_walker;
  };

  RecordingHandler window;
  RecordingTraverser walker(m_source);
  WalkThread thread(*this, walker);
  ASSERT_EQ(thread.Create(25000000), wxTHREAD_NO_ERROR);
  ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
  thread.Wait(wxTHREAD_WAIT_BLOCK);
  EXPECT_EQ(walker.files(), std::vector<std::string>({relative + "f"}));
  EXPECT_EQ(walker.lines().size(), depth + 1);
  const Lines messages = MessageLines(window);
  EXPECT_EQ(messages.size(), depth + 1);
  EXPECT_EQ(messages.back(), Found(relative.substr(0, relative.size() - 1)));
}

// A level posts its directory before it looks at the stop flag: a walk begun
// stopped posts the source only, and a subdirectory that OnDir answered with
// 0 (the task was stopped) gets its line too, and nothing after it is walked.
TEST_F(DirSortTest, AStoppedWalkStillPostsTheDirectoryOfEachLevelItBuilds) {
  Tree({"f", "a/x", "b/y"});
  {
    RecordingHandler window;
    RecordingTraverser walker(m_source);
    m_stop = true;
    Walk(walker);
    EXPECT_EQ(walker.lines(), Lines());
    EXPECT_EQ(MessageLines(window), Lines({Found("")}));
  }
  RecordingHandler window;
  RecordingTraverser walker(m_source);
  m_stop = false;
  walker.onDir = [&](const std::string&) {
    m_stop = true;
    return wxDIR_STOP;
  };
  Walk(walker);
  EXPECT_EQ(walker.lines(), Lines({"F f", "D a"}));
  EXPECT_EQ(MessageLines(window), Lines({Found(""), Found("a")}));
}

// After a level without recursion: its files were handed out and emptied, its
// subdirectories are left trimmed and sorted, the resume arrays as given.
TEST_F(DirSortTest, TheDumpAidsPrintTheLevelsArrays) {
  Tree({"f", "c/", "a/", "b/f2"});
  RecordingTraverser walker(m_source);
  wxArrayString paths, states;
  paths.Add(m_source + "/b/f2");
  states.Add("R");
  wxString source = m_source, destination = "/nowhere";
  MyDirSort walk(source, paths, states, walker, m_stop, false, nullptr, nullptr, source,
                 destination);
  testing::internal::CaptureStdout();
  walk.dump();
  walk.dump_m_files();
  walk.dump_m_StartWith();
  walk.dump_m_StartWithState();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dir " + m_source + "/b\nDir " + m_source + "/c\nDump m_files\nDump m_startWith\n0 " +
                m_source + "/b/f2\nDump m_startWithState\n0 R\n");
}

TEST(MyDirSimple, AnOpenErrorIsReportedWithTheSystemsText) {
  wxArrayString files, dirs;
  MyDirSimple lister(files, dirs, nullptr);
  RecordingHandler window;
  errno = ENOENT;
  EXPECT_EQ(lister.OnOpenError("/nowhere/d"), wxDIR_IGNORE);
  EXPECT_EQ(MessageLines(window),
            Lines({"504 Could not open MyDirSimple dir: /nowhere/d No such file or directory"}));
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(dirs.empty());
}
