// The run control of the main window under the private display: what Start,
// Resume and a next task hand to the task thread (captured through the
// thread factory, each thread then built for real), the controls through a
// run, the one-minute timer's pause and resume lines with the clock, the
// sleeps and the disk space in the test's hands, and the saves of the tick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/TimeRange.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/RunClock.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/TaskThreadFactory.h"
#include "tests/ostrevin/support/ContainerBatch.h"
#include "tests/ostrevin/support/Containers.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ProcessDirAsFound.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/ostrevin/support/StartDirEngine.h"
#include "tests/ostrevin_windows/support/EngineInStartDir.h"
#include "tests/ostrevin_windows/support/FrameUnderTest.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/support/TestDir.h"

namespace {

const std::string& Home() { return ostrevin_test::processDir(); }
wxString W(const std::string& bytes) { return FileNameConv::fromBytes(bytes.data(), bytes.size()); }
std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

// What the window handed to one task thread, read back from the copies.
struct Captured {
  std::string source, destination;
  bool inPlace, copyAttributes, recurse, copyAllFiles, verify;
  std::vector<std::string> dirsToSkip, history, filesToCopy;
  int runMode, noOfThreads, thresholdErrors;
  std::string action;
  wxEvtHandler* window;
  wxFile* traceFile;
};

std::vector<Captured> gCaptured;
// When set, the thread is built over this source instead (a missing one
// never gets a traverser).
std::string gSourceOverride;

std::string text(THREAD_SAFE_STRING record) {
  wxString value;
  ThreadSafeString(value, &record, THREAD_SAFE_FROM_RECORD);
  return B(value);
}

std::vector<std::string> texts(THREAD_SAFE_STRINGS record) {
  wxArrayString values;
  ThreadSafeStrings(values, &record, THREAD_SAFE_FROM_RECORD);
  std::vector<std::string> out;
  for (const wxString& value : values) out.push_back(B(value));
  return out;
}

DirThread* capturingBuilder(DirThreadArguments& a) {
  gCaptured.push_back({text(a.source), text(a.destination), a.inPlace, a.copyAttributes, a.recurse,
                       a.copyAllFiles, a.verify, texts(a.dirsToSkip), texts(a.history),
                       texts(a.filesToCopy), int(a.runMode), a.noOfThreads, a.thresholdErrors,
                       text(a.actionOnThresholdErrors), a.window, a.traceFile});
  if (!gSourceOverride.empty()) {
    wxString source = W(gSourceOverride);
    ThreadSafeString(source, &a.source, THREAD_SAFE_FROM_RECORD).deleteBuffer();
    source = W(gSourceOverride);
    ThreadSafeString(source, &a.source, THREAD_SAFE_TO_RECORD);
  }
  return TaskThreadFactory::buildDirThread(a);
}

// The sleeps asked for; each really waits a little, so that a real
// traverser can appear meanwhile.
std::vector<int> gSleeps;
void countingSleep(int ms) {
  gSleeps.push_back(ms);
  wxMilliSleep(20);
}

int64_t gNow = 1000000000000;
int64_t testClock() { return gNow; }

// The disk-space figures every query answers.
wxLongLong gTotal = 1000, gFree = 1000;
bool testDiskSpace(const wxString&, wxLongLong* total, wxLongLong* free) {
  *total = gTotal;
  *free = gFree;
  return true;
}

class Seams {
 public:
  Seams() {
    gCaptured.clear();
    gSleeps.clear();
    TaskThreadFactory::replace(&capturingBuilder);
    RunClock::replaceSleep(&countingSleep);
    RunClock::replaceClock(&testClock);
    Utils::replaceDiskSpaceQuery(&testDiskSpace);
  }
  ~Seams() {
    TaskThreadFactory::replace(nullptr);
    RunClock::replaceSleep(nullptr);
    RunClock::replaceClock(nullptr);
    Utils::replaceDiskSpaceQuery(nullptr);
  }
};

// A window whose message lines carry the stamp "T". Unless it is to
// receive the workers' events, a recording handler takes them, so that the
// ends of the scripted tasks start nothing.
class Frame : public ostrevin_window_test::FrameUnderTest {
 public:
  explicit Frame(const std::string& taskFile, bool receivesEvents = false)
      : FrameUnderTest(taskFile) {
    (*this)->messageTree->messageCounts().setStampSource([] { return wxString("T"); });
    if (!receivesEvents) m_sink = std::make_unique<RecordingHandler>();
  }

 private:
  std::unique_ptr<RecordingHandler> m_sink;
};

std::string Dir(const std::string& name) {
  const std::string path = Home() + "/" + name;
  std::error_code error;
  std::filesystem::create_directory(path, error);
  return path;
}

std::string TaskFile(const std::string& text) {
  const std::string path = Home() + "/tasks.ini";
  TestDir::WriteFile(path, text);
  return path;
}

// One copy task over an empty source, with `options` and `task` lines added.
std::string OneTask(const std::string& options = "", const std::string& task = "") {
  return TaskFile("[Options]\nnoOfTasks=1\nnoOfThreads=3\n" + options +
                  "[Task_01/Options]\nsrcDirectory=" + Dir("src") + "\ndstDirectory=" + Dir("dst") +
                  "\npriority=High\n" + task);
}

void Press(MainFrame& frame, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  frame.GetEventHandler()->ProcessEvent(click);
}

void Tick(MainFrame& frame) {
  wxTimerEvent tick(frame.tickTimer());
  frame.GetEventHandler()->ProcessEvent(tick);
}

std::vector<std::string> Lines(MainFrame& frame, int task) {
  return ostrevin_window_test::taskLines(frame, task);
}

// The lines added since `before` of them.
std::vector<std::string> LinesSince(MainFrame& frame, size_t before) {
  std::vector<std::string> all = Lines(frame, 0);
  return std::vector<std::string>(all.begin() + std::min(before, all.size()), all.end());
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return int(std::count(lines.begin(), lines.end(), line));
}

int Mask(MainFrame& frame) { return frame.dirThread()->getDirProcess()->get_sleepTimeSecsQOS(); }

// Stops the run and waits for its thread to end.
void StopAndWait(MainFrame& frame) {
  Press(frame, ID_STOP);
  DirThread* thread = frame.dirThread();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return !thread->IsAlive(); }));
}

void Settle(int ms) { ostrevin_window_test::settle(ms); }

// Answers the expected box with `answer`, keeping its text.
class ExpectBox : public wxExpectModal<wxMessageDialog> {
 public:
  ExpectBox(std::string& text, int answer)
      : wxExpectModal<wxMessageDialog>(answer), m_text(text), m_answer(answer) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    m_text = B(box->GetMessage());
    return m_answer;
  }

 private:
  std::string& m_text;
  int m_answer;
};

// A time window that the forced times below are inside or outside of.
const char kWindow[] = "Mon 08:00-Mon 18:00";
void ForceInside(MainFrame& frame) { frame.timeRange()->forceLocaltime(1, 12, 0); }
void ForceOutside(MainFrame& frame) { frame.timeRange()->forceLocaltime(1, 20, 0); }

}  // namespace

// A fresh start hands over the task's settings in the constructor's order:
// run mode 1, verify never, empty resume entries one per slot, the window,
// no trace file.
TEST(RunControlStart, TheTaskThreadGetsTheTaskSettingsOfAFreshStart) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask("thresholdErrors=4\nactionOnThresholdErrors=Abort\n",
                      "inPlace=0\ncopyAttributes=1\nrecurseDirectories=1\ncopyAllFiles=0\n"
                      "verifyCopy=1\n[Task_01/Options/DirsToIgnore]\n0=skipme\n"
                      "[Task_01/Options/FilesToCopy]\n0=*.doc\n1=*.txt\n"));
  Press(*frame, ID_START);
  ASSERT_EQ(gCaptured.size(), 1u);
  const Captured& c = gCaptured[0];
  EXPECT_EQ(c.source, Home() + "/src");
  EXPECT_EQ(c.destination, Home() + "/dst");
  EXPECT_FALSE(c.inPlace);
  EXPECT_TRUE(c.copyAttributes);
  EXPECT_EQ(c.dirsToSkip, std::vector<std::string>{"skipme"});
  EXPECT_EQ(c.runMode, 1);
  EXPECT_EQ(c.noOfThreads, 3);
  EXPECT_TRUE(c.recurse);
  EXPECT_EQ(c.history, std::vector<std::string>(3, ""));
  EXPECT_FALSE(c.copyAllFiles);
  EXPECT_EQ(c.filesToCopy, (std::vector<std::string>{"*.doc", "*.txt"}));
  EXPECT_FALSE(c.verify);
  EXPECT_EQ(c.thresholdErrors, 4);
  EXPECT_EQ(c.action, "Abort");
  EXPECT_EQ(c.window, &*frame);
  EXPECT_EQ(c.traceFile, nullptr);

  EXPECT_EQ(frame->currentTask(), 0);
  EXPECT_EQ(B(frame->runStatus()), "Running");
  EXPECT_EQ(frame->processingList->GetItemCount(), 3);
  EXPECT_EQ(B(frame->statusBar->GetStatusText(1)), "Running");
  EXPECT_FALSE(frame->startDateText->GetValue().empty());
  EXPECT_EQ(Lines(*frame, 0),
            (std::vector<std::string>{"Task Started", "source directory: " + Home() + "/src",
                                      "destination directory: " + Home() + "/dst"}));
  EXPECT_TRUE(frame->tickTimer().IsRunning());
  EXPECT_EQ(frame->tickTimer().GetInterval(), 60000);
  EXPECT_FALSE(frame->tickTimer().IsOneShot());
  StopAndWait(*frame);
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Resume hands over the saved resume entries with one empty entry per slot
// after them, and carries the finished counters into the progress ones.
TEST(RunControlStart, ResumeHandsOverTheSavedResumeEntries) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask("",
                      "[Task_01/State]\nprogramState=Running\n"
                      "[Task_01/Statistics]\ntotalBytesRead=700\ntotalBytesCompressed=300\n"
                      "[Task_01/Statistics/fileHistory]\n0=/s/a R\n1=/s/b F\n"
                      "[Statistics]\nglobalBytesRead=900\nglobalBytesCompressed=400\n"));
  ASSERT_TRUE(frame->resumeButton->IsEnabled());
  frame->setNextTaskRequested(true);
  frame->setAbortAllRequested(true);
  Press(*frame, ID_RESUME);
  ASSERT_EQ(gCaptured.size(), 1u);
  EXPECT_EQ(gCaptured[0].history, (std::vector<std::string>{"/s/a R", "/s/b F", "", "", ""}));
  const StatisticsCounters& c = frame->counters();
  EXPECT_EQ(c.totalBytesReadProgress, 700u);
  EXPECT_EQ(c.totalBytesCompressedProgress, 300u);
  EXPECT_EQ(c.globalBytesReadProgress, 900u);
  EXPECT_EQ(c.globalBytesCompressedProgress, 400u);
  EXPECT_FALSE(frame->nextTaskRequested());
  EXPECT_FALSE(frame->abortAllRequested());
  EXPECT_EQ(Lines(*frame, 0).at(0), "Task Resumed");
  EXPECT_FALSE(frame->resumeButton->IsEnabled());
  StopAndWait(*frame);
}

// The next task of a running run: the previous thread is joined first, the
// next one by priority gets its own settings and empty resume entries, and
// the run's counters go on.
TEST(RunControlStart, TheNextTaskOfARunIsStartedWithItsOwnSettings) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  const std::string file = TaskFile(
      "[Options]\nnoOfTasks=2\nnoOfThreads=2\n[Task_01/Options]\nsrcDirectory=" + Dir("src1") +
      "\ndstDirectory=" + Dir("dst1") +
      "\npriority=Low\n"
      "[Task_02/Options]\nsrcDirectory=" +
      Dir("src2") + "\ndstDirectory=" + Dir("dst2") + "\npriority=High\ninPlace=1\n");
  Frame frame(file);
  frame->setNextTaskRequested(true);
  frame->setAbortAllRequested(true);
  Press(*frame, ID_START);
  EXPECT_FALSE(frame->nextTaskRequested());
  EXPECT_FALSE(frame->abortAllRequested());
  ASSERT_EQ(gCaptured.size(), 1u);
  EXPECT_EQ(gCaptured[0].source, Home() + "/src2");
  EXPECT_TRUE(gCaptured[0].inPlace);
  EXPECT_EQ(frame->currentTask(), 1);
  DirThread* first = frame->dirThread();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return !first->IsAlive(); }));
  frame->taskFile().Write("/Task_02/State/programState", "Finished");
  frame->counters().globalNoOfFiles = 5;
  frame->taskFile().Write("/Statistics/globalNoOfFiles", "5");
  frame->startProcessing(1);
  ASSERT_EQ(gCaptured.size(), 2u);
  EXPECT_EQ(gCaptured[1].source, Home() + "/src1");
  EXPECT_FALSE(gCaptured[1].inPlace);
  EXPECT_EQ(gCaptured[1].noOfThreads, 2);
  EXPECT_EQ(gCaptured[1].history, std::vector<std::string>(2, ""));
  EXPECT_EQ(frame->currentTask(), 0);
  EXPECT_EQ(frame->counters().globalNoOfFiles, 5u);
  EXPECT_EQ(Lines(*frame, 0).at(0), "Task Started");
  EXPECT_EQ(frame->processingList->GetItemCount(), 2);
  StopAndWait(*frame);
}

// The controls of the state table through Start and Stop; the run is held
// by its time window meanwhile, so the pictures show it running and
// stopped, and Stop clears the pause so that the held task ends.
TEST(RunControlControls, StartAndStopSetTheControlsAndStopEndsAPausedRun) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask(std::string("timeranges=") + kWindow + "\n"));
  frame->Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); }));
  ForceOutside(*frame);
  frame->notebook->SetSelection(1);
  Press(*frame, ID_START);
  EXPECT_EQ(Mask(*frame), int(PAUSEDBY_TIME_RANGE));
  const struct {
    wxButton* button;
    bool running, stopping;
  } buttons[] = {
      {frame->startButton, false, false},  {frame->stopButton, true, false},
      {frame->resumeButton, false, false}, {frame->newButton, false, false},
      {frame->deleteButton, false, false}, {frame->hideButton, true, false},
  };
  for (const auto& b : buttons)
    EXPECT_EQ(b.button->IsEnabled(), b.running) << B(b.button->GetLabel());
  EXPECT_FALSE(frame->taskList->editAllowed());
  Settle(300);
  // The task stays in work while it is paused.
  EXPECT_TRUE(frame->dirThread()->IsAlive());
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("run-page-while-running").empty());

  StopAndWait(*frame);
  for (const auto& b : buttons)
    EXPECT_EQ(b.button->IsEnabled(), b.stopping) << B(b.button->GetLabel());
  EXPECT_TRUE(frame->stopRequested());
  EXPECT_FALSE(frame->tickTimer().IsRunning());
  EXPECT_EQ(Mask(*frame), 0);
  Settle(300);
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("run-page-after-stop").empty());
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Exit during a run, answered Cancel: the run goes on.
TEST(RunControlControls, ExitAnsweredCancelLeavesTheRunGoing) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask(std::string("timeranges=") + kWindow + "\n"));
  ForceOutside(*frame);
  Press(*frame, ID_START);
  std::string question;
  bool finish = true;
  wxTEST_DIALOG(finish = frame->checkIfUserMeantToFinish(), ExpectBox(question, wxID_CANCEL));
  EXPECT_FALSE(finish);
  EXPECT_EQ(question, "The program is still running. Do you want to terminate the program?");
  EXPECT_TRUE(frame->dirThread()->IsAlive());
  EXPECT_TRUE(frame->tickTimer().IsRunning());
  EXPECT_TRUE(frame->stopButton->IsEnabled());
  StopAndWait(*frame);
}

// Nothing to run: the box while the window is shown, and nothing starts;
// Start, and Resume after a stopped task was put on hold, alike. The stopped
// task keeps its state and its saved statistics.
TEST(RunControlStart, NoTaskToRunIsSaidAndNothingStarts) {
  const ostrevin_test::ProcessDirAsFound leaves;
  for (const int button : {ID_START, ID_RESUME}) {
    SCOPED_TRACE(button);
    Seams seams;
    Frame frame(OneTask("",
                        "[Task_01/State]\nprogramState=Aborted\n"
                        "[Task_01/Statistics]\ntotalNoOfFiles=42\n"));
    frame->Show();
    ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); }));
    frame->taskFile().Write("/Task_01/Options/priority", "On Hold");
    std::string text;
    wxTEST_DIALOG(Press(*frame, button), ExpectBox(text, wxID_OK));
    EXPECT_EQ(text, "There are no tasks to run");
    EXPECT_TRUE(gCaptured.empty());
    EXPECT_TRUE(frame->startButton->IsEnabled());
    EXPECT_FALSE(frame->stopButton->IsEnabled());
    EXPECT_FALSE(frame->tickTimer().IsRunning());
    EXPECT_EQ(frame->taskFile().Read("/Task_01/State/programState", wxString()), "Aborted");
    EXPECT_EQ(frame->taskFile().Read("/Task_01/Statistics/totalNoOfFiles", wxString()), "42");
  }
}

// A window started where the engine is not: Start and Resume say so and
// start nothing, rather than failing every container.
TEST(RunControlStart, AMissingEngineIsSaidAndNothingStarts) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string empty = Dir("no engine here");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const int button : {ID_START, ID_RESUME}) {
    SCOPED_TRACE(button);
    Seams seams;
    ASSERT_EQ(chdir(empty.c_str()), 0);
    Frame frame(OneTask("", "[Task_01/State]\nprogramState=Aborted\n"));
    ASSERT_EQ(chdir(cwd), 0);
    frame->Show();
    ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); }));
    std::string text;
    wxTEST_DIALOG(Press(*frame, button), ExpectBox(text, wxID_OK));
    // The engine's name without ".exe"; the directory as the system writes it.
    EXPECT_EQ(text,
              "the revert engine " +
                  std::filesystem::path(ostrevin_window_test::engineBinary()).stem().string() +
                  " was not found in " + B(wxFileName(wxString::FromUTF8(empty)).GetFullPath()));
    EXPECT_TRUE(gCaptured.empty());
    EXPECT_TRUE(frame->startButton->IsEnabled());
    EXPECT_FALSE(frame->stopButton->IsEnabled());
    EXPECT_EQ(frame->taskFile().Read("/Task_01/State/programState", wxString()), "Aborted");
  }
}

// Hidden, the same goes to the log file and the window closes, which ends
// the program (status 0): run in a child of the test program, whose log file
// is named into this process's directory (the child has a directory of its
// own).
TEST(RunControlStartDeathTest, NoTaskToRunWhileHiddenLogsItAndCloses) {
  const ostrevin_test::ProcessDirAsFound leaves;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (getenv("RUN_CONTROL_PARENT_DIR") == nullptr) {
    wxSetEnv("RUN_CONTROL_PARENT_DIR", Home());
  }
  const std::string log = std::string(getenv("RUN_CONTROL_PARENT_DIR")) + "/child.log";
  EXPECT_EXIT(
      {
        Frame frame(
            OneTask("LogFileName=" + log + "\n", "[Task_01/State]\nprogramState=Finished\n"));
        frame->Hide();
        frame->taskFile().Write("/Task_01/Options/priority", "On Hold");
        Press(*frame, ID_START);
        std::fprintf(stderr, "the window did not close\n");
        std::_Exit(3);
      },
      testing::ExitedWithCode(0), "");
  const std::string written = TestDir::ReadFile(log);
  EXPECT_NE(written.find(ostrevin_test::withLineEnds(" - There are no tasks to run\n")),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(ostrevin_test::withLineEnds(" - Session Ended\n")), std::string::npos)
      << written;
}

// Disk space and the time window pausing together: the first reason set
// says "Task Pausing", the first cleared says its line bare, the last
// cleared "Task Resuming".
TEST(RunControlTimer, TwoReasonsPauseOnceAndResumeOnce) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask(std::string("timeranges=") + kWindow + "\n", "DiskFreeSpacePercent=10\n"));
  ForceInside(*frame);
  Press(*frame, ID_START);
  ASSERT_EQ(Mask(*frame), 0);
  const size_t before = Lines(*frame, 0).size();

  gFree = 50;  // 5 %
  ForceOutside(*frame);
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), PAUSEDBY_DISK_SPACE | PAUSEDBY_TIME_RANGE);
  gFree = 500;
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), int(PAUSEDBY_TIME_RANGE));
  ForceInside(*frame);
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), 0);
  Tick(*frame);
  const std::string window = std::string("(") + kWindow + ")";
  EXPECT_EQ(LinesSince(*frame, before),
            (std::vector<std::string>{
                "Task Pausing Reached user defined DiskFreeSpace : 10%/5% (user defined/actual)",
                "Not in Time Range " + window, " Disk Space Freed",
                "Task Resuming Within Time Range " + window}));
  StopAndWait(*frame);
}

// The byte threshold: its figures when the free bytes reach it, the
// percentage's only when that is reached too.
TEST(RunControlTimer, TheDiskSpaceLineNamesTheThresholdsReached) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask("", "DiskFreeSpaceMB=20\nDiskFreeSpacePercent=1\n"));
  gTotal = wxLongLong(0, 100) * 1048576;
  gFree = gTotal;
  Press(*frame, ID_START);
  const size_t before = Lines(*frame, 0).size();
  gFree = wxLongLong(0, 15) * 1048576 + 5;
  Tick(*frame);
  EXPECT_EQ(
      LinesSince(*frame, before),
      std::vector<std::string>{
          "Task Pausing Reached user defined DiskFreeSpace : 20MB/15MB (user defined/actual)"});
  gFree = gTotal;
  Tick(*frame);
  EXPECT_EQ(LinesSince(*frame, before).back(), "Task Resuming Disk Space Freed");
  StopAndWait(*frame);
}

// A DiskFreeSpaceMB that cannot be a free-space limit (negative, not a
// number, more bytes than 64 bits hold) is no limit, and the log says so; a
// full disk does not pause the task.
TEST(RunControlTimer, AValueThatCannotBeAFreeSpaceLimitIsNoLimit) {
  const ostrevin_test::ProcessDirAsFound leaves;
  for (const std::string value : {"-1", "20 MB", "99999999999999"}) {
    SCOPED_TRACE(value);
    Seams seams;
    Frame frame(OneTask("", "DiskFreeSpaceMB=" + value + "\n"));
    gTotal = wxLongLong(0, 100) * 1048576;
    gFree = 0;
    Press(*frame, ID_START);
    Tick(*frame);
    EXPECT_EQ(Mask(*frame), 0);
    const std::vector<std::string> lines = Lines(*frame, 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "DiskFreeSpaceMB=" + value +
                            " is not a free-space limit: the task runs without one"),
              lines.end());
    StopAndWait(*frame);
  }
}

// Unset disk thresholds, "QuotaHours" 0 and no time window never pause,
// whatever was read and however full the disk.
TEST(RunControlTimer, UnsetThresholdsNeverPause) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask("QuotaMB=1\nQuotaHours=0\n"));
  gFree = 0;
  Press(*frame, ID_START);
  const size_t before = Lines(*frame, 0).size();
  for (int tick = 0; tick < 3; ++tick) {
    frame->counters().quotaBytesRead = 1ull << 40;
    gNow += 60000;
    Tick(*frame);
    EXPECT_EQ(Mask(*frame), 0);
  }
  EXPECT_EQ(LinesSince(*frame, before), std::vector<std::string>{});
  StopAndWait(*frame);
}

// "QuotaMB" 0 with "QuotaHours" 1: the first tick after a file was read
// pauses, the tick once the hour has passed resumes.
TEST(RunControlTimer, AZeroQuotaPausesAfterTheFirstFileUntilTheHourHasPassed) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  Frame frame(OneTask("QuotaMB=0\nQuotaHours=1\n"));
  Press(*frame, ID_START);
  const size_t before = Lines(*frame, 0).size();
  gNow += 60000;
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), 0);
  frame->counters().quotaBytesRead = 1;
  gNow += 60000;
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), int(PAUSEDBY_QUOTA));
  gNow += 3600000 - 120000 - 1;
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), int(PAUSEDBY_QUOTA));
  gNow += 1;
  Tick(*frame);
  EXPECT_EQ(Mask(*frame), 0);
  EXPECT_EQ(frame->counters().quotaBytesRead, 0u);
  EXPECT_EQ(LinesSince(*frame, before),
            (std::vector<std::string>{"Task Pausing Reached user defined Interval Quota",
                                      "Task Resuming Interval Quota reset"}));
  StopAndWait(*frame);
}

// A task thread whose traverser never appears (its source is missing): five
// waits of 1 to 5 s, the first tick saves, waits 3 s and ends, and the
// timer is started all the same.
TEST(RunControlTimer, WithoutATraverserTheTickSavesWaitsAndEnds) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  gSourceOverride = Home() + "/missing";
  const std::string path = OneTask("", "[Task_01/State]\nprogramState=Finished\n");
  Frame frame(path);
  Press(*frame, ID_START);
  EXPECT_EQ(gSleeps, (std::vector<int>{1000, 2000, 3000, 4000, 5000, 3000}));
  EXPECT_EQ(frame->dirThread()->getDirProcess(), nullptr);
  EXPECT_TRUE(frame->tickTimer().IsRunning());
  // The pristine state reached the disk with the first tick.
  const std::string saved = TestDir::ReadFile(path);
  EXPECT_EQ(saved.find("Finished"), std::string::npos) << saved;
  EXPECT_NE(saved.find("currentTask=0"), std::string::npos) << saved;
  DirThread* thread = frame->dirThread();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return !thread->IsAlive(); }));
  gSourceOverride.clear();
}

// Without a task thread (idle, or a run that has ended) a tick saves and
// the timer rests: no wait, no further tick.
TEST(RunControlTimer, AnIdleTickSavesOnceAndStopsTheTimer) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  const std::string path = OneTask();
  Frame frame(path);
  frame->taskFile().Write("/Options/marker", "1");
  frame->tickTimer().Start(60000);
  Tick(*frame);
  EXPECT_NE(TestDir::ReadFile(path).find("marker=1"), std::string::npos);
  EXPECT_FALSE(frame->tickTimer().IsRunning());
  EXPECT_TRUE(gSleeps.empty());
}

// A tick's save that fails leaves the previous task file whole.
TEST(RunControlTimer, AFailedSaveKeepsThePreviousFile) {
  const ostrevin_test::ProcessDirAsFound leaves;
  Seams seams;
  const std::string path = OneTask();
  const std::string before = TestDir::ReadFile(path);
  Frame frame(path);
  frame->taskFile().Write("/Options/marker", "1");
  {
    ScriptedSeam seam(Home());
    seam.failOn(FileSeam::kRename, "", ENOSPC);
    Tick(*frame);
  }
  EXPECT_EQ(TestDir::ReadFile(path), before);
}

// The real task thread and the real Kestrune (a link in the start
// directory): Start walks a small tree of containers into the destination,
// Stop after the first finished file ends the task with its one 510. The
// test takes the worker events itself, to count them, and starts the
// engines as the window would.
TEST(RunControlEngine, StartWalksATreeAndStopEndsItWithOne510) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string startDir = Dir("start");
  ASSERT_TRUE(ostrevin_window_test::placeEngine(startDir));
  const std::string src = Dir("src");
  const std::string plainDir = Dir("plain");
  std::vector<std::string> plains;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "c" + std::to_string(i);
    plains.push_back(ostrevin_test::PlainData(200000 + 5000 * i, i));
    ASSERT_TRUE(
        ostrevin_test::BuildContainer(plainDir + "/" + name, plains.back(), src + "/" + name));
  }
  const std::string path =
      TaskFile("[Options]\nnoOfTasks=1\nnoOfThreads=1\n[Task_01/Options]\nsrcDirectory=" + src +
               "\ndstDirectory=" + Dir("dst") + "\npriority=High\nrecurseDirectories=1\n");
  const std::string cwd = B(wxGetCwd());
  ASSERT_EQ(chdir(startDir.c_str()), 0);
  Frame frame(path);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  RecordingHandler events;
  EngineLauncher engines(events, W(startDir));
  events.startEnginesWith(&engines);

  const auto count = [&](int type) {
    int n = 0;
    for (const auto& arrival : events.arrivals())
      n += arrival.record && arrival.record->type == type;
    return n;
  };
  Press(*frame, ID_START);
  ASSERT_NE(frame->dirThread()->getDirProcess(), nullptr);
  ASSERT_TRUE(ostrevin_test::runUntil([&] {
    events.drain();
    return count(508) >= 1;
  }));
  Press(*frame, ID_STOP);
  DirThread* thread = frame->dirThread();
  ASSERT_TRUE(ostrevin_test::runUntil([&] {
    events.drain();
    return !thread->IsAlive();
  }));
  events.drain();
  EXPECT_EQ(count(510), 1);
  EXPECT_EQ(count(504), 0);
  EXPECT_LT(count(508), 12);
  EXPECT_EQ(TestDir::ReadFile(Home() + "/dst/c0"), plains[0]);
  events.startEnginesWith(nullptr);
}

namespace {

// Twelve containers of `count` built in `src`, their plain bytes returned.
std::vector<std::string> BuildTree(const std::string& src, const std::string& tag, int count) {
  std::vector<std::string> plains;
  const std::string plainDir = Dir("plain-" + tag);
  for (int i = 0; i < count; ++i) {
    const std::string name = tag + std::to_string(i);
    plains.push_back(ostrevin_test::PlainData(100000 + 3000 * i, 7 * i + 1));
    EXPECT_TRUE(
        ostrevin_test::BuildContainer(plainDir + "/" + name, plains.back(), src + "/" + name));
  }
  return plains;
}

// A window over `path` started in a start directory that holds Kestrune.
std::unique_ptr<Frame> FrameWithEngine(const std::string& path) {
  const std::string startDir = Dir("start");
  ostrevin_window_test::placeEngine(startDir);
  const std::string cwd = B(wxGetCwd());
  EXPECT_EQ(chdir(startDir.c_str()), 0);
  auto frame = std::make_unique<Frame>(path, true);
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  (*frame)->Show();
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return (*frame)->IsShownOnScreen(); }));
  return frame;
}

// Answers the run's report, keeping its text and title.
class ExpectReport : public wxExpectModal<wxMessageDialog> {
 public:
  ExpectReport(std::string& text, std::string& title)
      : wxExpectModal<wxMessageDialog>(wxID_OK), m_text(text), m_title(title) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    m_text = B(box->GetMessage());
    m_title = B(box->GetTitle());
    return wxID_OK;
  }

 private:
  std::string& m_text;
  std::string& m_title;
};

}  // namespace

// Two tasks by priority, each reverted into its own destination by the real
// engine started by the window: the higher one first, each marked finished
// and put on hold, and the run's report at the end.
TEST(RunControlEngine, ARunOfTwoTasksEndsWithItsReport) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::vector<std::string> low = BuildTree(Dir("src1"), "l", 5);
  const std::vector<std::string> high = BuildTree(Dir("src2"), "h", 5);
  const std::string path =
      TaskFile("[Options]\nnoOfTasks=2\nnoOfThreads=3\n[Task_01/Options]\nsrcDirectory=" + Home() +
               "/src1\ndstDirectory=" + Dir("dst1") +
               "\npriority=Low\n[Task_02/Options]\nsrcDirectory=" + Home() +
               "/src2\ndstDirectory=" + Dir("dst2") + "\npriority=High\n");
  auto frame = FrameWithEngine(path);
  std::string text, title;
  wxTEST_DIALOG(
      {
        Press(**frame, ID_START);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
  EXPECT_EQ(text, "All tasks finished successfully");
  EXPECT_EQ(title, "Finished");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(TestDir::ReadFile(Home() + "/dst1/l" + std::to_string(i)), low[i]);
    EXPECT_EQ(TestDir::ReadFile(Home() + "/dst2/h" + std::to_string(i)), high[i]);
  }
  MainFrame& f = **frame;
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "On Hold");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/Options/priority", "")), "On Hold");
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/State/programState", "")), "Finished");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/State/programState", "")), "Finished");
  EXPECT_EQ(Count(Lines(f, 1), "Task Finished with 0 Errors"), 1);
  EXPECT_EQ(Count(Lines(f, 0), "Task Finished with 0 Errors"), 1);
  EXPECT_EQ(f.dirThread(), nullptr);
  EXPECT_TRUE(f.startButton->IsEnabled());
  EXPECT_FALSE(f.resumeButton->IsEnabled());
  EXPECT_FALSE(f.stopButton->IsEnabled());
  EXPECT_TRUE(f.taskList->editAllowed());
  EXPECT_EQ(f.counters().globalNoOfFiles, 10u);
  f.notebook->SetSelection(1);
  Settle(300);
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("run-page-after-the-run").empty());
}

// Stop during a run: the task is not marked finished, the report says it
// was aborted and Resume is enabled.
TEST(RunControlEngine, AStoppedRunIsReportedAbortedAndCanBeResumed) {
  const ostrevin_test::ProcessDirAsFound leaves;
  BuildTree(Dir("src"), "c", 12);
  const std::string path =
      TaskFile("[Options]\nnoOfTasks=1\nnoOfThreads=1\n[Task_01/Options]\nsrcDirectory=" + Home() +
               "/src\ndstDirectory=" + Dir("dst") + "\npriority=High\n");
  auto frame = FrameWithEngine(path);
  MainFrame& f = **frame;
  std::string text, title;
  wxTEST_DIALOG(
      {
        Press(f, ID_START);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return f.counters().globalNoOfFiles >= 1; }));
        Press(f, ID_STOP);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
  EXPECT_EQ(text, "The task was aborted");
  EXPECT_EQ(title, "Aborted");
  EXPECT_EQ(B(f.runStatus()), "Aborted");
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "High");
  EXPECT_EQ(Count(Lines(f, 0), "Task Aborted"), 1);
  EXPECT_TRUE(f.resumeButton->IsEnabled());
  EXPECT_TRUE(f.startButton->IsEnabled());
  EXPECT_LT(f.counters().globalNoOfFiles, 12u);
}

// An "Abort" left by errors of an idle moment does not end the next run,
// and those errors are not the run's; a damaged container gives the run's
// one error.
TEST(RunControlEngine, IdleErrorsDoNotEndTheRunAndADamagedContainerIsItsOneError) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string src = Dir("src");
  const std::vector<std::string> plains = BuildTree(src, "c", 3);
  ASSERT_TRUE(ostrevin_test::BuildContainer(Home() + "/plain-c/bad", plains[0], src + "/bad",
                                            "--damage data"));
  const std::string path = TaskFile(
      "[Options]\nnoOfTasks=1\nnoOfThreads=2\nactionOnThresholdErrors=Continue\n"
      "[Task_01/Options]\nsrcDirectory=" +
      src + "\ndstDirectory=" + Dir("dst") + "\npriority=High\n");
  auto frame = FrameWithEngine(path);
  MainFrame& f = **frame;
  f.setAbortAllRequested(true);
  f.setNextTaskRequested(true);
  f.messageTree->addItemLineError(0, "an idle error");
  std::string text, title;
  wxTEST_DIALOG(
      {
        Press(f, ID_START);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
  EXPECT_EQ(text, "Tasks finished with 1 error");
  EXPECT_EQ(title, "Finished");
  EXPECT_EQ(f.messageTree->errorCount() - f.errorsAtRunStart(), 1);
  EXPECT_EQ(Count(Lines(f, 0), "Task Finished with 1 Errors"), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TestDir::ReadFile(Home() + "/dst/c" + std::to_string(i)), plains[i]);
  }
}

namespace {

// Two copy tasks, the first "High" over `src1` and the second "Low" over
// `src2`, with `options` added to the program's options.
std::string TwoTasks(const std::string& options) {
  return TaskFile("[Options]\nnoOfTasks=2\nnoOfThreads=2\n" + options +
                  "[Task_01/Options]\nsrcDirectory=" + Home() + "/src1\ndstDirectory=" +
                  Dir("dst1") + "\npriority=High\n[Task_02/Options]\nsrcDirectory=" + Home() +
                  "/src2\ndstDirectory=" + Dir("dst2") + "\npriority=Low\n");
}

// Damaged containers named `tag` 0 to `count` - 1 in `src`, all of the
// same plain data, whose flipped byte the engine reports.
void BuildDamaged(const std::string& src, const std::string& tag, int count) {
  const std::string plainDir = Dir("plain-" + tag);
  for (int i = 0; i < count; ++i) {
    const std::string name = tag + std::to_string(i);
    ASSERT_TRUE(ostrevin_test::BuildContainer(plainDir + "/" + name,
                                              ostrevin_test::PlainData(100000, 1), src + "/" + name,
                                              "--damage data"));
  }
}

// Presses Start and answers the run's report.
void RunToReport(MainFrame& f, std::string& text, std::string& title) {
  wxTEST_DIALOG(
      {
        Press(f, ID_START);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
}

// The error threshold 2 over damaged containers in both tasks, with
// `action`: the window after the run's report, its text and title.
std::unique_ptr<Frame> RunOverThreshold(const std::string& action, std::string& text,
                                        std::string& title) {
  BuildDamaged(Dir("src1"), "a", 4);
  BuildDamaged(Dir("src2"), "b", 4);
  auto frame =
      FrameWithEngine(TwoTasks("thresholdErrors=2\nactionOnThresholdErrors=" + action + "\n"));
  RunToReport(**frame, text, title);
  return frame;
}

}  // namespace

// An engine that exits 127 (no space left) gives a fatal error: the first
// task is stopped, the second is never started, neither is marked finished.
TEST(RunControlEngine, AnEngineThatExits127AbortsAllTasks) {
  const ostrevin_test::ProcessDirAsFound leaves;
  // The fake stands where FrameWithEngine would place the real engine.
  const std::string startDir = Dir("start");
  ostrevin_test::StartDirEngine engine(startDir);
  engine.fake(startDir, ostrevin_test::EngineSteps().exitWith(127));
  BuildTree(Dir("src1"), "a", 3);
  BuildTree(Dir("src2"), "b", 3);
  auto frame = FrameWithEngine(TwoTasks(""));
  MainFrame& f = **frame;
  std::string text, title;
  RunToReport(f, text, title);
  EXPECT_EQ(text, "The task was aborted");
  EXPECT_EQ(title, "Aborted");
  EXPECT_EQ(B(f.runStatus()), "Aborted");
  EXPECT_EQ(Count(Lines(f, 0), "Fatal error encountered. Aborting all tasks."), 1);
  EXPECT_EQ(Count(Lines(f, 0), "Task Aborted"), 1);
  EXPECT_GE(f.messageTree->errorCount() - f.errorsAtRunStart(), 1);
  EXPECT_TRUE(Lines(f, 1).empty());
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "High");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/Options/priority", "")), "Low");
  EXPECT_NE(B(f.taskFile().Read("/Task_01/State/programState", "")), "Finished");
  EXPECT_NE(B(f.taskFile().Read("/Task_02/State/programState", "")), "Finished");
  EXPECT_FALSE(wxFileExists(W(Home() + "/dst2/b0")));
  EXPECT_TRUE(f.resumeButton->IsEnabled());
  EXPECT_TRUE(f.startButton->IsEnabled());
  EXPECT_EQ(f.dirThread(), nullptr);
}

// "Next Task": each task is stopped once by its second error, marked
// finished and put on hold, and the run goes on to the next task.
TEST(RunControlEngine, NextTaskAtTheThresholdGoesOnWithTheNextTask) {
  const ostrevin_test::ProcessDirAsFound leaves;
  std::string text, title;
  auto frame = RunOverThreshold("Next Task", text, title);
  MainFrame& f = **frame;
  EXPECT_EQ(title, "Finished");
  EXPECT_EQ(text.rfind("Tasks finished with ", 0), 0u) << text;
  const std::string stopping = "There were too many error messages. Stopping this task.";
  EXPECT_EQ(Count(Lines(f, 0), stopping), 1);
  EXPECT_EQ(Count(Lines(f, 1), stopping), 1);
  EXPECT_EQ(Count(Lines(f, 0), "Task Aborted"), 0);
  EXPECT_EQ(Count(Lines(f, 1), "Task Aborted"), 0);
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "On Hold");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/Options/priority", "")), "On Hold");
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/State/programState", "")), "Finished");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/State/programState", "")), "Finished");
  EXPECT_FALSE(f.nextTaskRequested());
  EXPECT_FALSE(f.resumeButton->IsEnabled());
  EXPECT_EQ(f.dirThread(), nullptr);
}

// "Abort": the first task's second error ends the run; the second task
// never starts and both keep their priorities.
TEST(RunControlEngine, AbortAtTheThresholdEndsTheRun) {
  const ostrevin_test::ProcessDirAsFound leaves;
  std::string text, title;
  auto frame = RunOverThreshold("Abort", text, title);
  MainFrame& f = **frame;
  EXPECT_EQ(text, "The task was aborted");
  EXPECT_EQ(title, "Aborted");
  EXPECT_EQ(Count(Lines(f, 0), "There were too many error messages. Aborting all tasks."), 1);
  EXPECT_EQ(Count(Lines(f, 0), "Task Aborted"), 1);
  EXPECT_TRUE(Lines(f, 1).empty());
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "High");
  EXPECT_EQ(B(f.taskFile().Read("/Task_02/Options/priority", "")), "Low");
  EXPECT_TRUE(f.resumeButton->IsEnabled());
  EXPECT_EQ(f.dirThread(), nullptr);
}

namespace {

// Whether an engine of the run is at work at this moment.
bool EngineRunning() {
  for (const ProcessSlot& slot : processInfo) {
    if (slot.state.load() == PROCESS_RUNNING) return true;
  }
  return false;
}

// The lines of `path`, empty when it is missing.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(TestDir::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The containers an engine was started on, one a line, in "/" form (the
// Windows walk names them with its own separator).
std::vector<std::string> JournalLines(const std::string& path) {
  std::vector<std::string> lines = FileLines(path);
  for (std::string& line : lines) std::replace(line.begin(), line.end(), '\\', '/');
  return lines;
}

// The names in `dir` (not "." and ".."), sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  wxDir listing(W(dir));
  wxString name;
  for (bool more = listing.GetFirst(&name); more; more = listing.GetNext(&name)) {
    names.push_back(B(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Stop while an in-place engine runs: every file is whole (its container or
// its plain bytes, nothing half-way), no temporary, parking or transfer file
// is left, the run is reported aborted; Resume then reverts the containers
// left, none of them twice. The engine in the start directory is the real
// one behind a script that notes each container it is started on.
TEST(RunControlEngine, StopDuringAnInPlaceRevertLeavesEveryFileWholeAndResumeFinishesIt) {
  const ostrevin_test::ProcessDirAsFound leaves;
  const std::string startDir = Dir("start");
  const std::string journal = Home() + "/engine-starts";
  ostrevin_test::StartDirEngine engine(startDir);
  engine.fake(startDir, ostrevin_test::EngineSteps()
                            .journalSource(journal)
                            .runEngine(ostrevin_window_test::engineBinary()));
  const std::string src = Dir("src");
  constexpr int kFiles = 10;
  std::vector<std::string> names, plains, containers;
  ostrevin_test::ContainerBatch batch;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("c" + std::to_string(i));
    plains.push_back(ostrevin_test::PlainData(1500000 + 7000 * i, 11 * i + 5));
    batch.add(src + "/" + names.back(), plains.back());
  }
  batch.build();
  for (const std::string& name : names) containers.push_back(TestDir::ReadFile(src + "/" + name));
  const std::string path =
      TaskFile("[Options]\nnoOfTasks=1\nnoOfThreads=1\n[Task_01/Options]\nsrcDirectory=" + src +
               "\ndstDirectory=" + Dir("dst") + "\npriority=High\ninPlace=1\n");
  auto frame = FrameWithEngine(path);
  MainFrame& f = **frame;
  std::string text, title;
  wxTEST_DIALOG(
      {
        Press(f, ID_START);
        EXPECT_TRUE(ostrevin_test::runUntil(
            [&] { return f.counters().globalNoOfFiles >= 1 && EngineRunning(); }));
        Press(f, ID_STOP);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
  EXPECT_EQ(text, "The task was aborted");
  EXPECT_EQ(title, "Aborted");
  EXPECT_TRUE(f.resumeButton->IsEnabled());
  EXPECT_EQ(Names(src), names);
  EXPECT_EQ(Names(Home() + "/dst"), std::vector<std::string>{});
  for (const std::string& name : Names(Home())) {
    EXPECT_NE(name.rfind("rev_threadno_", 0), 0u) << "a transfer file is left: " << name;
  }
  size_t reverted = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string now = TestDir::ReadFile(src + "/" + names[i]);
    EXPECT_TRUE(now == plains[i] || now == containers[i]) << names[i];
    reverted += now == plains[i];
  }
  EXPECT_EQ(f.counters().globalNoOfFiles, reverted);
  EXPECT_LT(reverted, size_t(kFiles));
  const std::vector<std::string> startsBeforeResume = JournalLines(journal);

  text.clear();
  wxTEST_DIALOG(
      {
        Press(f, ID_RESUME);
        EXPECT_TRUE(ostrevin_test::runUntil([&] { return !text.empty(); }));
      },
      ExpectReport(text, title));
  EXPECT_EQ(title, "Finished");
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(TestDir::ReadFile(src + "/" + names[i]), plains[i]) << names[i];
  }
  EXPECT_EQ(Names(src), names);
  EXPECT_EQ(f.counters().globalNoOfFiles, size_t(kFiles));
  EXPECT_EQ(f.counters().totalNoOfFiles, size_t(kFiles));
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/State/programState", "")), "Finished");
  EXPECT_EQ(B(f.taskFile().Read("/Task_01/Options/priority", "")), "On Hold");
  EXPECT_EQ(Count(Lines(f, 0), "Task Resumed"), 1);
  // Each container's engine started once; only the one stopped at work
  // started again after Resume.
  const std::vector<std::string> starts = JournalLines(journal);
  EXPECT_EQ(starts.size(), size_t(kFiles) + (startsBeforeResume.size() - reverted)) << text;
  for (const std::string& name : names) {
    const int started = Count(starts, src + "/" + name);
    const int before = Count(startsBeforeResume, src + "/" + name);
    EXPECT_GE(started, 1) << name;
    EXPECT_LE(started - before, 1) << name;
  }
}
