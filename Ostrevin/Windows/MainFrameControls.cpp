// MainFrame's controls: the menus, the status bar and the three notebook
// pages, built in the order the window's start-up relies on.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "Ostrevin/Files/MyLog.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/ProgramBuild.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "Ostrevin/Windows/alerts.h"

extern RUNMODE runmode;

namespace {

constexpr int kBorder = 5;

wxStaticText* label(wxWindow* parent, const wxString& text) {
  return new wxStaticText(parent, ID_LABEL, text);
}

wxTextCtrl* field(wxWindow* parent, int id, int width, bool readOnly) {
  return new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(width, -1),
                        readOnly ? wxTE_READONLY : 0);
}

wxButton* button(wxWindow* parent, int id, const wxString& text, const wxString& tip) {
  auto* control = new wxButton(parent, id, text);
  if (!tip.empty()) control->SetToolTip(tip);
  return control;
}

}  // namespace

void MainFrame::initControlPointers() {
  notebook = nullptr;
  statusBar = nullptr;
  optionsMenu = nullptr;
  taskPanel = runPanel = messagePanel = nullptr;
  newButton = deleteButton = startButton = stopButton = resumeButton = hideButton = nullptr;
  taskList = nullptr;
  messageTree = nullptr;
  startDateText = endDateText = elapsedText = nullptr;
  currentTaskText = totalWrittenText = fileCountText = nullptr;
  hiddenList = nullptr;
  processingList = nullptr;
}

void MainFrame::CreateControls() {
  m_controlsReady = false;
  createMenus();
  createStatusBar();
  notebook =
      new wxNotebook(this, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, wxNB_TOP, "notebook");
  createTaskPage();
  createRunPage();
  createMessagePage();
  // Alerts raised while the window has not been shown go to the log file.
  m_alertService->setStoreMessages(m_logWriter.get());
  stopButton->Disable();
  resumeButton->Disable();
  notebook->SetPageText(2, "Message Log (0)");
  Utils::setWindow(this);
  installLog();
  redisplayTasks();
  m_controlsReady = true;
  messageTree->addFileLogger(m_logWriter.get());
  colourStatisticsFields();
}

void MainFrame::createMenus() {
  auto* menuBar = new wxMenuBar;
  auto* fileMenu = new wxMenu;
  fileMenu->Append(ID_EXIT, "E&xit\tCtrl-X");
  menuBar->Append(fileMenu, "&File");
  optionsMenu = new wxMenu;
  optionsMenu->Append(ID_CONFIGURATION, "Configuration...");
  optionsMenu->Append(ID_SAVE_DEFAULTS, "Reset Task Defaults");
  optionsMenu->Enable(ID_SAVE_DEFAULTS, false);
  menuBar->Append(optionsMenu, "&Options");
  if (ProgramBuild::hasHelpMenu()) {
    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_ABOUT, "About");
    menuBar->Append(helpMenu, "&Help");
  }
  SetMenuBar(menuBar);
}

void MainFrame::createStatusBar() {
  statusBar = new wxStatusBar(this, ID_STATUS_BAR, wxSTB_SIZEGRIP | wxNO_BORDER, "statusBar");
  const int widths[2] = {-1, -5};
  statusBar->SetFieldsCount(2, widths);
  SetStatusBar(statusBar);
}

void MainFrame::createTaskPage() {
  taskPanel = new wxPanel(notebook, ID_TASK_PANEL, wxDefaultPosition, wxDefaultSize,
                          wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  auto* page = new wxBoxSizer(wxVERTICAL);
  auto* tasks = new wxStaticBoxSizer(new wxStaticBox(taskPanel, wxID_ANY, "Tasks"), wxHORIZONTAL);
  newButton = button(taskPanel, ID_NEW_TASK, "New", wxString());
  deleteButton = button(taskPanel, ID_DELETE_TASK, "Delete", wxString());
  tasks->Add(newButton, 0, wxALL, kBorder);
  tasks->Add(deleteButton, 0, wxALL, kBorder);
  tasks->Add(button(taskPanel, ID_SELECT_ALL, "Select All", wxString()), 0, wxALL, kBorder);
  tasks->Add(button(taskPanel, ID_DESELECT_ALL, "Deselect All", wxString()), 0, wxALL, kBorder);
  page->Add(tasks, 0, wxEXPAND | wxALL, kBorder);
  taskList = new TaskListCtl(taskPanel, TaskListCtl::kId, runmode);
  page->Add(taskList, 1, wxEXPAND | wxALL, kBorder);
  taskPanel->SetSizer(page);
  notebook->AddPage(taskPanel, "Task List");
}

void MainFrame::createRunPage() {
  runPanel = new wxPanel(notebook, ID_RUN_PANEL, wxDefaultPosition, wxDefaultSize,
                         wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
  auto* page = new wxBoxSizer(wxVERTICAL);
  page->Add(createControlBox(runPanel), 0, wxEXPAND | wxALL, kBorder);
  page->Add(createStatisticsBox(runPanel), 0, wxEXPAND | wxALL, kBorder);
  page->Add(label(runPanel, "Processing Files"), 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
  processingList = new wxListCtrl(runPanel, ID_PROCESSING_LIST, wxDefaultPosition, wxDefaultSize,
                                  wxLC_REPORT | wxLC_NO_HEADER);
  processingList->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
  page->Add(processingList, 1, wxEXPAND | wxALL, kBorder);
  runPanel->SetSizer(page);
  notebook->AddPage(runPanel, "Run and Statistics");
}

wxSizer* MainFrame::createControlBox(wxWindow* page) {
  auto* box = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, "Control"), wxHORIZONTAL);
  startButton = button(page, ID_START, "Start", "Start tasks");
  startButton->SetHelpText("Start tasks");
  stopButton = button(page, ID_STOP, "Stop", "Stop tasks");
  stopButton->SetHelpText("Stop tasks");
  resumeButton = button(page, ID_RESUME, "Resume", "Resume tasks");
  resumeButton->SetHelpText("Resume tasks");
  resumeButton->Disable();
  hideButton = button(page, ID_HIDE, "Hide GUI", "Hide GUI");
  hideButton->Disable();
  for (wxButton* control : {startButton, stopButton, resumeButton, hideButton}) {
    box->Add(control, 0, wxALL, kBorder);
  }
  return box;
}

wxSizer* MainFrame::createStatisticsBox(wxWindow* page) {
  auto* box = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, "Statistics"), wxVERTICAL);
  auto* dates = new wxBoxSizer(wxHORIZONTAL);
  startDateText = field(page, ID_START_DATE, 250, true);
  endDateText = field(page, ID_END_DATE, 250, true);
  dates->Add(label(page, "Start Date"), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  dates->Add(startDateText, 0, wxALL, kBorder);
  dates->Add(label(page, "End Date"), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  dates->Add(endDateText, 0, wxALL, kBorder);
  box->Add(dates, 0, wxEXPAND);

  auto* figures = new wxBoxSizer(wxHORIZONTAL);
  hiddenList = new wxListBox(page, ID_HIDDEN_LIST, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxLB_SINGLE);
  hiddenList->Show(false);
  figures->Add(hiddenList, 0, wxALL, kBorder);
  auto* grid = new wxFlexGridSizer(2);
  elapsedText = field(page, ID_ELAPSED, -1, true);
  currentTaskText = field(page, ID_CURRENT_TASK, 120, false);
  totalWrittenText = field(page, ID_TOTAL_WRITTEN, 120, true);
  fileCountText = field(page, ID_FILE_COUNT, 120, true);
  const std::pair<const char*, wxTextCtrl*> rows[] = {{"Elapsed Time", elapsedText},
                                                      {"Current Task", currentTaskText},
                                                      {"Total Written", totalWrittenText},
                                                      {"Number Of Files", fileCountText}};
  for (const auto& [text, control] : rows) {
    grid->Add(label(page, text), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    grid->Add(control, 0, wxALL, kBorder);
  }
  figures->Add(grid, 0);
  box->Add(figures, 0, wxEXPAND);
  return box;
}

void MainFrame::createMessagePage() {
  messagePanel = new wxPanel(notebook, ID_MESSAGE_PANEL);
  auto* page = new wxBoxSizer(wxVERTICAL);
  messageTree = new MyMessages(messagePanel, ID_MESSAGE_TREE, wxDefaultPosition, wxDefaultSize,
                               wxSUNKEN_BORDER | wxTR_HAS_BUTTONS, wxDefaultValidator, "listCtrl");
  page->Add(messageTree, 1, wxEXPAND);
  messagePanel->SetSizer(page);
  notebook->AddPage(messagePanel, "Message Log");
}

// The toolkit's log target becomes MyLog after the title and the minimum
// size are set, so that its messages reach the message log.
void MainFrame::installLog() {
  auto* log = new MyLog(wxLog::GetActiveTarget());
  SetTitle("Varnholt Zephyrine Appliance data recovery utility");
  SetMinSize(wxSize(850, 600));
  wxLog::SetActiveTarget(log);
}

// The six fields look like labels.
void MainFrame::colourStatisticsFields() {
  const wxColour background = taskPanel->GetBackgroundColour();
  for (wxTextCtrl* control : {startDateText, endDateText, elapsedText, currentTaskText,
                              totalWrittenText, fileCountText}) {
    control->SetBackgroundColour(background);
  }
}
