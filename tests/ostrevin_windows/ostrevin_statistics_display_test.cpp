// The main window's statistics fields and message-log lines under the
// private display: the texts of the fields, the 250 ms interval of unforced
// refreshes on an injected clock (a clock set back included), the start and
// statistics lines, the "Message Log" page's title after every change, and a
// screenshot of the page with lines of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include "Ostrevin/Windows/LocalTime.h"
#include "Ostrevin/Windows/MessageLogLines.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/StatisticsDisplay.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"

namespace {

// A frame with the five fields the display writes, and a clock the test sets.
class StatisticsDisplayTest : public testing::Test {
 protected:
  StatisticsDisplayTest()
      : frame(nullptr, wxID_ANY, "Statistics", wxPoint(0, 0), wxSize(400, 300)),
        display([this] { return clockMs; }) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    for (wxTextCtrl*& field : fields) {
      field =
          new wxTextCtrl(&frame, wxID_ANY, "", wxDefaultPosition, wxSize(250, -1), wxTE_READONLY);
      sizer->Add(field);
    }
    frame.SetSizer(sizer);
    display.attachFields(fields[kEnd], fields[kElapsed], fields[kTask], fields[kWritten],
                         fields[kFiles]);
  }
  ~StatisticsDisplayTest() override { frame.Destroy(); }

  std::string text(int field) const { return fields[field]->GetValue().ToStdString(); }
  void show(bool force, int64_t runWatchMs = 0) {
    display.ShowStatistics(force, counters, currentTask, runWatchMs);
  }

  enum { kEnd, kElapsed, kTask, kWritten, kFiles, kFields };
  wxFrame frame;
  wxTextCtrl* fields[kFields] = {};
  int64_t clockMs = 1'790'000'000'000;
  StatisticsDisplay display;
  StatisticsCounters counters;
  int currentTask = 0;
};

TEST_F(StatisticsDisplayTest, FieldsShowTheRunsFigures) {
  counters.globalNoOfFiles = 1234;
  counters.globalBytesCompressedProgress = 1023;
  counters.globalBytesCompressed = 99;  // the finished count is not shown
  counters.totalNoOfFiles = 7;          // nor the task's
  currentTask = 4;
  EXPECT_EQ(display.getLastStatisticsTime(), 0);
  show(false, 61'000);
  EXPECT_EQ(text(kEnd), LocalTime::text(clockMs / 1000).ToStdString());
  EXPECT_EQ(text(kFiles), "1234");
  EXPECT_EQ(text(kTask), "5");
  EXPECT_EQ(text(kWritten), "1023 B");
  EXPECT_EQ(text(kElapsed), "00:01:01");
  EXPECT_EQ(display.getLastStatisticsTime(), clockMs);
  counters.globalBytesCompressedProgress = 1'572'864;
  show(true);
  EXPECT_EQ(text(kWritten), "2 MB");
}

// The stopwatch and the earlier runs' offset, to the nearest second, with as
// many hour digits as needed.
TEST_F(StatisticsDisplayTest, ElapsedTimeIsRoundedToTheSecond) {
  struct Case {
    int64_t runWatchMs, offsetMs;
    const char* shown;
  } cases[] = {
      {0, 0, "00:00:00"},
      {499, 0, "00:00:00"},
      {0, 500, "00:00:01"},
      {3'000'000, 599'499, "00:59:59"},
      {3'599'500, 0, "01:00:00"},
      {0, 3'599'500, "01:00:00"},
      {360'000'000, 0, "100:00:00"},
      {3'600'000LL * 12345 + 61'000, 0, "12345:01:01"},
      {0, -5000, "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    counters.globalElapsedTimeOffset = c.offsetMs;
    show(true, c.runWatchMs);
    EXPECT_EQ(text(kElapsed), c.shown);
    EXPECT_EQ(StatisticsDisplay::elapsedTimeText(c.runWatchMs + c.offsetMs), c.shown);
  }
}

// At most one unforced refresh per 250 ms; a forced one always happens and
// starts the interval again; a clock set back skips unforced refreshes until
// it is 250 ms past the last refresh again.
TEST_F(StatisticsDisplayTest, UnforcedRefreshesKeepTheirInterval) {
  const int64_t start = clockMs;
  show(false);
  EXPECT_EQ(text(kFiles), "0");
  struct Step {
    int64_t at;
    bool force;
    uint64_t files;
    const char* shown;
  } steps[] = {
      {start + 100, false, 1, "0"},      // too soon
      {start + 100, true, 2, "2"},       // forced: shown, interval restarts
      {start + 349, false, 3, "2"},      // 249 ms after the forced one
      {start + 350, false, 4, "4"},      // 250 ms after it
      {start - 10'000, false, 5, "4"},   // the clock set back
      {start + 349, false, 6, "4"},      // still before the last refresh
      {start + 599, false, 7, "4"},      // past it, but less than 250 ms
      {start + 600, false, 8, "8"},      // 250 ms past it
      {start - 60'000, true, 9, "9"},    // forced, also set back
      {start - 59'800, false, 10, "9"},  // measured from the forced one
      {start - 59'750, false, 11, "11"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.files);
    clockMs = step.at;
    counters.globalNoOfFiles = step.files;
    show(step.force);
    EXPECT_EQ(text(kFiles), step.shown);
  }
}

TEST_F(StatisticsDisplayTest, TheSystemClockIsTheDefault) {
  StatisticsDisplay real;
  const int64_t before = wxGetUTCTimeMillis().GetValue();
  const int64_t now = real.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wxGetUTCTimeMillis().GetValue());
  // Without fields the refresh writes nothing, and still counts as one.
  real.ShowStatistics(true, counters, 0, 0);
  EXPECT_GE(real.getLastStatisticsTime(), now);
  EXPECT_EQ(text(kFiles), "");
}

// The main window's notebook with its three pages, the message tree filling
// the third, as the main window lays them out.
class MessageLogLinesTest : public testing::Test {
 protected:
  MessageLogLinesTest() : frame(nullptr, wxID_ANY, "Ostrevin", wxPoint(0, 0), wxSize(850, 600)) {
    notebook =
        new wxNotebook(&frame, 10005, wxDefaultPosition, wxDefaultSize, wxBK_TOP, "notebook");
    notebook->AddPage(new wxPanel(notebook, 10045), "Task List");
    notebook->AddPage(new wxPanel(notebook, 10007), "Run and Statistics");
    auto* messagePanel = new wxPanel(notebook, 10012);
    tree = new MyMessages(messagePanel);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tree, 1, wxEXPAND);
    messagePanel->SetSizer(sizer);
    notebook->AddPage(messagePanel, "Message Log (0)");
    lines.attach(tree, notebook);
    frame.Show();
    EXPECT_TRUE(ostrevin_test::runUntil([&] { return notebook->IsShownOnScreen(); }));
  }
  ~MessageLogLinesTest() override { frame.Destroy(); }

  std::string title() const { return notebook->GetPageText(2).ToStdString(); }
  std::vector<std::string> linesOf(int task) const {
    std::vector<std::string> texts;
    const wxTreeItemId header = tree->taskHeader(task);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId line = tree->GetFirstChild(header, cookie); line.IsOk();
         line = tree->GetNextChild(header, cookie)) {
      texts.push_back(tree->GetItemText(line).ToStdString().substr(sizeof "STAMP"));
    }
    return texts;
  }

  wxFrame frame;
  wxNotebook* notebook = nullptr;
  MyMessages* tree = nullptr;
  MessageLogLines lines;
};

TEST_F(MessageLogLinesTest, StartLinesNameTheDestinationOrTheInPlaceCopy) {
  tree->messageCounts().setStampSource([] { return wxString("STAMP"); });
  lines.addItemLineStart(0, "Task Started", "/data/src", "/data/dst", false);
  lines.addItemLineStart(1, "Task Resumed", "/data/in place", "/ignored", true);
  EXPECT_EQ(linesOf(0), (std::vector<std::string>{"Task Started", "source directory: /data/src",
                                                  "destination directory: /data/dst"}));
  EXPECT_EQ(linesOf(1), (std::vector<std::string>{
                            "Task Resumed", "source directory: /data/in place", "In place copy"}));
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = tree->GetFirstChild(tree->taskHeader(1), cookie);
  EXPECT_EQ(tree->GetItemTextColour(first), wxColour(0, 117, 0));
  EXPECT_EQ(title(), "Message Log (6)");
}

TEST_F(MessageLogLinesTest, ThePageTitleFollowsEveryLineAndEveryRemovedTask) {
  tree->messageCounts().setStampSource([] { return wxString("STAMP"); });
  EXPECT_EQ(title(), "Message Log (0)");
  lines.addItemLineInfo(0, "info");
  EXPECT_EQ(title(), "Message Log (1)");
  lines.addItemLineWarning(0, "warning");
  EXPECT_EQ(title(), "Message Log (2)");
  lines.addItemLineAbort(1, "abort");
  EXPECT_EQ(title(), "Message Log (3)");
  lines.addItemLineError(1, "error");
  EXPECT_EQ(title(), "Message Log (4)");
  StatisticsCounters counters;
  counters.totalNoOfFiles = 12;
  counters.totalBytesCompressed = 1'572'864;
  counters.totalBytesRead = 5;  // not shown
  lines.addStatsToItemLineInfo(1, counters);
  EXPECT_EQ(title(), "Message Log (6)");
  EXPECT_EQ(linesOf(1), (std::vector<std::string>{"abort", "error", "Total number of files: 12",
                                                  "Total bytes read: 2 MB"}));
  EXPECT_EQ(tree->errorCount(), 1);
  tree->removeTask(0);
  lines.setMessageLogHeader();
  EXPECT_EQ(title(), "Message Log (4)");
  tree->removeAllMessagesForAllTasks();
  lines.setMessageLogHeader();
  EXPECT_EQ(title(), "Message Log (0)");
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Lines of all five kinds under two task headers, with real time stamps, on
// the "Message Log" page, kept as a screenshot for a person to look at.
TEST_F(MessageLogLinesTest, TheMessagePageShowsEveryKind) {
  lines.addItemLineStart(0, "Task Started", "/data/projects", "/restore/projects", false);
  lines.addItemLineInfo(0, "Directory found: /data/projects/2024");
  lines.addItemLineWarning(0, "Could not delete file: /restore/projects/old.tmp");
  StatisticsCounters counters;
  counters.totalNoOfFiles = 1832;
  counters.totalBytesCompressed = 7'340'032'000;
  lines.addStatsToItemLineInfo(0, counters);
  lines.addItemLineStart(1, "Task Started", "/data/mail", "", true);
  lines.addItemLineError(1, "Could not open file /data/mail/inbox.cmp");
  lines.addItemLineAbort(1, "Fatal error encountered. Aborting all tasks.");
  notebook->SetSelection(2);
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return tree->IsShownOnScreen(); }));
  EXPECT_EQ(title(), "Message Log (12)");
  frame.Update();
  for (int k = 0; k < 20; ++k) wxYield();
  const std::string shot = ostrevin_window_test::takeScreenshot("message-log-page");
  EXPECT_NE(shot, "");
}

}  // namespace
