// The main window's handling of worker events, fed records the way the
// workers post them: the error threshold's behaviours, the counters and
// resume entries of finished files, the extended-log lines, the directory
// throttle, the handle dump, alerts, and records of no known type.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/FrameUnderTest.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/support/TestDir.h"

namespace {

const std::string& Home() { return ostrevin_test::processDir(); }
std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

class Frame : public ostrevin_window_test::FrameUnderTest {
 public:
  explicit Frame(const std::string& taskFile) : FrameUnderTest(taskFile) {
    (*this)->messageTree->messageCounts().setStampSource([] { return wxString("T"); });
  }
};

std::string TaskFile(const std::string& options) {
  const std::string path = Home() + "/tasks.ini";
  TestDir::WriteFile(path, "[Options]\n" + options);
  return path;
}

char* Copy(const std::string& text, int32_t* length) {
  return Utils::wxStringToBuffer(FileNameConv::fromBytes(text.data(), text.size()), length);
}

// Posts one record of `type` to the window and handles it at once.
void Send(MainFrame& frame, int type, const std::string& file = "", const std::string& message = "",
          int slot = 0, int messageNo = 0, uint64_t first = 0, uint64_t second = 0, int flag = 0) {
  WorkerEvent* record = WorkerEvent::create(type);
  record->slot = slot;
  record->messageNo = messageNo;
  record->bytesRead = first;
  record->bytesCompressed = second;
  record->flag = flag;
  if (!file.empty()) record->text1 = Copy(file, &record->length1);
  if (!message.empty()) record->text2 = Copy(message, &record->length2);
  wxCommandEvent event(wxEVT_MENU, WORKER_EVENT_ID);
  event.SetClientData(record);
  frame.GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> Lines(MainFrame& frame, int task) {
  return ostrevin_window_test::taskLines(frame, task);
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return int(std::count(lines.begin(), lines.end(), line));
}

const char kStopTask[] = "There were too many error messages. Stopping this task.";
const char kAbortAll[] = "There were too many error messages. Aborting all tasks.";
const char kFatal[] = "Fatal error encountered. Aborting all tasks.";

}  // namespace

// The threshold's behaviours over eleven errors of one task (threshold 10),
// and a fatal error among them; an error before any task goes to task 1.
TEST(WorkerEventErrors, TheThresholdBehaviours) {
  const struct {
    const char* action;
    int fatalAt;                                      // the error that is fatal, 0 for none
    std::vector<std::pair<int, std::string>> aborts;  // after error n, the abort lines so far
    bool stopped;
  } cases[] = {
      {"Next Task", 0, {{9, ""}, {10, kStopTask}, {11, kStopTask}}, true},
      {"Abort", 0, {{9, ""}, {10, kAbortAll}, {11, kAbortAll}}, true},
      {"Continue", 0, {{11, ""}}, false},
      {"Continue", 2, {{1, ""}, {2, kFatal}, {11, kFatal}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " fatal at " + std::to_string(c.fatalAt));
    Frame frame(
        TaskFile(std::string("thresholdErrors=10\nactionOnThresholdErrors=") + c.action + "\n"));
    ASSERT_EQ(frame->currentTask(), -1);
    frame->stopButton->Enable();
    size_t check = 0;
    for (int n = 1; n <= 11; ++n) {
      const bool fatal = n == c.fatalAt || (c.fatalAt != 0 && n == c.fatalAt + 3);
      Send(*frame, fatal ? WORKER_FATAL_ERROR : WORKER_ERROR, "", "error " + std::to_string(n));
      if (check < c.aborts.size() && c.aborts[check].first == n) {
        const std::vector<std::string> lines = Lines(*frame, 0);
        const std::string& abort = c.aborts[check].second;
        EXPECT_EQ(Count(lines, kStopTask) + Count(lines, kAbortAll) + Count(lines, kFatal),
                  abort.empty() ? 0 : 1)
            << "after error " << n;
        if (!abort.empty()) {
          EXPECT_EQ(Count(lines, abort), 1);
        }
        ++check;
      }
    }
    EXPECT_EQ(frame->currentTask(), 0);
    EXPECT_EQ(Count(Lines(*frame, 0), "error 11"), 1);
    EXPECT_EQ(frame->stopRequested(), c.stopped);
    EXPECT_EQ(frame->stopButton->IsEnabled(), !c.stopped);
    EXPECT_EQ(frame->nextTaskRequested(), std::string(c.action) == "Next Task");
    EXPECT_EQ(frame->abortAllRequested(), std::string(c.action) == "Abort" || c.fatalAt != 0);
  }
}

// Errors before the run's offset do not count toward the threshold.
TEST(WorkerEventErrors, ErrorsOfAnEarlierRunDoNotCount) {
  Frame frame(TaskFile("thresholdErrors=3\nactionOnThresholdErrors=Abort\n"));
  Send(*frame, WORKER_ERROR, "", "old 1");
  Send(*frame, WORKER_ERROR, "", "old 2");
  frame->messageTree->setErrorCountOffsetForRun();
  Send(*frame, WORKER_ERROR, "", "new 1");
  Send(*frame, WORKER_ERROR, "", "new 2");
  EXPECT_FALSE(frame->abortAllRequested());
  Send(*frame, WORKER_ERROR, "", "new 3");
  EXPECT_TRUE(frame->abortAllRequested());
  EXPECT_EQ(Count(Lines(*frame, 0), kAbortAll), 1);
}

// A finished file: the seven counters, its resume entry and slot file, and
// the progress records before it only move the progress counters.
TEST(WorkerEventFiles, ProgressAndFinishedFilesCountAndKeepTheResumeEntries) {
  Frame frame(TaskFile("noOfThreads=2\n"));
  for (wxArrayString* slots : {&frame->runState().slotFiles, &frame->runState().slotHistory}) {
    slots->Add(wxString());
    slots->Add(wxString());
  }
  frame->processingList->InsertItem(0, "");
  frame->processingList->InsertItem(1, "");
  Send(*frame, WORKER_FILE_PROGRESS, "/s/a", "", 1, 1, 100, 40);
  EXPECT_EQ(B(frame->processingList->GetItemText(1)), "/s/a");
  EXPECT_EQ(B(frame->runState().slotHistory[1]), "/s/a R");
  Send(*frame, WORKER_FILE_PROGRESS, "/s/other", "", 1, 2, 50, 10);
  EXPECT_EQ(B(frame->processingList->GetItemText(1)), "/s/a");
  EXPECT_EQ(B(frame->runState().slotHistory[1]), "/s/a R");
  const StatisticsCounters& c = frame->counters();
  EXPECT_EQ(c.globalBytesReadProgress, 150u);
  EXPECT_EQ(c.globalBytesCompressedProgress, 50u);
  EXPECT_EQ(c.globalNoOfFiles, 0u);

  Send(*frame, WORKER_STATISTICS_FILE, "/s/a", "", 1, 0, 150, 50);
  EXPECT_EQ(c.totalNoOfFiles, 1u);
  EXPECT_EQ(c.globalNoOfFiles, 1u);
  EXPECT_EQ(c.totalBytesRead, 150u);
  EXPECT_EQ(c.totalBytesCompressed, 50u);
  EXPECT_EQ(c.globalBytesRead, 150u);
  EXPECT_EQ(c.globalBytesCompressed, 50u);
  EXPECT_EQ(c.quotaBytesRead, 150u);
  EXPECT_EQ(B(frame->runState().slotHistory[1]), "/s/a F");
  EXPECT_EQ(B(frame->runState().slotFiles[1]), "/s/a");
  Send(*frame, WORKER_STATISTICS_FILE, "/s/b", "", 0, 0, 1, 1, 1);
  EXPECT_EQ(B(frame->runState().slotHistory[0]), "/s/b R");

  Send(*frame, WORKER_REGISTER_FILE, "", "/s/c", 0);
  EXPECT_EQ(B(frame->processingList->GetItemText(0)), "/s/c");
  EXPECT_EQ(B(frame->runState().slotHistory[0]), "/s/c R");
  Send(*frame, WORKER_THREAD_FINISHED, "", "", 0);
  EXPECT_EQ(B(frame->processingList->GetItemText(0)), "");
}

// Extended-log lines: per file with 0x4|0x2, per directory with 0x4|0x1,
// none without 0x4.
TEST(WorkerEventLog, ExtendedLogLinesFollowTheLogOptions) {
  const struct {
    int word;
    bool fileLine, dirLine;
  } cases[] = {{6, true, false}, {5, false, true}, {3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Frame frame(TaskFile(""));
    frame->taskFile().Write("/State/ExtendedLog", c.word);
    frame->loadNextTask();
    const std::string logName = B(frame->logWriter().getFileName());
    const size_t before = TestDir::ReadFile(logName).size();
    Send(*frame, WORKER_FILE_PROGRESS, "/s/file", "", 0, 1);
    Send(*frame, WORKER_DIR_FOUND, "", "/s/dir");
    frame->logWriter().addMessage("", false);
    const std::string added = TestDir::ReadFile(logName).substr(before);
    const std::string end = ostrevin_test::withLineEnds("\n");
    const std::regex fileLine(R"(\d\d:\d\d:\d\d\.\d\d\d /s/file)" + end);
    const std::regex dirLine(R"(\d\d:\d\d:\d\d\.\d\d\d /s/dir)" + end);
    EXPECT_EQ(std::regex_search(added, fileLine), c.fileLine) << added;
    EXPECT_EQ(std::regex_search(added, dirLine), c.dirLine) << added;
  }
}

// The first directory record of the process is never shown, one 100 ms
// after it neither, one more than 250 ms after the last shown is.
TEST(WorkerEventLog, DirectoriesAreShownAtMostEvery250Ms) {
  Frame frame(TaskFile(""));
  frame->processingList->InsertItem(0, "");
  Send(*frame, WORKER_DIRECTORY, "/d/first");
  EXPECT_EQ(B(frame->processingList->GetItemText(0)), "");
  wxMilliSleep(100);
  Send(*frame, WORKER_DIRECTORY, "/d/second");
  EXPECT_EQ(B(frame->processingList->GetItemText(0)), "");
  wxMilliSleep(300);
  Send(*frame, WORKER_DIRECTORY, "/d/third");
  EXPECT_EQ(B(frame->processingList->GetItemText(0)), "/d/third");
}

// The handle dump: the command's error lines, then its output lines,
// between the two framing lines; nothing without the variable.
TEST(WorkerEventDump, TheDumpCommandsLinesAreFramed) {
  Frame frame(TaskFile(""));
  // An error makes task 1 current.
  Send(*frame, WORKER_ERROR, "", "first");
  wxUnsetEnv("QUILLANE_DUMP_HANDLES_COMMAND");
  Send(*frame, WORKER_DUMP_HANDLES);
  EXPECT_EQ(Lines(*frame, 0), std::vector<std::string>{"first"});
  wxSetEnv("QUILLANE_DUMP_HANDLES_COMMAND", "sh -c 'echo out1; echo err1 >&2; echo out2'");
  Send(*frame, WORKER_DUMP_HANDLES);
  EXPECT_EQ(Lines(*frame, 0),
            (std::vector<std::string>{"first", "Start of dump file handles", "err1", "out1", "out2",
                                      "End of dump file handles"}));
  wxUnsetEnv("QUILLANE_DUMP_HANDLES_COMMAND");
}

// An alert while hidden is a log line; an unknown type and a null record
// change nothing (the null one says so on standard output); the defaults
// word enables its menu item.
TEST(WorkerEventDispatch, AlertsDefaultsUnknownTypesAndNull) {
  Frame frame(TaskFile(""));
  Send(*frame, WORKER_ALERT, "Caption", "an alert text");
  const std::string log = TestDir::ReadFile(B(frame->logWriter().getFileName()));
  EXPECT_NE(log.find(ostrevin_test::withLineEnds(" - an alert text\n")), std::string::npos) << log;
  Send(*frame, WORKER_TASK_DEFAULTS, "", "", 0x18);
  EXPECT_EQ(frame->taskDefaults(), 0x18);
  EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_SAVE_DEFAULTS));
  for (int type : {517, 518, 520, 526, 999}) Send(*frame, type, "x", "y");
  EXPECT_EQ(frame->messageTree->getNoOfMessages(), 0);
  testing::internal::CaptureStdout();
  wxCommandEvent event(wxEVT_MENU, WORKER_EVENT_ID);
  frame->GetEventHandler()->ProcessEvent(event);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL POINTER\n");
  EXPECT_EQ(ModalGuard::answered(), 0);
}
