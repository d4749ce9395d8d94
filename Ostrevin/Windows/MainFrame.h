// MainFrame: the recovery program's only top-level window, and the owner of
// everything the window thread works on: the task file (taskConfig), the log
// file writer, the alert service, the one-minute timer, the stopwatches, the
// task list, the statistics fields and the message log page.
//
// Its constructor makes the start-up checks that end the process: exit status
// 4 when the task file is missing, 1 when the SHA-1 self test fails (after
// its alert), 100 when the log file cannot be opened. Before the task file is
// parsed, a byte copy of it is kept with ".bkp" appended. The task file's path
// is made absolute against the working directory of that moment, so that the
// dialogs' file choosers, which move the working directory, cannot send a
// later save elsewhere. The window makes itself the target of the worker
// events and installs MyLog, so the toolkit's own log messages become error
// lines.
//
// The program ends through Finish: at once with status 0 when no task runs.
// The window itself is never destroyed on the program's paths; when it is
// (tests), it stops being the worker events' target. Everything runs on the
// window thread.
#pragma once

#include <memory>
#include <vector>

#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/stopwatch.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "Ostrevin/Files/RunMode.h"
#include "Ostrevin/Windows/MessageLogLines.h"
#include "Ostrevin/Windows/RunState.h"
#include "Ostrevin/Windows/StatisticsDisplay.h"
#include "Ostrevin/Windows/TaskSettings.h"

class DirThread;
class EngineLauncher;
class TimeRange;
class MyMessages;
class MyServer;
class StoreMessages;
class TaskListCtl;
class ThreshHoldGetter;
class alerts;
class wxButton;
class wxListBox;
class wxListCtrl;
class wxMenu;
class wxPanel;
class wxProcessEvent;
struct WorkerEvent;
class wxStatusBar;
class wxTextCtrl;

// Window ids of the main window and its controls. Some ids are shared on
// purpose: the status bar and the task list (10001), the Resume button and the
// elapsed-time field (10028).
enum MainFrameId {
  ID_MAIN_FRAME = 10000,
  ID_STATUS_BAR = 10001,
  ID_STOP = 10002,
  ID_NEW_TASK = 10003,
  ID_ABOUT = 10004,
  ID_NOTEBOOK = 10005,
  ID_MESSAGE_TREE = 10006,
  ID_RUN_PANEL = 10007,
  ID_CURRENT_TASK = 10008,
  ID_START = 10011,
  ID_MESSAGE_PANEL = 10012,
  ID_HIDDEN_LIST = 10014,
  ID_PROCESSING_LIST = 10015,
  ID_START_DATE = 10016,
  ID_END_DATE = 10017,
  ID_TOTAL_WRITTEN = 10020,
  ID_FILE_COUNT = 10022,
  ID_CONFIGURATION = 10024,
  ID_RESUME = 10028,
  ID_ELAPSED = 10028,
  ID_SAVE_DEFAULTS = 10029,
  ID_HIDE = 10031,
  ID_TIMER = 10040,
  ID_TASK_PANEL = 10045,
  ID_DELETE_TASK = 10601,
  ID_SELECT_ALL = 10606,
  ID_DESELECT_ALL = 10607,
  ID_EXIT = 5006,
  ID_LABEL = 5105,
};

class MainFrame : public wxFrame {
 public:
  // `session` and `taskFile` are empty when the options were not given.
  MainFrame(wxWindow* parent, wxWindowID id, const wxString& programPath, const wxString& session,
            const wxString& taskFile);
  ~MainFrame() override;
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Creates the frame (title, position, size, style as given), its controls,
  // and centres it.
  bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
              const wxSize& size, long style);
  void CreateControls();
  void setRunmode(RUNMODE value) { m_runMode = value; }

  // The exit question: true at once when no task runs; while one runs, the
  // task is held and the user is asked, true on OK.
  bool checkIfUserMeantToFinish();
  // Ends the program: at once with status 0 when no task runs, else the task
  // is stopped and the program ends when its end has been handled.
  void Finish();
  // Writes taskConfig to the task file whole (TaskFile::save); a save that
  // cannot complete raises an alert and leaves the previous file. True when
  // it was saved.
  bool saveTaskFile();
  // Loads the program options and the settings of the current task from
  // `config` (the task file): the working copy, the locking flag, the kept
  // time range (dropped when invalid or its text is empty, never rebuilt from
  // a changed text), the log file and its size cap, the appliance address of
  // the destination, the current task's status (its row shows the stored
  // state; a task left "Running" loads as "Aborted", which enables Resume),
  // the statistics fields, and the log file's header: the program's lines at
  // the first load, the task's whenever it differs from the one logged last.
  void setValuesFromConfig(wxConfigBase* config);
  // currentTask := the next task to run, whose settings are then loaded.
  void loadNextTask();
  // The stored state of task `task` (0-based), "TASK_NEVER_RUN" when none.
  wxString getTaskState(int task);
  // The task to run next (TaskSettings::nextTaskToRun), -1 for none.
  int getNextTaskToRun();
  // Rebuilds the task list and the task count from the task file. Without a
  // count (or with 0) the tasks are probed: every group from Task_01 on that
  // has a source counts, and the count becomes the rows shown; a stored count
  // stays even when a task without a source ends the list early.
  void redisplayTasks();

  // Records the run's state, statistics and resume entries in taskConfig
  // (TaskStateWrite::write, the clock's seconds now); nothing before the
  // controls exist, and unforced nothing within 30 s of the last write.
  void WriteStateFile(bool force);
  // Every task not on hold back to "never run" before a fresh run
  // (TaskStateWrite::resetToPristine).
  void setAllTasksStatesToPristine();
  // The defaults word of new tasks (the task dialog's "&Save As Defaults");
  // 0 means the built-in start values.
  int taskDefaults() const { return m_taskDefaults; }
  void setTaskDefaults(int word) { m_taskDefaults = word; }
  // Where the run stands between state writes; the run control and the
  // worker events keep it.
  RunState& runState() { return m_runState; }
  // A task has left the task file: the message log, the list and the
  // current task follow it.
  void taskDeleted(int task);

  // The output of "mount -t nfs" behind the appliance address; tests put
  // their own text in place, null restores the command.
  using MountQuery = wxString (*)();
  static void replaceMountQuery(MountQuery query);

  // Switches the log writer to the task file's log file name when it is
  // longer than one character and its directory exists, else to the default
  // name (home, "/", the window's title, the session, "_PID_%u", ".log"),
  // which is written back to the task file.
  void openLogFile();

  // The link between program instances and its session marker; nothing in
  // the program calls them. The server listens under MyServer::serviceName
  // of this process; false when it cannot.
  bool RunIPCServer();
  // "running" under "/Sessions/session<pid>" in the user's configuration of
  // `applicationName`, vendor "Quillane".
  void RegisterSession(const wxString& applicationName);

  wxFileConfig& taskFile() { return *taskConfig; }
  const wxString& taskFilePath() const { return m_taskFilePath; }
  StoreMessages& logWriter() { return *m_logWriter; }
  alerts& alertService() { return *m_alertService; }
  const wxString& startDirectory() const { return m_startDirectory; }
  const wxString& programPath() const { return m_programPath; }
  const wxString& sessionName() const { return m_sessionName; }
  RUNMODE runMode() const { return m_runMode; }
  bool controlsReady() const { return m_controlsReady; }
  bool quitRequested() const { return m_quitRequested; }
  int currentTask() const { return m_currentTask; }
  int noOfTasks() const { return m_noOfTasks; }
  const wxString& runStatus() const { return m_runStatus; }
  const TaskSettings& settings() const { return m_settings; }
  const wxString& applianceAddress() const { return m_applianceAddress; }
  const TimeRange* timeRange() const { return m_timeRange.get(); }

  // Run control (MainFrameRun.cpp, MainFrameTimer.cpp). startProcessing
  // starts the current task: mode ID_START a fresh run, ID_RESUME the resume
  // of a stopped one, 1 the next task of a running run. The window waits up
  // to 15 s for the new task's traverser, ticks the timer once, gives the
  // traverser the selection policy and starts the one-minute timer.
  void startProcessing(int mode);
  // The statistics fields from the counters; unforced at most every 250 ms.
  void ShowStatistics(bool force);
  // The run's task thread (null when none) and its flags, for the other
  // parts of the window and for tests.
  DirThread* dirThread() const { return m_dirThread; }
  bool stopRequested() const { return m_stopRequested; }
  bool nextTaskRequested() const { return m_nextTaskRequested; }
  bool abortAllRequested() const { return m_abortAllRequested; }
  void setNextTaskRequested(bool value) { m_nextTaskRequested = value; }
  void setAbortAllRequested(bool value) { m_abortAllRequested = value; }
  int errorsAtRunStart() const { return m_errorsAtRunStart; }
  StatisticsCounters& counters() { return m_settings.counters; }
  wxTimer& tickTimer() { return *m_tickTimer; }
  TimeRange* timeRange() { return m_timeRange.get(); }

  // Worker events (MainFrameEvents.cpp). AsyncExec starts the engine a file
  // thread of `slot` asked for; OnTerminateProcess records an engine's end.
  // Both go to the engine launcher over startDirectory, which binds the
  // process objects' end events itself.
  void AsyncExec(const wxArrayString& arguments, int slot);
  void OnTerminateProcess(wxProcessEvent& event);

  // Controls, for the other parts of the window and for tests.
  wxNotebook* notebook = nullptr;
  wxStatusBar* statusBar = nullptr;
  wxMenu* optionsMenu = nullptr;
  wxPanel* taskPanel = nullptr;
  wxPanel* runPanel = nullptr;
  wxPanel* messagePanel = nullptr;
  wxButton* newButton = nullptr;
  wxButton* deleteButton = nullptr;
  wxButton* startButton = nullptr;
  wxButton* stopButton = nullptr;
  wxButton* resumeButton = nullptr;
  wxButton* hideButton = nullptr;
  TaskListCtl* taskList = nullptr;
  MyMessages* messageTree = nullptr;
  wxTextCtrl* startDateText = nullptr;
  wxTextCtrl* endDateText = nullptr;
  wxTextCtrl* elapsedText = nullptr;
  wxTextCtrl* currentTaskText = nullptr;
  wxTextCtrl* totalWrittenText = nullptr;
  wxTextCtrl* fileCountText = nullptr;
  wxListBox* hiddenList = nullptr;
  wxListCtrl* processingList = nullptr;

 private:
  void loadTaskFile(const wxString& path);
  void checkSelfTest();
  void initControlPointers();
  void createMenus();
  void createStatusBar();
  void createTaskPage();
  void createRunPage();
  wxSizer* createControlBox(wxWindow* page);
  wxSizer* createStatisticsBox(wxWindow* page);
  void createMessagePage();
  void colourStatisticsFields();
  void installLog();
  wxString defaultLogFileName() const;
  void keepTimeRange(const wxString& text);
  void showStatus();
  void showStoredStatistics();
  void writeLogHeader(wxConfigBase& config);
  void selectAllTasks(bool select);
  std::vector<int> selectedRows() const;
  // Makes the window one pixel wider and back, so that it lays itself out.
  void relayout();
  // Keeps currentTask on the same task when task `task` has left the file:
  // a later task moves down by one, and when the current task itself went
  // the next task to run is loaded.
  void followDeletedTask(int task);

  // Handlers of this window; the others named in the event table below are
  // the commands of the run control, the task list and the dialogs.
  void OnCloseWindow(wxCloseEvent& event);
  void OnShow(wxShowEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnExitClick(wxCommandEvent& event);
  void OnMenuconfigClick(wxCommandEvent& event);
  void OnMenuSaveDefaultsClick(wxCommandEvent& event);
  void OnMenuitemClick(wxCommandEvent& event);
  void OnNotebookPageChanged(wxNotebookEvent& event);
  void OnSelChange(wxNotebookEvent& event);
  void OnNewTaskButtonClick(wxCommandEvent& event);
  void OnTaskSelAll(wxCommandEvent& event);
  void OnTaskSelNone(wxCommandEvent& event);
  void OnButtonStartClick(wxCommandEvent& event);
  void OnButtonStopClick(wxCommandEvent& event);
  void OnButtonResumeClick(wxCommandEvent& event);
  void OnButtonHideClick(wxCommandEvent& event);
  void OnWorkerEvent(wxCommandEvent& event);
  void TrapEditRequest(wxCommandEvent& event);
  void TrapDeleteRequest(wxCommandEvent& event);

  std::unique_ptr<wxFileConfig> taskConfig;
  wxString m_taskFilePath;
  wxString m_sessionName;
  wxString m_programPath;
  wxString m_startDirectory;
  std::unique_ptr<StoreMessages> m_logWriter;
  std::unique_ptr<alerts> m_alertService;
  std::unique_ptr<wxTimer> m_tickTimer;
  std::unique_ptr<wxStopWatch> m_runWatch;
  std::unique_ptr<wxStopWatch> m_quotaWatch;
  std::unique_ptr<MyServer> m_ipcServer;
  DirThread* m_dirThread = nullptr;
  std::unique_ptr<EngineLauncher> m_engines;
  TaskSettings m_settings;
  std::unique_ptr<TimeRange> m_timeRange;
  wxString m_applianceAddress;

  // Run control.
  void attachRunViews();
  // A task thread still running when the window goes (tests) is stopped and
  // waited for, so that nothing posts to a window that is gone.
  void endRunForDestruction();
  void setRunControls();
  void startLines(int mode);
  // True, after saying so, when the engine is not in the start directory.
  bool engineMissing();
  // A line in the log for a task setting that was not taken as it stands.
  void reportRefusedSettings();
  void resetRunCounters();
  void prepareSlots();
  void endPreviousTask();
  void createDirThread();
  void startPoller();
  void waitForTraverser();
  void addInfoLine(const wxString& text);
  bool waitForTraverserInTick();
  void checkDiskSpace();
  void checkIntervalQuota();
  void checkTimeRange();
  // Worker events.
  void extendedLogLine(const wxString& text);
  void showInRow(int slot, const wxString& text, bool fit);
  void onFileProgress(const WorkerEvent& record);
  void onFileFinished(const WorkerEvent& record);
  void onDirectory(const WorkerEvent& record);
  void onStartEngine(const WorkerEvent& record);
  void onDumpHandles();
  void onError(int type, const wxString& message);
  void stopSequence();
  // The ends of tasks and runs (MainFrameCompletion.cpp).
  void onRunBoundary(int type);
  void onTaskWalkEnded();
  void onRunEnded(int type);
  void accountRunningTime();
  void setIdleControls(bool stopped);
  StatisticsDisplay m_statisticsDisplay;
  MessageLogLines m_logLines;
  ThreshHoldGetter* m_poller = nullptr;
  int64_t m_quotaStartMs = 0;  // the interval quota's start on RunClock
  int m_errorsAtRunStart = 0;
  bool m_nextTaskRequested = false;
  bool m_abortAllRequested = false;

  int m_noOfTasks = 0;
  int m_logHeaderTask = -1;
  unsigned long m_logOpenError = 0;  // the system's error of the last failed log open
  RUNMODE m_runMode = RUNMODE_REVERT;
  wxString m_runStatus;
  int m_currentTask = -1;
  bool m_quitRequested = false;
  bool m_stopRequested = false;
  bool m_controlsReady = false;
  int m_taskDefaults = 0;
  RunState m_runState;

  wxDECLARE_EVENT_TABLE();
};
