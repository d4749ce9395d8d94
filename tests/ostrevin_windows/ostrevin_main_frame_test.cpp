// The main window built in the test process under the private display, from
// task files in HOME: the backup copy, the log file's name, the controls at
// construction (with screenshots of the three pages), alerts while hidden,
// the task file's save and the link's two entries that nothing calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/Configure.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/alerts.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/ScriptedSeam.h"
#include "tests/ostrevin_windows/support/DialogDriving.h"
#include "tests/ostrevin_windows/support/FrameUnderTest.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/support/TestDir.h"

namespace {

const std::string kTitle = "Varnholt Zephyrine Appliance data recovery utility";

const std::string& Home() { return ostrevin_test::processDir(); }

std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

using Frame = ostrevin_window_test::FrameUnderTest;

std::string WriteTaskFile(const std::string& name, const std::string& text) {
  const std::string path = Home() + "/" + name;
  TestDir::WriteFile(path, text);
  return path;
}

std::string DefaultLogName(const std::string& session) {
  // Joined with the system's separator.
  return Home() + std::string(1, wxFILE_SEP_PATH) + kTitle + session + "_PID_" +
         std::to_string(getpid()) + ".log";
}

void Settle(int ms) { ostrevin_window_test::settle(ms); }

void ShowAndPaint(MainFrame& frame) {
  frame.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame.IsShownOnScreen(); }));
  frame.Update();
  Settle(500);
}

// Answers the expected message box with OK, keeping its text.
class ExpectBox : public wxExpectModal<wxMessageDialog> {
 public:
  explicit ExpectBox(std::string& text) : wxExpectModal<wxMessageDialog>(wxID_OK), m_text(text) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    m_text = B(box->GetMessage());
    return wxID_OK;
  }

 private:
  std::string& m_text;
};

}  // namespace

// The ".bkp" copy holds the task file's bytes as they were, replacing an older
// copy; an empty task file is accepted as an empty configuration.
TEST(MainFrameStart, KeepsAByteCopyOfTheTaskFileAndParsesIt) {
  const struct {
    const char* what;
    std::string text;
    const char* key;
    std::string value;
  } cases[] = {
      {"an empty task file", "", "/Options/noOfTasks", "<absent>"},
      {"CR LF lines and a byte that is not UTF-8",
       "[Options]\r\nnoOfTasks=1\r\n[Task_01/Options]\r\nsrcDirectory=/src/n\xff\r\n",
       "/Task_01/Options/srcDirectory", "/src/n\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteTaskFile("tasks.ini", c.text);
    TestDir::WriteFile(path + ".bkp", "an older copy that is longer than the task file");
    Frame frame(path);
    EXPECT_EQ(TestDir::ReadFile(path + ".bkp"), c.text);
    EXPECT_EQ(B(frame->taskFile().Read(c.key, "<absent>")), c.value);
    EXPECT_EQ(B(frame->taskFilePath()), path);
    EXPECT_TRUE(g_lockFile.load());
  }
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The log file's name: the task file's when it is longer than one character
// and its directory exists, else the default, written back exactly.
TEST(MainFrameStart, OpensTheNamedOrTheDefaultLogFileAndWritesTheDefaultBack) {
  const std::string named = Home() + "/logs/run.log";
  ASSERT_TRUE(std::filesystem::create_directory(Home() + "/logs"));
  // The directory goes with the case: the next case finds the home as this
  // one did.
  struct LogsGone {
    ~LogsGone() { std::filesystem::remove_all(Home() + "/logs"); }
  } logsGone;
  const struct {
    const char* what;
    std::string options;
    std::string session;
    std::string logName;
  } cases[] = {
      {"no name, no session", "", "", DefaultLogName("")},
      {"no name, session vol1", "", "vol1", DefaultLogName("vol1")},
      {"a name whose directory exists", "LogFileName=" + named + "\n", "", named},
      {"a name of one character", "LogFileName=x\n", "", DefaultLogName("")},
      {"a name in a missing directory", "LogFileName=" + Home() + "/none/run.log\n", "",
       DefaultLogName("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteTaskFile("tasks.ini", "[Options]\n" + c.options);
    Frame frame(path, c.session);
    EXPECT_EQ(B(frame->taskFile().Read("/Options/LogFileName", "<absent>")), c.logName);
    EXPECT_EQ(B(frame->logWriter().getFileName()), c.logName);
    EXPECT_TRUE(frame->logWriter().isFileOpen());
    EXPECT_NE(TestDir::ReadFile(c.logName), "");
    // Loading changes the task file only in memory.
    EXPECT_EQ(TestDir::ReadFile(path), "[Options]\n" + c.options);
  }
}

// The controls as construction leaves them, and pictures of the three pages.
TEST(MainFrameControls, ThePagesAndTheirControlsAtConstruction) {
  Frame frame(WriteTaskFile("tasks.ini", ""));
  EXPECT_TRUE(frame->controlsReady());
  EXPECT_EQ(B(frame->GetTitle()), kTitle);
  EXPECT_EQ(frame->GetMinSize(), wxSize(850, 600));
  EXPECT_EQ(frame->GetId(), ID_MAIN_FRAME);
  EXPECT_EQ(frame->runMode(), RUNMODE_REVERT);
  EXPECT_EQ(B(frame->startDirectory()), B(wxGetCwd()));
  EXPECT_EQ(B(frame->programPath()), "/opt/Ostrevin");

  ASSERT_EQ(frame->notebook->GetPageCount(), 3u);
  EXPECT_EQ(B(frame->notebook->GetPageText(0)), "Task List");
  EXPECT_EQ(B(frame->notebook->GetPageText(1)), "Run and Statistics");
  EXPECT_EQ(B(frame->notebook->GetPageText(2)), "Message Log (0)");
  EXPECT_EQ(frame->notebook->GetId(), ID_NOTEBOOK);
  EXPECT_EQ(frame->statusBar->GetFieldsCount(), 2);
  EXPECT_EQ(frame->statusBar->GetStatusWidth(0), -1);
  EXPECT_EQ(frame->statusBar->GetStatusWidth(1), -5);

  const struct {
    wxButton* button;
    int id;
    const char* label;
    bool enabled;
  } buttons[] = {
      {frame->newButton, ID_NEW_TASK, "New", true},
      {frame->deleteButton, ID_DELETE_TASK, "Delete", true},
      {frame->startButton, ID_START, "Start", true},
      {frame->stopButton, ID_STOP, "Stop", false},
      {frame->resumeButton, ID_RESUME, "Resume", false},
      {frame->hideButton, ID_HIDE, "Hide GUI", false},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.label);
    EXPECT_EQ(b.button->GetId(), b.id);
    EXPECT_EQ(B(b.button->GetLabel()), b.label);
    EXPECT_EQ(b.button->IsEnabled(), b.enabled);
  }
  EXPECT_EQ(B(frame->startButton->GetToolTipText()), "Start tasks");
  EXPECT_EQ(B(frame->hideButton->GetToolTipText()), "Hide GUI");

  wxMenuBar* menus = frame->GetMenuBar();
  ASSERT_NE(menus, nullptr);
  // No Help menu in the Windows build.
  EXPECT_EQ(menus->GetMenuCount(), ostrevin_test::windowsBuild() ? 2u : 3u);
  EXPECT_EQ(B(menus->GetLabel(ID_EXIT)), "E&xit\tCtrl-X");
  EXPECT_TRUE(menus->IsEnabled(ID_CONFIGURATION));
  EXPECT_FALSE(menus->IsEnabled(ID_SAVE_DEFAULTS));
  if (!ostrevin_test::windowsBuild()) {
    EXPECT_TRUE(menus->IsEnabled(ID_ABOUT));
  } else {
    EXPECT_EQ(menus->FindItem(ID_ABOUT), nullptr);
  }

  ASSERT_EQ(frame->taskList->GetColumnCount(), 5);
  const char* const headers[] = {"#", "Status", "Source Directory", "Destination Directory",
                                 "Priority"};
  for (int column = 0; column < 5; ++column) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(frame->taskList->GetColumn(column, item));
    EXPECT_EQ(B(item.GetText()), headers[column]);
  }
  EXPECT_EQ(frame->taskList->GetId(), TaskListCtl::kId);
  EXPECT_EQ(B(frame->taskList->GetName()), "listCtrl");
  EXPECT_EQ(frame->processingList->GetColumnCount(), 1);
  EXPECT_FALSE(frame->hiddenList->IsShown());
  EXPECT_FALSE(frame->startDateText->IsEditable());
  EXPECT_TRUE(frame->currentTaskText->IsEditable());
  EXPECT_EQ(frame->elapsedText->GetId(), ID_RESUME);
  for (wxTextCtrl* field :
       {frame->startDateText, frame->endDateText, frame->elapsedText, frame->currentTaskText,
        frame->totalWrittenText, frame->fileCountText}) {
    EXPECT_EQ(field->GetBackgroundColour(), frame->taskPanel->GetBackgroundColour());
  }
  EXPECT_EQ(frame->messageTree->GetId(), ID_MESSAGE_TREE);
  EXPECT_EQ(B(frame->messageTree->GetName()), "listCtrl");

  ShowAndPaint(*frame);
  EXPECT_FALSE(ostrevin_window_test::takeScreenshot("page-0-task-list").empty());
  // Moving to the other pages changes nothing.
  const std::string saved = TestDir::ReadFile(B(frame->taskFilePath()));
  for (int page : {1, 2}) {
    frame->notebook->SetSelection(page);
    Settle(500);
    EXPECT_FALSE(ostrevin_window_test::takeScreenshot("page-" + std::to_string(page)).empty());
  }
  EXPECT_EQ(TestDir::ReadFile(B(frame->taskFilePath())), saved);
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Shown, an alert is a box; hidden, it is one timed line in the log file and
// no box; shown again, a box again.
TEST(MainFrameAlerts, HidingTheWindowSendsAlertsToTheLogFile) {
  Frame frame(WriteTaskFile("tasks.ini", ""));
  ShowAndPaint(*frame);
  std::string text;
  wxTEST_DIALOG(frame->alertService().messageBox("while shown", "Message", wxOK), ExpectBox(text));
  EXPECT_EQ(text, "while shown");

  wxCommandEvent hide(wxEVT_BUTTON, ID_HIDE);
  frame->hideButton->Enable();
  frame->GetEventHandler()->ProcessEvent(hide);
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return !frame->IsShown(); }));
  const std::string logName = B(frame->logWriter().getFileName());
  const std::string before = TestDir::ReadFile(logName);
  const time_t from = time(nullptr);
  frame->alertService().messageBox("while hidden", "Message", wxOK);
  const std::string added = TestDir::ReadFile(logName).substr(before.size());
  bool timed = false;
  for (time_t t = from; t <= time(nullptr); ++t) {
    struct tm local;
    wxLocaltime_r(&t, &local);
    char stamp[128];
    timed |= added == ostrevin_test::withLineEnds(
                          std::string(stamp, strftime(stamp, sizeof stamp, "%c", &local)) +
                          " - while hidden\n");
  }
  EXPECT_TRUE(timed) << added;

  ShowAndPaint(*frame);
  wxTEST_DIALOG(frame->alertService().messageBox("shown again", "Message", wxOK), ExpectBox(text));
  EXPECT_EQ(text, "shown again");
  EXPECT_EQ(TestDir::ReadFile(logName).size(), before.size() + added.size());
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The path given relative is made absolute at construction: after the
// working directory has moved, the save still reaches the task file.
TEST(MainFrameSave, ARelativeTaskFileIsSavedWhereItWasAfterTheDirectoryMoved) {
  WriteTaskFile("tasks.ini", "[Options]\nnoOfThreads=2\n");
  const std::string elsewhere = Home() + "/elsewhere";
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  const std::string cwd = B(wxGetCwd());
  ASSERT_EQ(chdir(Home().c_str()), 0);
  {
    Frame frame("tasks.ini");
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    frame->taskFile().Write("/Options/thresholdErrors", "5");
    EXPECT_TRUE(frame->saveTaskFile());
    // Made absolute as the system writes it (its separators).
    EXPECT_EQ(B(frame->taskFilePath()),
              B(wxFileName(wxString::FromUTF8(Home() + "/tasks.ini")).GetFullPath()));
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const std::string saved = TestDir::ReadFile(Home() + "/tasks.ini");
  EXPECT_NE(saved.find("thresholdErrors=5"), std::string::npos) << saved;
  EXPECT_NE(saved.find("noOfThreads=2"), std::string::npos) << saved;
  EXPECT_EQ(TestDir::ReadFile(elsewhere + "/tasks.ini"), "");
}

// A save that cannot complete keeps the previous file whole and raises an
// alert (a log line here: the window has not been shown).
TEST(MainFrameSave, ASaveThatFailsKeepsThePreviousFileAndAlerts) {
  const std::string text = "[Options]\nnoOfThreads=2\n";
  const std::string path = WriteTaskFile("tasks.ini", text);
  Frame frame(path);
  frame->taskFile().Write("/Options/thresholdErrors", "5");
  {
    ScriptedSeam seam(Home());
    seam.failOn(FileSeam::kRename, "", ENOSPC);
    EXPECT_FALSE(frame->saveTaskFile());
  }
  EXPECT_EQ(TestDir::ReadFile(path), text);
  const std::string log = TestDir::ReadFile(B(frame->logWriter().getFileName()));
  EXPECT_NE(log.find(" - Could not save the task file " + path + ":"), std::string::npos) << log;
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Nothing calls them; called, the server listens on its socket file in HOME
// and the session is marked in the user's configuration of the application.
TEST(MainFrameLink, TheServerListensAndTheSessionIsMarked) {
  Frame frame(WriteTaskFile("tasks.ini", ""));
  ASSERT_TRUE(frame->RunIPCServer());
  const std::string socketFile = Home() + "/session" + std::to_string(getpid());
  EXPECT_TRUE(std::filesystem::is_socket(socketFile)) << socketFile;

  frame->RegisterSession("Ostrevin link test");
  const std::string marks =
      TestDir::ReadFile(B(wxFileConfig::GetLocalFileName("Ostrevin link test")));
  EXPECT_NE(marks.find("[Sessions]\nsession" + std::to_string(getpid()) + "=running\n"),
            std::string::npos)
      << marks;
}

// "Configuration..." opens the options dialog on the window's options, the
// lock flag, the log writer's path and the stored log-option word (whose cap
// the writer takes while the dialog opens); Cancel keeps everything, an
// accepted "&OK" makes the dialog's values the window's and the task file's.
TEST(MainFrameOptions, ConfigurationShowsTheWindowsOptionsAndOkStoresThem) {
  const std::string log = Home() + "/options.log";
  Frame frame(WriteTaskFile("options.ini", "[Options]\nLogFileName=" + log +
                                               "\nnoOfThreads=2\nthresholdErrors=40\n"
                                               "actionOnThresholdErrors=Abort\nlockfile=0\n"
                                               "[State]\nExtendedLog=22\n"));
  frame->logWriter().setMaxFileSize(0);
  const auto configure = [&](std::function<int(Configure&)> script) {
    wxCommandEvent command(wxEVT_MENU, ID_CONFIGURATION);
    wxTEST_DIALOG(frame->GetEventHandler()->ProcessEvent(command),
                  ostrevin_window_test::ExpectScripted<Configure>(std::move(script)));
  };
  struct Shown {
    int threads = 0, threshold = 0;
    std::string action, logFile;
    bool lock = true, okEnabled = false;
    LogOptionWord::Controls options;
    int capWhileOpen = -1;
  } shown;
  configure([&](Configure& dialog) {
    shown = {dialog.GetNoOfThreads(),
             dialog.GetThresholdErrors(),
             B(dialog.GetActionOnThresholdErrors()),
             B(dialog.GetFileLogName()),
             dialog.GetLockFile(),
             dialog.FindWindow(wxID_OK)->IsEnabled(),
             dialog.GetLogOptions(),
             frame->logWriter().getMaxFileSize()};
    EXPECT_EQ(dialog.GetParent(), &*frame);
    dialog.SetNoOfThreads(3);
    return wxID_CANCEL;
  });
  EXPECT_EQ(shown.threads, 2);
  EXPECT_EQ(shown.threshold, 40);
  EXPECT_EQ(shown.action, "Abort");
  EXPECT_EQ(shown.logFile, log);
  EXPECT_FALSE(shown.lock);
  EXPECT_TRUE(shown.okEnabled);
  EXPECT_TRUE(shown.options.extended);
  EXPECT_TRUE(shown.options.files);
  EXPECT_EQ(B(shown.options.size), "1MB");
  EXPECT_EQ(shown.capWhileOpen, 1);
  EXPECT_EQ(frame->settings().noOfThreads, 2);
  EXPECT_EQ(B(frame->taskFile().Read("/Options/noOfThreads")), "2");

  configure([&](Configure& dialog) {
    dialog.SetNoOfThreads(1);
    dialog.SetThresholdErrors(7);
    dialog.SetActionOnThresholdErrors("Continue");
    dialog.SetLockFile(true);
    dialog.SetLogOptions({false, false, "1GB"});
    return wxID_OK;
  });
  EXPECT_EQ(frame->settings().noOfThreads, 1);
  EXPECT_EQ(frame->settings().thresholdErrors, 7);
  EXPECT_EQ(B(frame->settings().actionOnThresholdErrors), "Continue");
  EXPECT_EQ(frame->settings().ExtendedLog, 0x81);
  EXPECT_TRUE(frame->settings().lockFile);
  EXPECT_TRUE(g_lockFile.load());
  EXPECT_EQ(frame->logWriter().getMaxFileSize(), 1024);
  EXPECT_EQ(B(frame->logWriter().getFileName()), log);
  EXPECT_TRUE(frame->logWriter().isFileOpen());
  wxFileConfig& stored = frame->taskFile();
  EXPECT_EQ(B(stored.Read("/Options/noOfThreads")), "1");
  EXPECT_EQ(B(stored.Read("/Options/lockfile")), "1");
  EXPECT_EQ(B(stored.Read("/Options/thresholdErrors")), "7");
  EXPECT_EQ(B(stored.Read("/State/ExtendedLog")), "129");
  EXPECT_EQ(B(stored.Read("/Options/LogFileName")), log);
  EXPECT_EQ(B(stored.Read("/Options/actionOnThresholdErrors")), "Continue");
  EXPECT_EQ(ModalGuard::answered(), 0);
}
