/*
 * Carries the main window from start-up to closing. The constructor loads the task file, checks
 * SHA-1, builds the window and then loads a task; a failure of the file, the check or the log ends
 * the process with a status of its own. The settings in taskConfig are shared: openLogFile reads
 * and changes them, and saveTaskFile writes them out. Closing asks the user through
 * checkIfUserMeantToFinish and then calls Finish, which ends the process at once or, while a
 * worker thread exists, tells that thread to stop and returns.
 */
#include "Ostrevin/Windows/MainFrame.h"

#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CSHA1.h"
#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/MyServer.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/TaskFile.h"
#include "Ostrevin/Files/TimeRange.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/ByteOrderMark.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/ProgramBuild.h"
#include "Ostrevin/Windows/SelfTestSeam.h"
#include "Ostrevin/Windows/alerts.h"

namespace {

// The program's statuses of a start-up that cannot go on.
constexpr int kExitNoTaskFile = 4;
constexpr int kExitSelfTestFailed = 1;
constexpr int kExitNoLogFile = 100;

// The process ends here: the window is never destroyed on these paths.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  // std::exit unwinds no stack, so neither ~MainFrame nor the destructors of the caller's locals
  // run.
  std::exit(status);
}

// `path` against the working directory of this moment.
wxString absolutePath(const wxString& path) {
  if (wxFileName(path).IsAbsolute()) return path;
  return wxGetCwd() + wxFILE_SEP_PATH + path;
}

std::string bytesOf(const wxString& text) { return FileNameConv::toBytes(text); }

}  // namespace

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
  EVT_CLOSE(MainFrame::OnCloseWindow)
  EVT_SHOW(MainFrame::OnShow)
  EVT_TIMER(ID_TIMER, MainFrame::OnTimer)
  EVT_MENU(ID_EXIT, MainFrame::OnExitClick)
  EVT_MENU(ID_CONFIGURATION, MainFrame::OnMenuconfigClick)
  EVT_MENU(ID_SAVE_DEFAULTS, MainFrame::OnMenuSaveDefaultsClick)
  EVT_MENU(ID_ABOUT, MainFrame::OnMenuitemClick)
  EVT_NOTEBOOK_PAGE_CHANGED(ID_NOTEBOOK, MainFrame::OnNotebookPageChanged)
  EVT_NOTEBOOK_PAGE_CHANGED(ID_NOTEBOOK, MainFrame::OnSelChange)
  EVT_BUTTON(ID_NEW_TASK, MainFrame::OnNewTaskButtonClick)
  EVT_BUTTON(ID_SELECT_ALL, MainFrame::OnTaskSelAll)
  EVT_BUTTON(ID_DESELECT_ALL, MainFrame::OnTaskSelNone)
  EVT_BUTTON(ID_START, MainFrame::OnButtonStartClick)
  EVT_BUTTON(ID_STOP, MainFrame::OnButtonStopClick)
  EVT_BUTTON(ID_RESUME, MainFrame::OnButtonResumeClick)
  EVT_BUTTON(ID_HIDE, MainFrame::OnButtonHideClick)
  EVT_MENU(WORKER_EVENT_ID, MainFrame::OnWorkerEvent)
  EVT_MENU(EDIT_TASK_EVENT_ID, MainFrame::TrapEditRequest)
  EVT_BUTTON(ID_DELETE_TASK, MainFrame::TrapDeleteRequest)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& programPath,
                     const wxString& session, const wxString& taskFile)
    : m_sessionName(session) {
  g_lockFile = true;
  m_tickTimer = std::make_unique<wxTimer>(this, ID_TIMER);
  m_startDirectory = wxGetCwd();
  // Made before the task file is loaded, because loadTaskFile and checkSelfTest report their
  // failures through it.
  m_alertService = std::make_unique<alerts>(wxTheApp->GetAppName());
  loadTaskFile(taskFile);
  m_programPath = programPath;
  General::initializeProcessInfo();
  General::upgradePrivileges();
  checkSelfTest();
  m_runWatch = std::make_unique<wxStopWatch>();
  m_quotaWatch = std::make_unique<wxStopWatch>();
  m_logWriter = std::make_unique<StoreMessages>(wxString());
  Create(parent, id, _("Ostrevin"), wxDefaultPosition, wxSize(800, 700),
         wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
             wxCLOSE_BOX);
  loadNextTask();
  // The log file has to be open once the task is loaded, or the start-up ends here. The box
  // explains the failure with the error code that openLogFile kept.
  if (!m_logWriter->isFileOpen()) {
    {
      wxLogNull noLog;
      const wxString text = "Could not open file " + m_logWriter->getFileName() + ":" +
                            wxSysErrorMsgStr(m_logOpenError);
      m_alertService->messageBox(bytesOf(text).c_str(), "Error opening log file",
                                 wxOK | wxICON_ERROR);
    }
    endProcess(kExitNoLogFile);
  }
}

// The backup copy holds the file as it was before the program touched it; a
// copy that fails is not reported. A file that exists but cannot be read
// ends the start-up as a missing one does, with a box that says why: taken
// for an empty one, its tasks would be saved over at the end.
void MainFrame::loadTaskFile(const wxString& path) {
  if (path.empty() || !wxFileExists(path)) endProcess(kExitNoTaskFile);
  // Made absolute at once, because saveTaskFile uses this path later and a change of the working
  // directory in between would send a relative one elsewhere.
  m_taskFilePath = absolutePath(path);
  if (ProgramBuild::rewritesByteOrderMark()) ByteOrderMark::rewriteWithoutMark(m_taskFilePath);
  int readError = 0;
  taskConfig = TaskFile::parse(m_taskFilePath, &readError);
  if (readError != 0) {
    m_alertService->messageBox(bytesOf("The task file " + m_taskFilePath +
                                       " cannot be read: " + wxSysErrorMsgStr(readError))
                                   .c_str(),
                               "Message", wxOK | wxICON_ERROR);
    endProcess(kExitNoTaskFile);
  }
  wxLogNull noLog;
  // Copying after the parse means that a file that cannot be read leaves an earlier backup
  // untouched; a readable one overwrites it.
  wxCopyFile(m_taskFilePath, m_taskFilePath + ".bkp", true);
}

// No log writer is attached to the alerts yet: the failure is a box.
void MainFrame::checkSelfTest() {
  if (SelfTestSeam::passes()) return;
  m_alertService->messageBox("SHA1 is not producing the correct results", "Message", wxOK);
  endProcess(kExitSelfTestFailed);
}

MainFrame::~MainFrame() {
  endRunForDestruction();
  Utils::setWindow(nullptr);
  // The alerts and the tree are handed plain pointers to the log writer, so both are cleared
  // before m_logWriter is reset; otherwise they could reach a deleted object.
  if (m_alertService) m_alertService->setStoreMessages(nullptr);
  // The tree goes with the window's children, after the log writer.
  if (messageTree != nullptr) messageTree->addFileLogger(nullptr);
  if (m_logWriter) m_logWriter->addMessage(wxString(), false);
  m_logWriter.reset();
  m_tickTimer.reset();
}

bool MainFrame::Create(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position, const wxSize& size, long style) {
  initControlPointers();
  if (!wxFrame::Create(parent, id, title, position, size, style)) return false;
  CreateControls();
  attachRunViews();
  Centre(wxBOTH);
  return true;
}

// The title and the session name are joined without a separator: title "Ostrevin", session "Night"
// and process 4321 give "OstrevinNight_PID_4321.log" in the home directory. The process id keeps
// the names of programs running side by side apart.
wxString MainFrame::defaultLogFileName() const {
  return wxGetHomeDir() + wxFILE_SEP_PATH + GetTitle() + m_sessionName +
         wxString::Format("_PID_%u", unsigned(wxGetProcessId())) + ".log";
}

void MainFrame::openLogFile() {
  const wxString name = taskConfig->Read("/Options/LogFileName", wxString());
  wxString chosen = name;
  // The default replaces a name of at most one character and one whose directory does not exist. A
  // bare "run.log" has an empty directory part, so it is replaced too. The replacement goes into
  // taskConfig and reaches the disk with the next saveTaskFile.
  if (name.length() <= 1 || !wxDirExists(wxFileName(name).GetPath(wxPATH_GET_VOLUME))) {
    chosen = defaultLogFileName();
    taskConfig->Write("/Options/LogFileName", chosen);
  }
  // What the system said, before later calls change the last error.
  if (!m_logWriter->setFileName(chosen)) m_logOpenError = wxSysErrorCode();
}

bool MainFrame::saveTaskFile() {
  if (TaskFile::save(*taskConfig, m_taskFilePath)) return true;
  const unsigned long error = wxSysErrorCode();
  const wxString text =
      "Could not save the task file " + m_taskFilePath + ":" + wxSysErrorMsgStr(error);
  m_alertService->messageBox(bytesOf(text).c_str(), "Error saving task file", wxOK | wxICON_ERROR);
  return false;
}

bool MainFrame::RunIPCServer() {
  m_ipcServer = std::make_unique<MyServer>();
  return m_ipcServer->Create(MyServer::serviceName(wxGetProcessId()));
}

void MainFrame::RegisterSession(const wxString& applicationName) {
  // The local configuration object writes its changes out when it is destroyed, so the entry is
  // stored as the function returns.
  wxFileConfig sessions(applicationName, "Quillane");
  sessions.Write(wxString::Format("/Sessions/session%lu", wxGetProcessId()), "running");
}

bool MainFrame::checkIfUserMeantToFinish() {
  if (m_runStatus != "Running") return true;
  // The worker gets sleepThread(1) before the question and sleepThread(0) after it, whatever the
  // answer. The modal box goes on handling events, so the pointer is tested afresh afterwards.
  if (m_dirThread != nullptr) m_dirThread->sleepThread(1);
  wxMessageDialog question(this,
                           "The program is still running. Do you want to terminate the program?",
                           "Abort", wxOK | wxCANCEL | wxICON_EXCLAMATION);
  const bool finish = question.ShowModal() == wxID_OK;
  if (m_dirThread != nullptr) m_dirThread->sleepThread(0);
  return finish;
}

void MainFrame::Finish() {
  m_quitRequested = true;
  // Without a worker the process ends here and nothing below runs. With one, Finish only requests
  // the stop and returns while the window still exists; the disabled button keeps the user from
  // asking for a stop again.
  if (m_dirThread == nullptr) endProcess(0);
  m_tickTimer->Stop();
  m_dirThread->stopThread();
  m_stopRequested = true;
  stopButton->Disable();
}

// The task file is not deleted first: the save replaces it whole or leaves
// it as it was.
void MainFrame::OnCloseWindow(wxCloseEvent& event) {
  // Saved before the question, because Finish does not return when there is no worker. The file is
  // therefore written even if the user then chooses to stay.
  saveTaskFile();
  if (!IsShown()) m_alertService->messageBox("Session Ended", "Message", wxOK);
  if (checkIfUserMeantToFinish()) {
    Finish();
    return;
  }
  if (event.CanVeto()) event.Veto();
}

// Alerts are boxes while the window is shown and log lines while it is not.
void MainFrame::OnShow(wxShowEvent& event) {
  m_alertService->setStoreMessages(event.IsShown() ? nullptr : m_logWriter.get());
  event.Skip();
}

void MainFrame::OnExitClick(wxCommandEvent&) {
  if (checkIfUserMeantToFinish()) Finish();
}

void MainFrame::OnMenuitemClick(wxCommandEvent&) {}

// Both page-change handlers are bound to the same notebook id. Skipping the event lets the table
// search go on to OnSelChange, which would otherwise not be called.
void MainFrame::OnNotebookPageChanged(wxNotebookEvent& event) { event.Skip(); }

void MainFrame::OnSelChange(wxNotebookEvent& event) {
  // Page changes that arrive before the controls are ready are ignored. After that, a switch to
  // the first page, index 0, writes the state file and then redraws the tasks.
  if (!m_controlsReady) return;
  if (event.GetSelection() != 0) return;
  WriteStateFile(true);
  redisplayTasks();
}

// Hiding does not end the program; through OnShow it also turns later alerts from boxes into log
// lines.
void MainFrame::OnButtonHideClick(wxCommandEvent&) { Hide(); }

void MainFrame::OnTaskSelAll(wxCommandEvent&) { selectAllTasks(true); }
void MainFrame::OnTaskSelNone(wxCommandEvent&) { selectAllTasks(false); }
