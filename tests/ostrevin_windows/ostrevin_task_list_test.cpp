// The task file loaded into the main window, built in the test process under
// the private display: the current task's status in its row and on Resume,
// the rows of the task list, the log file's header, the kept time range, the
// appliance address of the destination (as each system looks it up), and
// bytes that are not UTF-8 kept through a load and a save.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/TimeRange.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/ostrevin_windows/support/TaskFileFrame.h"
#include "tests/support/TestDir.h"

namespace {

const std::string& Home() { return ostrevin_test::processDir(); }

std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

using Frame = ostrevin_window_test::TaskFileFrame;

std::string Cell(TaskListCtl* list, int row, int column) {
  return B(list->GetItemText(row, column));
}

std::string LogOf(Frame& frame) { return TestDir::ReadFile(B(frame->logWriter().getFileName())); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// The current task's stored state in its row, and what it loads as.
TEST(TaskLoad, TheStatusRulesOfTheCurrentTask) {
  const struct {
    const char* what;
    std::string text;
    int currentTask;
    int row;
    const char* rowShows;
    const char* runStatus;
    bool resume;
  } cases[] = {
      {"stored Running",
       "[Task_01/Options]\nsrcDirectory=/s\npriority=High\n"
       "[Task_01/State]\nprogramState=Running\n",
       0, 0, "Running", "Aborted", true},
      {"stored Aborted",
       "[Task_01/Options]\nsrcDirectory=/s\npriority=High\n"
       "[Task_01/State]\nprogramState=Aborted\n",
       0, 0, "Aborted", "Aborted", true},
      {"never run", "[Task_01/Options]\nsrcDirectory=/s\npriority=Low\n", 0, 0, "Ready to run",
       "Ready to run", false},
      {"On Hold wins over the stored state",
       "[Task_01/Options]\nsrcDirectory=/s\npriority=On Hold\n[Task_01/State]\n"
       "programState=Running\n[Task_02/Options]\nsrcDirectory=/t\npriority=Medium\n",
       1, 0, "On Hold", "Ready to run", false},
      {"no current task leaves row 0 alone",
       "[Task_01/Options]\nsrcDirectory=/s\npriority=high\n[Task_01/State]\n"
       "programState=Finished\n",
       -1, 0, "Finished", "On Hold", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frame frame(c.text);
    EXPECT_EQ(frame->currentTask(), c.currentTask);
    EXPECT_EQ(Cell(frame->taskList, c.row, 1), c.rowShows);
    EXPECT_EQ(B(frame->runStatus()), c.runStatus);
    EXPECT_EQ(frame->resumeButton->IsEnabled(), c.resume);
  }
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// An empty task file: every default, "On Hold", the snapshot names to skip.
TEST(TaskLoad, AnEmptyTaskFileLoadsTheDefaults) {
  Frame frame("");
  EXPECT_EQ(frame->currentTask(), -1);
  EXPECT_EQ(frame->noOfTasks(), 0);
  EXPECT_EQ(B(frame->runStatus()), "On Hold");
  EXPECT_EQ(frame->settings().DirsToIgnore.size(), 2u);
  EXPECT_EQ(B(frame->settings().DirsToIgnore[0]), ".snapshot");
  EXPECT_EQ(B(frame->settings().DirsToIgnore[1]), "~snapshot");
  EXPECT_TRUE(g_lockFile.load());
  EXPECT_EQ(B(frame->currentTaskText->GetValue()), "1");
  EXPECT_EQ(B(frame->totalWrittenText->GetValue()), "0 B");
  EXPECT_EQ(B(frame->fileCountText->GetValue()), "0");
}

TEST(TaskList, RowsFromTheTaskFile) {
  std::string probed;
  for (int n = 1; n <= 5; ++n) {
    probed += "[Task_0" + std::to_string(n) + "/Options]\nsrcDirectory=/src" + std::to_string(n) +
              "\ndstDirectory=/dst" + std::to_string(n) + "\n" + (n == 2 ? "inPlace=1\n" : "");
  }
  probed += "[Task_06/Options]\ndstDirectory=/dst6\n";
  {
    Frame frame(probed);
    EXPECT_EQ(frame->taskList->GetItemCount(), 5);
    EXPECT_EQ(frame->noOfTasks(), 5);
    EXPECT_EQ(frame->taskList->rowCount(), 5);
    EXPECT_EQ(Cell(frame->taskList, 0, 0), "1");
    EXPECT_EQ(Cell(frame->taskList, 0, 3), "/dst1") << "a task without inPlace is a copy";
    EXPECT_EQ(Cell(frame->taskList, 1, 3), "-");
    EXPECT_EQ(Cell(frame->taskList, 4, 2), "/src5");
    EXPECT_EQ(Cell(frame->taskList, 4, 1), "Ready to run");
  }
  std::string counted = "[Options]\nnoOfTasks=5\n";
  for (int n : {1, 2, 4, 5}) {
    counted += "[Task_0" + std::to_string(n) + "/Options]\nsrcDirectory=/src\n";
  }
  Frame frame(counted);
  EXPECT_EQ(frame->taskList->GetItemCount(), 2);
  EXPECT_EQ(frame->noOfTasks(), 5);

  wxCommandEvent all(wxEVT_BUTTON, ID_SELECT_ALL);
  frame->GetEventHandler()->ProcessEvent(all);
  EXPECT_EQ(frame->taskList->GetSelectedItemCount(), 2);
  wxCommandEvent none(wxEVT_BUTTON, ID_DESELECT_ALL);
  frame->GetEventHandler()->ProcessEvent(none);
  EXPECT_EQ(frame->taskList->GetSelectedItemCount(), 0);
}

// The program lines once per run; a task's lines when it differs from the
// one logged last, to the log file only, with the system's line ends. The
// thread count without a stored one is the top of the system's range.
TEST(TaskLoad, TheLogHeaderNamesTheProgramOnceAndEachTaskWhenItChanges) {
  using ostrevin_test::withLineEnds;
  // The log file is named by the process, so every window of this program
  // appends to the same one: a session of its own gives this case a log that
  // no other case wrote, and the case removes it when it is done.
  std::string logFile;
  {
    Frame frame(
        "[Options]\nnoOfTasks=2\npolicy=ext=dat\n"
        "[Task_01/Options]\nsrcDirectory=/s1\ndstDirectory=/d1\npriority=High\n"
        "[Task_02/Options]\nsrcDirectory=/s2\ndstDirectory=/d2\npriority=Low\n",
        "_LogHeader");
    logFile = B(frame->logWriter().getFileName());
    frame->loadNextTask();
    std::string log = LogOf(frame);
    EXPECT_EQ(Count(log, withLineEnds("Action On ThresholdErrors:Next Task\n"
                                      "Threshold errors : 10\n"
                                      "Number of Threads: " +
                                      std::to_string(ostrevin_test::threadRangeTop()) +
                                      "\nNumber of Tasks: 2\nPolicy:ext=dat\n")),
              1u)
        << log;
    EXPECT_EQ(
        Count(log, withLineEnds("Task #: 1\nDestination Directory:/d1\nSource Directory:/s1\n")),
        1u);
    EXPECT_EQ(Count(log, "Task #: 2"), 0u);

    frame->taskFile().Write("/Task_01/State/programState", "Finished");
    frame->loadNextTask();
    log = LogOf(frame);
    EXPECT_EQ(frame->currentTask(), 1);
    EXPECT_EQ(Count(log, withLineEnds("Task #: 2\nDestination Directory:/d2\nSource Directory:/s2\n"
                                      "InPlace:0\nPriority:Low\n")),
              1u)
        << log;
    EXPECT_EQ(Count(log, "Action On ThresholdErrors:"), 1u);
    // No line end of another system.
    EXPECT_EQ(Count(log, "\n"), Count(log, withLineEnds("\n")));
    EXPECT_EQ(frame->messageTree->GetCount(), 0u) << "the header reached the message log";
  }
  ::unlink(logFile.c_str());
}

// A valid range is kept across loads even when its text changed; an empty
// text removes it.
TEST(TaskLoad, AValidTimeRangeIsKeptUntilItsTextIsEmpty) {
  Frame frame("[Options]\ntimeranges=Mon 08:00-Fri 18:00\n");
  const TimeRange* first = frame->timeRange();
  ASSERT_NE(first, nullptr);
  frame->taskFile().Write("/Options/timeranges", "Sat 01:00-Sun 02:00");
  frame->loadNextTask();
  EXPECT_EQ(frame->timeRange(), first);
  frame->taskFile().Write("/Options/timeranges", "");
  frame->loadNextTask();
  EXPECT_EQ(frame->timeRange(), nullptr);

  Frame invalid("[Options]\ntimeranges=not a range\n");
  EXPECT_EQ(invalid->timeRange(), nullptr);
}

// The address of the appliance behind the destination. Linux: the NFS server
// of the longest mount point that begins the path, from the mount table.
// Windows: no mount table is read; the server of a UNC destination, resolved
// by the system ("localhost" only), and none for a path on a local drive.
TEST(TaskLoad, TheApplianceAddressOfTheDestinationsMount) {
  static int tablesRead = 0;
  MainFrame::replaceMountQuery([] {
    ++tablesRead;
    return wxString(
        "10.1.1.1:/export on /mnt/src type nfs (rw,addr=10.1.1.1)\n"
        "10.2.2.2:/export on /mnt/dst type nfs (rw,addr=10.2.2.2)\n"
        "10.3.3.3:/deep on /mnt/dst/deep type nfs (rw,addr=10.3.3.3)\n");
  });
  Frame frame(
      "[Task_01/Options]\nsrcDirectory=/mnt/src/a\ndstDirectory=/mnt/dst/b\n"
      "priority=High\n");
  const auto addressOf = [&](const std::string& destination) {
    frame->taskFile().Write("/Task_01/Options/dstDirectory", wxString::FromUTF8(destination));
    frame->loadNextTask();
    return B(frame->applianceAddress());
  };
  if (!ostrevin_test::windowsBuild()) {
    EXPECT_EQ(B(frame->applianceAddress()), "10.2.2.2");
    EXPECT_EQ(addressOf("/mnt/dst/deep/c"), "10.3.3.3");
    EXPECT_EQ(addressOf("/local"), "");
    EXPECT_GE(tablesRead, 3);
    return;
  }
  EXPECT_EQ(B(frame->applianceAddress()), "");
  EXPECT_EQ(addressOf("\\\\localhost\\share\\b"), "127.0.0.1");
  EXPECT_EQ(addressOf("\\\\LOCALHOST\\share"), "127.0.0.1");
  EXPECT_EQ(addressOf("\\\\nosuchhost\\share\\b"), "");
  EXPECT_EQ(addressOf("C:\\restore"), "");
  EXPECT_EQ(tablesRead, 0);
}

// A path with a byte that is not UTF-8 keeps its bytes through the load, the
// list and the save.
TEST(TaskLoad, APathThatIsNotUtf8SurvivesALoadAndASave) {
  const std::string src = "/src/n\xff\xfe-\xc3\xa9";
  Frame frame("[Task_01/Options]\nsrcDirectory=" + src + "\ndstDirectory=/d\npriority=High\n");
  EXPECT_EQ(B(frame->settings().srcDirectory), src);
  EXPECT_EQ(Cell(frame->taskList, 0, 2), src);
  ASSERT_TRUE(frame->saveTaskFile());
  EXPECT_NE(TestDir::ReadFile(Home() + "/tasks.ini").find("srcDirectory=" + src + "\n"),
            std::string::npos);
}

// A picture of the list with long paths, a task in place and every status.
TEST(TaskList, AScreenshotOfSeveralTasks) {
  const std::string longPath = "/mnt/appliance/volumes/projects/2026/archive/deep/tree/of/files";
  const char* const states[][2] = {{"High", "Running"}, {"Medium", "Finished"},
                                   {"Low", "Aborted"},  {"On Hold", ""},
                                   {"High", ""},        {"Low", "TASK_NEVER_RUN"}};
  std::string text = "[Options]\nnoOfTasks=6\n";
  for (int n = 0; n < 6; ++n) {
    const std::string group = "[Task_0" + std::to_string(n + 1);
    text += group + "/Options]\nsrcDirectory=" + longPath + std::to_string(n) +
            "\ndstDirectory=/mnt/restore/" + std::to_string(n) + "\npriority=" + states[n][0] +
            "\ninPlace=" + (n == 2 ? "1" : "0") + "\n";
    if (states[n][1][0] != '\0') text += group + "/State]\nprogramState=" + states[n][1] + "\n";
  }
  Frame frame(text);
  ASSERT_EQ(frame->taskList->GetItemCount(), 6);
  EXPECT_EQ(Cell(frame->taskList, 2, 3), "-");
  EXPECT_EQ(Cell(frame->taskList, 3, 1), "On Hold");
  EXPECT_EQ(Cell(frame->taskList, 5, 1), "Ready to run");
  frame->Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); }));
  frame->Update();
  const wxLongLong until = wxGetLocalTimeMillis() + 500;
  ostrevin_test::runUntil([&] { return wxGetLocalTimeMillis() >= until; });
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("task-list").empty());
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The row setters: the "Ready to run" replacement in the caller's string, a
// negative row, and a row beyond the list.
TEST(TaskList, TheRowSettersAndTheUserResizedFlag) {
  Frame frame(
      "[Task_01/Options]\nsrcDirectory=/s\npriority=Low\n"
      "[Task_02/Options]\nsrcDirectory=/t\npriority=Low\n");
  TaskListCtl* list = frame->taskList;
  wxString status = "TASK_NEVER_RUN";
  list->setStatus(-1, status);
  EXPECT_EQ(B(status), "Ready to run");
  EXPECT_EQ(Cell(list, 0, 1), "Ready to run");
  status = "Finished";
  list->setStatus(1, status);
  EXPECT_EQ(Cell(list, 1, 1), "Finished");

  testing::internal::CaptureStdout();
  list->setStatusToOnHold(-1);
  list->setStatusToOnHold(2);
  list->setStatusToOnHold(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "taskNo error - too high\n");
  EXPECT_EQ(Cell(list, 1, 1), "On Hold");
  EXPECT_EQ(Cell(list, 0, 1), "Ready to run");

  EXPECT_FALSE(list->userResized());
  wxListEvent drag(wxEVT_LIST_COL_END_DRAG, TaskListCtl::kId);
  drag.SetEventObject(list);
  list->GetEventHandler()->ProcessEvent(drag);
  EXPECT_TRUE(list->userResized());

  list->setDisableEdit();
  EXPECT_FALSE(list->editAllowed());
  list->setAllowEdit();
  EXPECT_TRUE(list->editAllowed());
  list->deleteAllTasks();
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(wxClassInfo::FindClass("TaskListCtl")->IsKindOf(wxCLASSINFO(wxListCtrl)));
}
