/*
 * Builds the options dialog and exchanges its values with the caller through setters and getters,
 * which go straight to the controls, so Create must have succeeded before they are used. The
 * option values themselves are not applied here. Clearing the messages, truncating the log and
 * choosing a log file act at once, whether or not the dialog is later left with OK. The log file
 * is picked through m_choosers, which is the dialog's own ToolkitChoosers unless setChoosers names
 * another.
 */
#include "Ostrevin/Windows/Configure.h"

#include <algorithm>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/MessageLogLines.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/ProgramBuild.h"
#include "Ostrevin/Windows/ToolkitChoosers.h"

wxIMPLEMENT_DYNAMIC_CLASS(Configure, wxDialog);

// The spin controls share id 10031 and are bound to nothing; the extended-log
// box is connected to OnToggleExtendedLogging when it is built.
wxBEGIN_EVENT_TABLE(Configure, wxDialog)
  EVT_BUTTON(ID_CLEAR_ALL, Configure::OnClearallmessagesbuttonClick)
  EVT_BUTTON(ID_TRUNCATE, Configure::OnTruncateClick)
  EVT_BUTTON(ID_LOG_BROWSE, Configure::OnLogBrowseClick)
  EVT_BUTTON(wxID_OK, Configure::OnOkClick)
wxEND_EVENT_TABLE()

namespace {

// The first entry is preselected and is also the fallback of SetActionOnThresholdErrors, so the
// order matters.
const wxString kBehaviours[] = {"Next Task", "Abort", "Continue"};

const int kMargin = 15;
const int kRowGap = 5;
const int kBorder = 5;
const int kLineWidth = 350;
const int kListWidth = 100;

const int kLabelFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL;

wxComboBox* readOnlyList(wxWindow* parent, wxWindowID id, const wxArrayString& choices,
                         const wxString& initial) {
  auto* list = new wxComboBox(parent, id, initial, wxDefaultPosition, wxSize(kListWidth, -1),
                              choices, wxCB_READONLY | wxCB_DROPDOWN);
  list->SetStringSelection(initial);
  // At least 100 pixels, and wide enough for every entry.
  list->SetMinSize(wxSize(std::max(list->GetBestSize().x, kListWidth), -1));
  return list;
}

wxStaticText* addLabel(wxGridBagSizer* grid, int row, const wxString& label) {
  auto* text = new wxStaticText(grid->GetContainingWindow(), wxID_STATIC, label);
  grid->Add(text, wxGBPosition(row, 0), wxDefaultSpan, kLabelFlags);
  return text;
}

void addControl(wxGridBagSizer* grid, int row, wxWindow* control) {
  grid->Add(control, wxGBPosition(row, 1), wxDefaultSpan, kLabelFlags);
}

void addLine(wxGridBagSizer* grid, int row) {
  grid->Add(new wxStaticLine(grid->GetContainingWindow(), wxID_STATIC, wxDefaultPosition,
                             wxSize(kLineWidth, -1), wxLI_HORIZONTAL),
            wxGBPosition(row, 0), wxGBSpan(1, 2), wxGROW | wxALIGN_CENTER_VERTICAL);
}

}  // namespace

// First half of a two-step construction, which the dynamic class macro above relies on: no window
// or control exists until Create has run.
Configure::Configure() { Init(); }

Configure::Configure(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

Configure::~Configure() = default;

// Runs before Create in both constructors, so m_choosers is set from the start. The unique_ptr
// owns the default object, and m_choosers only borrows it.
void Configure::Init() {
  m_toolkitChoosers = std::make_unique<ToolkitChoosers>();
  m_choosers = m_toolkitChoosers.get();
}

// The position argument has no effect, because the dialog is centred. When the window cannot be
// made, it returns before any control is built.
bool Configure::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint&,
                       const wxSize& size, long style) {
  // Command events raised inside the dialog stay in the dialog.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  if (!wxDialog::Create(parent, id, caption, wxDefaultPosition, size, style)) return false;
  CreateControls();
  // Fit replaces the given size by what the controls need, SetSizeHints keeps the user from
  // shrinking the dialog below that, and Centre comes last because it works from the final size.
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Centre();
  return true;
}

// The order of the three calls is the order on screen from top to bottom, and also the tab order,
// which follows the creation of the controls.
void Configure::CreateControls() {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  SetSizer(outer);
  auto* body = new wxBoxSizer(wxVERTICAL);
  outer->Add(body, 1, wxGROW | wxALL, kMargin);
  createOptionGrid(body);
  createLogFrame(body);
  createButtonRow(body);
}

// Labels stand in column 0 and controls in column 1, while a separator line spans both. Two items
// must not share a cell, so a new row needs a free row number.
void Configure::createOptionGrid(wxSizer* body) {
  auto* grid = new wxGridBagSizer(kRowGap, kBorder);
  // addLabel and addLine take the parent of their new windows from the grid, so this must come
  // before the first row.
  grid->SetContainingWindow(this);
  body->Add(grid, 0, wxGROW | wxBOTTOM, kBorder);

  addLabel(grid, 0, "&Number Of Threads :");
  const int most = ProgramBuild::maxThreads();
  // The build's maximum is both the upper limit and the starting value. The control wraps: with a
  // maximum of 8, one step up from 8 gives 1.
  m_threads = new wxSpinCtrl(this, ID_SPIN, wxString::Format("%d", most), wxDefaultPosition,
                             wxDefaultSize, wxSP_ARROW_KEYS | wxSP_WRAP, 1, most, most);
  addControl(grid, 0, m_threads);
  addLine(grid, 1);
  addLabel(grid, 2, "&Errors Threshold :");
  // Starts at 30 within 1 to 300; without the wrap style the arrows stop at either end.
  m_threshold = new wxSpinCtrl(this, ID_SPIN, "30", wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS, 1, 300, 30);
  addControl(grid, 2, m_threshold);
  addLabel(grid, 3, "&Threshold Behavior : ");
  wxArrayString behaviours(WXSIZEOF(kBehaviours), kBehaviours);
  m_behaviour = readOnlyList(this, ID_BEHAVIOUR, behaviours, kBehaviours[0]);
  addControl(grid, 3, m_behaviour);
  // Both spin controls take the size of the behaviour list, which is made
  // wide enough for their arrows where the toolkit draws them wider.
  const int width = std::max(m_behaviour->GetMinSize().x, m_threads->GetBestSize().x);
  // The list is widened first, because the spin controls then copy its minimum size. A list of 100
  // and a spin control that wants 130 pixels give 130 for all three.
  m_behaviour->SetMinSize(wxSize(width, m_behaviour->GetBestSize().y));
  m_threads->SetMinSize(m_behaviour->GetMinSize());
  m_threshold->SetMinSize(m_behaviour->GetMinSize());
  addLine(grid, 4);
  addLabel(grid, 5, "Log Messages Tab: ");
  m_clearAll = new wxButton(this, ID_CLEAR_ALL, "&Clear All Messages");
  addControl(grid, 5, m_clearAll);
  // One of the two rows is shown: the upgrade flag matters to the Windows
  // engine only, and there the lock box is hidden but still carries the flag.
  const bool lockRow = ProgramBuild::showsLockRow();
  addLabel(grid, 6, "Lock Files: ")->Show(lockRow);
  // Both check boxes are created whichever row is shown, so the setters and getters of the two
  // flags need no check of the build.
  m_lockFile = new wxCheckBox(this, wxID_ANY, wxString());
  addControl(grid, 6, m_lockFile);
  m_lockFile->Show(lockRow);
  addLabel(grid, 7, "Upgrade Priveleges: ")->Show(!lockRow);
  m_upgradePriv = new wxCheckBox(this, wxID_ANY, wxString());
  addControl(grid, 7, m_upgradePriv);
  m_upgradePriv->Show(!lockRow);
}

void Configure::createLogFrame(wxSizer* body) {
  auto* frame = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxString()), wxVERTICAL);
  body->Add(frame, 0, wxGROW | wxTOP | wxBOTTOM, kBorder);
  // The frame's controls are children of the static box, not of the dialog. Their button events
  // still climb to the dialog, where the event table handles them.
  wxWindow* box = frame->GetStaticBox();

  auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
  frame->Add(nameRow, 0, wxGROW | wxALL, kBorder);
  nameRow->Add(new wxStaticText(box, wxID_STATIC, "Log File Name:"), 0, kLabelFlags | wxRIGHT,
               kBorder);
  // Read-only, so the name changes only through SetFileLogName and a typed path cannot skip the
  // creation test in OnLogBrowseClick.
  m_logFile =
      new wxTextCtrl(box, ID_LOG_FILE, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  m_logFile->SetBackgroundColour(GetBackgroundColour());
  nameRow->Add(m_logFile, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder);
  nameRow->Add(
      new wxButton(box, ID_LOG_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
      wxALIGN_CENTER_VERTICAL);

  auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
  frame->Add(sizeRow, 0, wxGROW | wxALL, kBorder);
  sizeRow->Add(new wxStaticText(box, wxID_STATIC, "&Maximum Log File Size :"), 0,
               kLabelFlags | wxRIGHT, kBorder);
  m_logSize = readOnlyList(box, wxID_ANY, LogOptionWord::sizeChoices(), "Unlimited");
  sizeRow->Add(m_logSize, 0, wxALIGN_CENTER_VERTICAL);
  sizeRow->AddStretchSpacer(1);
  sizeRow->Add(new wxButton(box, ID_TRUNCATE, "Tr&uncate Log"), 0, wxALIGN_CENTER_VERTICAL);

  auto* optionsRow = new wxBoxSizer(wxHORIZONTAL);
  frame->Add(optionsRow, 0, wxGROW | wxALL, kBorder);
  m_extended = new wxCheckBox(box, wxID_ANY, "E&xtended Active Log File");
  // The box has no fixed id that an event table entry could name, so it is bound through its
  // pointer.
  m_extended->Bind(wxEVT_CHECKBOX, &Configure::OnToggleExtendedLogging, this);
  optionsRow->Add(m_extended, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 3 * kBorder);
  m_logOptionsLabel = new wxStaticText(box, wxID_STATIC, "Log Options :");
  optionsRow->Add(m_logOptionsLabel, 0, kLabelFlags | wxRIGHT, kBorder);
  // wxRB_GROUP opens a group that the next radio button joins, which makes the two exclude each
  // other. Another radio button created between them would join the group as well.
  m_folders =
      new wxRadioButton(box, wxID_ANY, "F&olders", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  m_folders->SetValue(true);
  optionsRow->Add(m_folders, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kBorder);
  m_files = new wxRadioButton(box, wxID_ANY, "F&iles");
  optionsRow->Add(m_files, 0, wxALIGN_CENTER_VERTICAL);
}

void Configure::createButtonRow(wxSizer* body) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  body->Add(row, 0, wxALIGN_RIGHT | wxTOP, kBorder);
  m_okButton = new wxButton(this, wxID_OK, "&OK");
  row->Add(m_okButton, 0, wxRIGHT, kBorder);
  // Needs no handler here: wxDialog itself ends the dialog on wxID_CANCEL.
  row->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, 0, 0);
}

void Configure::SetNoOfThreads(int count) { m_threads->SetValue(count); }
void Configure::SetThresholdErrors(int count) { m_threshold->SetValue(count); }

void Configure::SetActionOnThresholdErrors(const wxString& action) {
  // The comparison is case-sensitive, so "abort" is not found and "Next Task" is shown, while
  // "Abort" is kept.
  const bool listed = m_behaviour->FindString(action, true) != wxNOT_FOUND;
  const wxString shown = listed ? action : kBehaviours[0];
  m_behaviour->SetStringSelection(shown);
  m_behaviour->SetValue(shown);
}

void Configure::SetFileLogName(const wxString& path) {
  // ChangeValue raises no text event, unlike SetValue. The tooltip shows the whole path when the
  // field is too narrow for it.
  m_logFile->ChangeValue(path);
  m_logFile->SetToolTip(path);
}

int Configure::GetNoOfThreads() const { return m_threads->GetValue(); }
int Configure::GetThresholdErrors() const { return m_threshold->GetValue(); }
wxString Configure::GetActionOnThresholdErrors() const { return m_behaviour->GetValue(); }
wxString Configure::GetFileLogName() const { return m_logFile->GetValue(); }

void Configure::SetLockFile(bool on) { m_lockFile->SetValue(on); }
bool Configure::GetLockFile() const { return m_lockFile->GetValue(); }
void Configure::SetUpgradePriv(bool on) { m_upgradePriv->SetValue(on); }
bool Configure::GetUpgradePriv() const { return m_upgradePriv->GetValue(); }

void Configure::SetLogOptions(const LogOptionWord::Controls& controls) {
  m_extended->SetValue(controls.extended);
  // Setting a check box from code raises no event, so the handler is called directly to bring the
  // radio buttons and their label into step. It reads the state from the event's object, which
  // must therefore be set.
  wxCommandEvent toggled(wxEVT_CHECKBOX, m_extended->GetId());
  toggled.SetEventObject(m_extended);
  toggled.SetInt(controls.extended);
  OnToggleExtendedLogging(toggled);
  (controls.files ? m_files : m_folders)->SetValue(true);
  m_logSize->SetStringSelection(controls.size);
  m_logSize->SetValue(controls.size);
}

// The choice between files and folders is reported even while the extended box is off, since a
// disabled radio button keeps its value.
LogOptionWord::Controls Configure::GetLogOptions() const {
  LogOptionWord::Controls controls;
  controls.extended = m_extended->GetValue();
  controls.files = m_files->GetValue();
  controls.size = m_logSize->GetValue();
  return controls;
}

// Truncating, browsing and Cancel stay available.
void Configure::disableWhileRunning() {
  m_okButton->Disable();
  m_clearAll->Disable();
}

// The caller keeps ownership, so the object must outlive its use by the dialog; null brings back
// the dialog's own choosers.
void Configure::setChoosers(ConfigureChoosers* choosers) {
  m_choosers = choosers != nullptr ? choosers : m_toolkitChoosers.get();
}

// Skip passes the event on to wxDialog, which validates and closes with wxID_OK. Without it the
// button would do nothing.
void Configure::OnOkClick(wxCommandEvent& event) { event.Skip(); }

void Configure::OnClearallmessagesbuttonClick(wxCommandEvent&) {
  // Without a message tree there is nothing to clear; otherwise the header is set only after the
  // tree has been emptied.
  if (m_messageTree == nullptr) return;
  m_messageTree->removeAllMessagesForAllTasks();
  MessageLogLines title;
  title.attach(m_messageTree, m_notebook);
  title.setMessageLogHeader();
}

void Configure::OnTruncateClick(wxCommandEvent&) { Utils::sendTruncate(); }

void Configure::OnLogBrowseClick(wxCommandEvent&) {
  // The present name is split to preset the chooser: "C:\logs\a.log" gives the directory "C:\logs"
  // and the file name "a.log".
  const wxFileName current(m_logFile->GetValue());
  wxString chosen;
  const int ending = m_choosers->chooseLogFile(
      this, "Select Log File", current.GetPath(wxPATH_GET_VOLUME), current.GetFullName(), &chosen);
  // The new name is announced and shown only after the file could be created, so a cancelled
  // choice or a failed creation leaves the old name in place.
  if (ending != wxID_OK) return;
  if (!createLogFile(chosen)) return;
  Utils::sendSetLogFNMessage(chosen);
  SetFileLogName(chosen);
}

bool Configure::createLogFile(const wxString& path) {
  wxString failure;
  {
    // The toolkit would report the failure through the active log target
    // (the main window's error lines); the box below says it instead.
    wxLogNull quiet;
    wxFile file;
    // Opening for writing creates the file or empties an existing one. The handle closes when
    // wxFile goes out of scope, before the name is announced.
    if (file.Open(path, wxFile::write)) return true;
    // Read straight after the failed open, before another call can replace the system's error
    // code. The block then ends, and logging is back on when the box appears.
    failure = wxSysErrorMsgStr(wxSysErrorCode());
  }
  wxMessageBox("Error : " + failure + path, "Error Creating LogFile :", wxOK | wxICON_WARNING,
               this);
  return false;
}

// Serves both the user's click and the direct call from SetLogOptions. An event whose source is
// not a check box counts as off.
void Configure::OnToggleExtendedLogging(wxCommandEvent& event) {
  auto* source = wxDynamicCast(event.GetEventObject(), wxCheckBox);
  const bool on = source != nullptr && source->GetValue();
  m_folders->Enable(on);
  m_files->Enable(on);
  m_logOptionsLabel->Enable(on);
}
