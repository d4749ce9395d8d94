// The message log's counting without a display: which headers a line
// creates, which lines are shown and counted, the overflow of a task, the
// run's error offsets, the removals, and the log-file line of every line. A
// small tree of our own stands in for the tree control and a real log writer
// writes into the test's directory.
#include <gtest/gtest.h>
#include <wx/textfile.h>

#include <string>
#include <vector>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/MessageCounts.h"
#include "Ostrevin/Windows/MessageView.h"
#include "tests/support/TestDir.h"

namespace {

const char* const kOverflowLine =
    "All further error messages for this task will be logged to the log file.";

struct Line {
  std::string text;
  MESSAGE_TYPE kind;
};

struct Header {
  std::string text;
  std::vector<Line> lines;
  bool expanded = false;
};

// The tree as the counting drives it.
class FakeTree : public MessageView {
 public:
  bool viewShown() const override { return shown; }
  void showView(bool show) override { shown = show; }
  void replaceRoot(const wxString& text) override {
    root = text.ToStdString();
    ++rootsAdded;
    headers.clear();
  }
  void appendHeader(const wxString& text) override {
    headers.push_back({text.ToStdString(), {}, true});
  }
  void appendLine(int task, const wxString& text, MESSAGE_TYPE kind) override {
    headers.at(task).lines.push_back({text.ToStdString(), kind});
  }
  void expandHeader(int task) override { headers.at(task).expanded = true; }
  void deleteLines(int task) override { headers.at(task).lines.clear(); }
  void deleteHeader(int task) override { headers.erase(headers.begin() + task); }
  void setHeaderText(int task, const wxString& text) override {
    headers.at(task).text = text.ToStdString();
  }

  int linesUnderHeaders() const {
    int n = 0;
    for (const Header& header : headers) n += static_cast<int>(header.lines.size());
    return n;
  }
  std::vector<std::string> headerTexts() const {
    std::vector<std::string> texts;
    for (const Header& header : headers) texts.push_back(header.text);
    return texts;
  }
  const Line& lastLine(int task) const { return headers.at(task).lines.back(); }

  bool shown = true;
  std::string root;
  int rootsAdded = 0;
  std::vector<Header> headers;
};

// Counts over a fake tree, with the stamp "STAMP" and a log file in the
// test's directory.
class MessageCountsTest : public testing::Test {
 protected:
  MessageCountsTest() : counts(tree, [] { return wxString("STAMP"); }), log("Ostrevin") {
    log.setReleaseFile(dir.file("no-release"));
    EXPECT_TRUE(log.setFileName(dir.file("run.log")));
    headerSize = TestDir::ReadFile(dir.file("run.log")).size();
    counts.addFileLogger(&log);
  }

  // The log's lines after its header, without their line ends.
  std::vector<std::string> logLines() {
    log.addMessage("", false);
    const std::string all = TestDir::ReadFile(dir.file("run.log")).substr(headerSize);
    // Each line ends in the system's line end: LF, or CR LF on Windows.
    const std::string eol = wxString(wxTextFile::GetEOL()).ToStdString();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = all.find(eol, start)) != std::string::npos; start = end + eol.size()) {
      lines.push_back(all.substr(start, end - start));
    }
    EXPECT_EQ(start, all.size()) << "a text without its line end";
    return lines;
  }

  void addLines(int task, int n, MESSAGE_TYPE kind) {
    for (int k = 0; k < n; ++k) counts.addItemLine(task, "line", kind);
  }

  void expectCountsMatchTree() {
    EXPECT_EQ(counts.getNoOfMessages(), tree.linesUnderHeaders());
    EXPECT_EQ(counts.getNoOfTaskHeaders(), static_cast<int>(tree.headers.size()));
  }

  TestDir dir;
  FakeTree tree;
  MessageCounts counts;
  StoreMessages log;
  size_t headerSize = 0;
};

TEST_F(MessageCountsTest, TheFirstLineForTaskIndexTwoCreatesTheRootAndThreeHeaders) {
  EXPECT_FALSE(counts.isRootAdded());
  counts.addItemLineInfo(2, "Task Started");
  EXPECT_TRUE(counts.isRootAdded());
  EXPECT_EQ(tree.root, "Task Messages");
  EXPECT_EQ(tree.headerTexts(), (std::vector<std::string>{"Task #1", "Task #2", "Task #3"}));
  EXPECT_TRUE(tree.headers[0].lines.empty());
  EXPECT_TRUE(tree.headers[1].lines.empty());
  ASSERT_EQ(tree.headers[2].lines.size(), 1u);
  EXPECT_EQ(tree.headers[2].lines[0].text, "STAMP Task Started");
  EXPECT_TRUE(tree.headers[2].expanded);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"STAMP task 3 Task Started"}));
  // A later line for an existing task adds no header and no root.
  counts.addItemLineInfo(0, "first task");
  EXPECT_EQ(tree.rootsAdded, 1);
  EXPECT_EQ(tree.headers.size(), 3u);
  expectCountsMatchTree();
}

// Each kind: its tree text, its log line, and the count it feeds.
TEST_F(MessageCountsTest, EveryKindIsShownLoggedAndCountedByItsKind) {
  struct Case {
    MESSAGE_TYPE kind;
    const char* text;
    int lines, errors;
  } cases[] = {
      {MESSAGE_INFO, "info", 1, 0},       {MESSAGE_ERROR, "error", 0, 1},
      {MESSAGE_START, "start", 1, 0},     {MESSAGE_ABORT, "abort", 1, 0},
      {MESSAGE_WARNING, "warning", 1, 0},
  };
  std::vector<std::string> expectedLog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int lines = counts.getNoOfTaskHeaders() > 0 ? counts.taskLineCount(0) : 0;
    const int errors = counts.errorCount();
    counts.addItemLine(0, c.text, c.kind);
    EXPECT_EQ(tree.lastLine(0).text, std::string("STAMP ") + c.text);
    EXPECT_EQ(tree.lastLine(0).kind, c.kind);
    EXPECT_EQ(counts.taskLineCount(0), lines + c.lines);
    EXPECT_EQ(counts.errorCount(), errors + c.errors);
    expectedLog.push_back(std::string("STAMP task 1 ") + c.text);
  }
  EXPECT_EQ(counts.getNoOfMessages(), 5);
  EXPECT_EQ(counts.errorCountForTask(0), 1);
  EXPECT_EQ(logLines(), expectedLog);
  expectCountsMatchTree();
}

// 300 information lines and then an error: the error is shown and counted,
// then the overflow line; the task's later errors and warnings reach the log
// file only, and its errors are still counted; its other lines are still
// shown. Other tasks are untouched.
TEST_F(MessageCountsTest, AnErrorBeyondThreeHundredLinesOverflowsTheTask) {
  addLines(0, 300, MESSAGE_INFO);
  EXPECT_FALSE(counts.taskOverflowed(0));
  counts.addItemLineError(0, "Could not open file");
  EXPECT_TRUE(counts.taskOverflowed(0));
  ASSERT_EQ(tree.headers[0].lines.size(), 302u);
  EXPECT_EQ(tree.headers[0].lines[300].text, "STAMP Could not open file");
  EXPECT_EQ(tree.headers[0].lines[301].text, std::string("STAMP ") + kOverflowLine);
  EXPECT_EQ(tree.headers[0].lines[301].kind, MESSAGE_INFO);
  EXPECT_EQ(counts.errorCount(), 1);
  EXPECT_EQ(counts.getTaskErrors(0), 1);
  EXPECT_EQ(counts.getNoOfMessages(), 302);

  counts.addItemLineError(0, "later error");
  counts.addItemLineWarning(0, "later warning");
  EXPECT_EQ(tree.headers[0].lines.size(), 302u);
  EXPECT_EQ(counts.errorCount(), 2);
  EXPECT_EQ(counts.getTaskErrors(0), 2);
  EXPECT_EQ(counts.getNoOfMessages(), 302);

  counts.addItemLineInfo(0, "info");
  counts.addItemLineStart(0, "start");
  counts.addItemLineAbort(0, "abort");
  EXPECT_EQ(tree.headers[0].lines.size(), 305u);
  EXPECT_EQ(tree.lastLine(0).text, "STAMP abort");
  counts.addItemLineError(1, "second task");
  EXPECT_EQ(counts.errorCount(), 3);
  EXPECT_FALSE(counts.taskOverflowed(1));

  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 308u);
  EXPECT_EQ(lines[300], "STAMP task 1 Could not open file");
  EXPECT_EQ(lines[301], std::string("STAMP task 1 ") + kOverflowLine);
  EXPECT_EQ(lines[302], "STAMP task 1 later error");
  EXPECT_EQ(lines[303], "STAMP task 1 later warning");
  EXPECT_EQ(lines[307], "STAMP task 2 second task");
  expectCountsMatchTree();
}

// The limit counts every line of the task, errors included: after three start
// lines the 298th error is the last one shown, but every error is counted, so
// error thresholds of 299 and 300 are reached. Warnings overflow a task as
// errors do.
TEST_F(MessageCountsTest, TheLimitCountsEveryLineOfTheTask) {
  struct Case {
    const char* what;
    MESSAGE_TYPE first;
    int firstLines;
    MESSAGE_TYPE then;
    int thenLines, shown, errors;
  } cases[] = {
      {"start lines then errors", MESSAGE_START, 3, MESSAGE_ERROR, 400, 302, 400},
      {"warnings alone", MESSAGE_WARNING, 301, MESSAGE_ERROR, 5, 302, 5},
      {"errors alone", MESSAGE_ERROR, 301, MESSAGE_WARNING, 5, 302, 301},
  };
  int task = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addLines(task, c.firstLines, c.first);
    addLines(task, c.thenLines, c.then);
    EXPECT_TRUE(counts.taskOverflowed(task));
    EXPECT_EQ(static_cast<int>(tree.headers[task].lines.size()), c.shown);
    EXPECT_EQ(tree.lastLine(task).text, std::string("STAMP ") + kOverflowLine);
    EXPECT_EQ(counts.getTaskErrors(task), c.errors);
    ++task;
  }
  expectCountsMatchTree();
}

// A run's start clears the overflow: the new run's first error is shown
// again, followed by the overflow line, and its errors count from 0.
TEST_F(MessageCountsTest, ARunsStartClearsTheOverflow) {
  addLines(0, 301, MESSAGE_ERROR);
  ASSERT_TRUE(counts.taskOverflowed(0));
  counts.setErrorCountOffsetForRun();
  EXPECT_FALSE(counts.taskOverflowed(0));
  EXPECT_EQ(counts.getTaskErrors(0), 0);
  counts.addItemLineError(0, "the next run's error");
  counts.addItemLineError(0, "its second");
  ASSERT_EQ(tree.headers[0].lines.size(), 304u);
  EXPECT_EQ(tree.headers[0].lines[302].text, "STAMP the next run's error");
  EXPECT_EQ(tree.lastLine(0).text, std::string("STAMP ") + kOverflowLine);
  EXPECT_EQ(counts.getTaskErrors(0), 2);
  EXPECT_EQ(counts.errorCount(), 303);
  expectCountsMatchTree();
}

TEST_F(MessageCountsTest, InformationLinesAloneNeverOverflow) {
  for (MESSAGE_TYPE kind : {MESSAGE_INFO, MESSAGE_START, MESSAGE_ABORT}) addLines(0, 400, kind);
  EXPECT_FALSE(counts.taskOverflowed(0));
  EXPECT_EQ(counts.getNoOfMessages(), 1200);
  counts.addItemLineError(0, "then an error");
  EXPECT_TRUE(counts.taskOverflowed(0));
  EXPECT_EQ(counts.errorCount(), 1);
  EXPECT_EQ(counts.getNoOfMessages(), 1202);
  expectCountsMatchTree();
}

// A header is expanded when it gets its first line; one the user closed
// afterwards stays closed.
TEST_F(MessageCountsTest, AHeaderOpensWithItsFirstLineOnly) {
  counts.addItemLineInfo(0, "first");
  EXPECT_TRUE(tree.headers[0].expanded);
  tree.headers[0].expanded = false;
  counts.addItemLineInfo(0, "second");
  EXPECT_FALSE(tree.headers[0].expanded);
  counts.removeAllMessagesForTask(0);
  counts.addItemLineInfo(0, "after clearing");
  EXPECT_TRUE(tree.headers[0].expanded);
}

TEST_F(MessageCountsTest, RemovingATaskRenumbersTheLaterHeaders) {
  addLines(0, 2, MESSAGE_INFO);
  addLines(0, 1, MESSAGE_ERROR);
  addLines(1, 4, MESSAGE_INFO);
  addLines(1, 3, MESSAGE_ERROR);
  addLines(2, 5, MESSAGE_WARNING);
  addLines(2, 2, MESSAGE_ERROR);
  tree.headers[2].lines.front().text = "third task";
  counts.removeTask(1);
  EXPECT_EQ(tree.headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  EXPECT_EQ(tree.headers[1].lines.front().text, "third task");
  EXPECT_EQ(counts.getNoOfMessages(), 3 + 7);
  EXPECT_EQ(counts.errorCount(), 1 + 2);
  EXPECT_EQ(counts.getTaskErrors(1), 2);
  EXPECT_EQ(counts.taskLineCount(1), 5);
  expectCountsMatchTree();
  // Later lines of the former third task go under its new number.
  counts.addItemLineInfo(1, "moved");
  EXPECT_EQ(tree.lastLine(1).text, "STAMP moved");
  EXPECT_EQ(logLines().back(), "STAMP task 2 moved");
}

TEST_F(MessageCountsTest, AnIndexWithoutAHeaderChangesNothing) {
  addLines(0, 2, MESSAGE_ERROR);
  addLines(1, 3, MESSAGE_INFO);
  const std::vector<Header> before = tree.headers;
  for (int task : {2, 5, -1}) {
    SCOPED_TRACE(task);
    counts.removeTask(task);
    counts.removeAllMessagesForTask(task);
    EXPECT_EQ(tree.headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
    EXPECT_EQ(tree.linesUnderHeaders(), 5);
    EXPECT_EQ(counts.getNoOfMessages(), 5);
    EXPECT_EQ(counts.errorCount(), 2);
  }
  // A line for no task reaches the log file only.
  counts.addItemLineError(-1, "nowhere");
  EXPECT_EQ(tree.linesUnderHeaders(), 5);
  EXPECT_EQ(counts.errorCount(), 2);
  EXPECT_EQ(logLines().back(), "STAMP task 0 nowhere");
}

TEST_F(MessageCountsTest, TheRunsErrorsCountFromTheOffsetOfItsStart) {
  addLines(0, 3, MESSAGE_ERROR);
  addLines(1, 1, MESSAGE_ERROR);
  counts.setErrorCountOffsetForRun();
  EXPECT_EQ(counts.getTaskErrors(0), 0);
  EXPECT_EQ(counts.errorCountForTask(1), 0);
  addLines(0, 2, MESSAGE_ERROR);
  EXPECT_EQ(counts.getTaskErrors(0), 2);
  EXPECT_EQ(counts.errorCountForTask(0), 2);
  EXPECT_EQ(counts.getTaskErrors(1), 0);
  EXPECT_EQ(counts.errorCount(), 6);
}

// Clearing every task during a run zeroes the counts and the offsets and hides
// the tree until the next line; the root and the headers stay.
TEST_F(MessageCountsTest, ClearingAllMessagesResetsCountsAndOffsetsAndHidesTheTree) {
  addLines(0, 301, MESSAGE_WARNING);
  addLines(1, 4, MESSAGE_ERROR);
  counts.setErrorCountOffsetForRun();
  addLines(1, 1, MESSAGE_ERROR);
  counts.removeAllMessagesForAllTasks();
  EXPECT_FALSE(tree.shown);
  EXPECT_EQ(tree.linesUnderHeaders(), 0);
  EXPECT_EQ(tree.headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  EXPECT_EQ(counts.getNoOfMessages(), 0);
  EXPECT_EQ(counts.errorCount(), 0);
  EXPECT_EQ(counts.getTaskErrors(1), 0);
  EXPECT_FALSE(counts.taskOverflowed(0));

  addLines(1, 2, MESSAGE_ERROR);
  EXPECT_TRUE(tree.shown);
  EXPECT_EQ(counts.getTaskErrors(1), 2);
  EXPECT_EQ(tree.rootsAdded, 1);
  // The flag went with the lines: errors of the first task show again.
  counts.addItemLineError(0, "shown again");
  EXPECT_EQ(tree.lastLine(0).text, "STAMP shown again");
  expectCountsMatchTree();
}

// Without a log writer, or with its file closed, the lines are still shown.
TEST(MessageCounts, LinesShowWithoutALogFile) {
  FakeTree tree;
  MessageCounts counts(tree);
  counts.addItemLineInfo(0, "no log");
  ASSERT_EQ(tree.headers.size(), 1u);
  const std::string text = tree.lastLine(0).text;
  EXPECT_EQ(text.substr(text.size() - 7), " no log");
  EXPECT_GT(text.size(), 7u) << "the line has no time stamp";
  StoreMessages closed("Ostrevin");
  counts.addFileLogger(&closed);
  counts.addItemLineWarning(0, "closed log");
  EXPECT_EQ(counts.getNoOfMessages(), 2);
}

// Replacing the root takes the headers with it, and their counts.
TEST_F(MessageCountsTest, ANewRootStartsWithoutHeaders) {
  addLines(1, 3, MESSAGE_ERROR);
  counts.addRootLine("Task Messages");
  EXPECT_EQ(tree.rootsAdded, 2);
  EXPECT_EQ(counts.getNoOfTaskHeaders(), 0);
  EXPECT_EQ(counts.errorCount(), 0);
  counts.addItemLineInfo(0, "again");
  EXPECT_EQ(tree.rootsAdded, 2);
  expectCountsMatchTree();
}

}  // namespace
