/*
 * Builds and runs the dialog that edits one copy task, and writes the result into the caller's own
 * variables. setTaskInfo loads the controls and keeps the addresses of those variables; OnOkClick
 * checks the fields and only then lets writeBack store through them, so cancelling changes
 * nothing. The "Copy All Files" box decides which of two panels is visible, the files to copy or
 * the directories to ignore. Enabling and greying is not done by the click handlers: the update-UI
 * handlers work it out again from the controls through a few small rule methods. The choosers are
 * reached through m_choosers, which can be replaced.
 */
#include "Ostrevin/Windows/EditDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/EditDialogChecks.h"
#include "Ostrevin/Windows/MyListBox.h"
#include "Ostrevin/Windows/ToolkitChoosers.h"

wxIMPLEMENT_DYNAMIC_CLASS(EditDialog, wxDialog);

// The labels all carry wxID_STATIC, so their rules are chosen by the label
// itself (OnStaticUpdate), never by the id alone.
wxBEGIN_EVENT_TABLE(EditDialog, wxDialog)
  EVT_UPDATE_UI(ID_SOURCE, EditDialog::OnTextctrl7Update)
  EVT_BUTTON(ID_SOURCE_BROWSE, EditDialog::OnEditSourceBrowseButtonClick)
  EVT_UPDATE_UI(ID_SOURCE_BROWSE, EditDialog::OnEditSourceBrowseButtonUpdate)
  EVT_UPDATE_UI(wxID_STATIC, EditDialog::OnStaticUpdate)
  EVT_UPDATE_UI(ID_DESTINATION, EditDialog::OnTextctrl10Update)
  EVT_BUTTON(ID_DESTINATION_BROWSE, EditDialog::OnEditDestinationBrowseButtonClick)
  EVT_UPDATE_UI(ID_DESTINATION_BROWSE, EditDialog::OnEditDestinationBrowseButtonUpdate)
  EVT_UPDATE_UI(ID_COPY_ATTRIBUTES_LABEL, EditDialog::OnCopyAttributesUpdate)
  EVT_UPDATE_UI(ID_COPY_ATTRIBUTES, EditDialog::OnCombobox2Update)
  EVT_UPDATE_UI(ID_SUBDIRECTORIES, EditDialog::OnCombobox1Update)
  EVT_CHECKBOX(ID_COPY_ALL_FILES, EditDialog::OnCombobox3Selected)
  EVT_BUTTON(ID_FILE_BROWSE, EditDialog::OnBrowseFileCopyClick)
  EVT_BUTTON(ID_FILE_REMOVE, EditDialog::OnRemoveFileCopyClick)
  EVT_BUTTON(ID_FILE_REMOVE_ALL, EditDialog::OnRemoveAllFileCopyClick)
  EVT_TEXT_ENTER(ID_IGNORE_NAME, EditDialog::OnTextdirtoignoreEnter)
  EVT_BUTTON(ID_IGNORE_ADD, EditDialog::OnButtonAddToIgnoreListClick)
  EVT_BUTTON(ID_IGNORE_BROWSE, EditDialog::OnIgnoreBrowseButtonClick)
  EVT_BUTTON(ID_IGNORE_REMOVE, EditDialog::OnDeleteFromIgnoreListClick)
  EVT_BUTTON(ID_IGNORE_REMOVE_ALL, EditDialog::OnClearFromIgnoreListClick)
  EVT_BUTTON(wxID_OK, EditDialog::OnOkClick)
  EVT_BUTTON(wxID_SAVE, EditDialog::OnSaveDefaultsClick)
wxEND_EVENT_TABLE()

namespace {

// These texts are both the entries of the drop-down list and the values buildDefaultsWord compares
// with, so a changed text changes both. An entry added here needs a bit at the same position in
// kPriorityBits, because the loop there runs over the length of this array.
const wxString kPriorities[] = {"High", "Medium", "Low", "On Hold"};
// The defaults word's priority bits, in the order of kPriorities.
const int kPriorityBits[] = {0x10, 0x20, 0x40, 0x08};

// These share one word with the priority bits above, so no value may be used in both places. For
// example 0x08 is already "On Hold" and 0x10 to 0x40 are the other priorities.
enum DefaultsBit {
  kInPlaceBit = 0x01,
  kCopyAttributesBit = 0x02,
  kVerifyBit = 0x04,
  kSubdirectoriesBit = 0x80,
};

const int kBorder = 5;
// Where the dialog's top edge stands on the screen.
const int kTop = 30;
const int kButtonRowBorder = 8;
const wxSize kFieldSize(250, -1);
const wxSize kListSize(200, 150);

wxArrayString entriesOf(const wxListBox* list) { return list->GetStrings(); }

// Fills exactly one row of the three-column grid. The sizer places items one after another and
// knows no rows of its own, so a row without a third control gets a 5 by 5 spacer; without it the
// next label would land in the third column and shift everything after it.
void addLabelled(wxFlexGridSizer* grid, wxStaticText* label, wxWindow* control, int controlFlags,
                 wxWindow* third) {
  grid->Add(label, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  grid->Add(control, 0, controlFlags | wxALL, kBorder);
  if (third != nullptr) {
    grid->Add(third, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  } else {
    grid->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
  }
}

// A list box in a titled box of its own, the box stretching in `parent`.
wxStaticBoxSizer* titledBox(wxWindow* parent, const wxString& title) {
  return new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, title), wxVERTICAL);
}

}  // namespace

EditDialog::EditDialog() { Init(); }

EditDialog::EditDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

EditDialog::~EditDialog() = default;

// m_choosers only points at the chooser in use, while m_toolkitChoosers owns the default one. The
// default stays alive even when setChoosers puts another in its place, so it can be restored
// later.
void EditDialog::Init() {
  m_toolkitChoosers = std::make_unique<ToolkitChoosers>();
  m_choosers = m_toolkitChoosers.get();
}

bool EditDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint&,
                        const wxSize& size, long style) {
  // Command events raised inside the dialog stay in the dialog.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  if (!wxDialog::Create(parent, id, caption, wxPoint(wxDefaultCoord, kTop), size, style)) {
    return false;
  }
  // wxMSW lets the system choose both coordinates of a window created with
  // the default x, so the top is set once more on the existing window (the
  // default x keeps the place it was given).
  Move(wxDefaultCoord, kTop);
  // The order matters. showRelevantPanel reads the "Copy All Files" box and so needs the controls,
  // and it also fits the window to its contents; centring comes last because it depends on the
  // final width. Only the horizontal position is centred, which keeps the top edge at kTop.
  CreateControls();
  showRelevantPanel();
  Centre(wxHORIZONTAL);
  return true;
}

// The top sizer must be set first, since each of the steps adds its part through GetSizer(). The
// order of the calls is the order from top to bottom on the screen, and controls created earlier
// also come earlier in the tab order.
void EditDialog::CreateControls() {
  SetSizer(new wxBoxSizer(wxVERTICAL));
  createTaskGrid();
  createFilesPanel();
  createIgnorePanel();
  createButtonRow();
}

void EditDialog::createTaskGrid() {
  auto* grid = new wxFlexGridSizer(0, 3, 0, 0);
  // Only the middle column takes up extra width, so the two directory fields, added with wxGROW,
  // widen with the dialog while labels and buttons keep their size.
  grid->AddGrowableCol(1);
  GetSizer()->Add(grid, 0, wxGROW | wxALL, kBorder);
  const int left = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL;

  m_taskNumber = new wxTextCtrl(this, ID_TASK_NUMBER, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY);
  m_taskNumber->SetBackgroundColour(GetBackgroundColour());
  addLabelled(grid, new wxStaticText(this, wxID_STATIC, "Task Number"), m_taskNumber, left,
              nullptr);

  m_priority = new wxComboBox(this, ID_PRIORITY, kPriorities[0], wxDefaultPosition, wxDefaultSize,
                              WXSIZEOF(kPriorities), kPriorities, wxCB_READONLY | wxCB_DROPDOWN);
  m_priority->SetStringSelection(kPriorities[0]);
  // At least 100 pixels, and wide enough for every entry.
  m_priority->SetMinSize(wxSize(std::max(m_priority->GetBestSize().x, 100), -1));
  addLabelled(grid, new wxStaticText(this, wxID_STATIC, "Priority"), m_priority, left, nullptr);

  m_sourceLabel = new wxStaticText(this, wxID_STATIC, "Source Directory");
  m_source = new wxTextCtrl(this, ID_SOURCE, wxString(), wxDefaultPosition, kFieldSize);
  m_sourceBrowse = new wxButton(this, ID_SOURCE_BROWSE, "Browse...");
  addLabelled(grid, m_sourceLabel, m_source, wxGROW, m_sourceBrowse);

  m_inPlace = new wxCheckBox(this, ID_IN_PLACE, "Copy In Place");
  addLabelled(grid, new wxStaticText(this, wxID_STATIC, wxString()), m_inPlace, left, nullptr);

  m_destinationLabel = new wxStaticText(this, wxID_STATIC, "Destination Directory");
  m_destination = new wxTextCtrl(this, ID_DESTINATION, wxString(), wxDefaultPosition, kFieldSize);
  m_destinationBrowse = new wxButton(this, ID_DESTINATION_BROWSE, "Browse...");
  addLabelled(grid, m_destinationLabel, m_destination, wxGROW, m_destinationBrowse);

  m_copyAttributesLabel = new wxStaticText(this, ID_COPY_ATTRIBUTES_LABEL, wxString());
  m_copyAttributes = new wxCheckBox(this, ID_COPY_ATTRIBUTES, "Copy Attributes");
  addLabelled(grid, m_copyAttributesLabel, m_copyAttributes, left, nullptr);

  m_subdirectoriesLabel = new wxStaticText(this, wxID_STATIC, wxString());
  m_subdirectories = new wxCheckBox(this, ID_SUBDIRECTORIES, "Include Sub-Directories");
  addLabelled(grid, m_subdirectoriesLabel, m_subdirectories, left, nullptr);

  m_copyAllFiles = new wxCheckBox(this, ID_COPY_ALL_FILES, "Copy All Files");
  // Setting the value from code raises no checkbox event, so OnCombobox3Selected does not run
  // here. Create and setTaskInfo therefore call showRelevantPanel themselves.
  m_copyAllFiles->SetValue(true);
  addLabelled(grid, new wxStaticText(this, wxID_STATIC, wxString()), m_copyAllFiles, left, nullptr);

  m_verifyLabel = new wxStaticText(this, wxID_STATIC, wxString());
  m_verifyCopy = new wxCheckBox(this, ID_VERIFY_COPY, "Verify Copy");
  addLabelled(grid, m_verifyLabel, m_verifyCopy, left, nullptr);
}

void EditDialog::createFilesPanel() {
  m_filesPanel =
      new wxPanel(this, ID_FILES_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  GetSizer()->Add(m_filesPanel, 1, wxGROW | wxALL, kBorder);
  auto* outer = new wxStaticBoxSizer(new wxStaticBox(m_filesPanel, ID_FILES_BOX, "Files To Copy"),
                                     wxHORIZONTAL);
  m_filesPanel->SetSizer(outer);
  // The controls inside a titled box are created as children of the static box and not of the
  // panel, which is the parent wxWidgets recommends for items of a wxStaticBoxSizer. The inner
  // list box follows the same pattern one level deeper.
  wxWindow* box = outer->GetStaticBox();

  wxStaticBoxSizer* listBox = titledBox(box, "List Of Files To Copy");
  outer->Add(listBox, 1, wxGROW | wxALL, kBorder);
  // Single selection is what lets OnRemoveFileCopyClick work with GetSelection. A list with
  // multiple selection would need GetSelections, as the ignore list does.
  m_fileList = new wxListBox(listBox->GetStaticBox(), ID_FILE_LIST, wxDefaultPosition, kListSize, 0,
                             nullptr, wxLB_SINGLE | wxLB_HSCROLL);
  listBox->Add(m_fileList, 1, wxGROW | wxALL, kBorder);

  auto* buttons = new wxBoxSizer(wxVERTICAL);
  outer->Add(buttons, 0, wxALIGN_TOP | wxALL, kBorder);
  buttons->Add(new wxButton(box, ID_FILE_BROWSE, "Browse..."), 0, wxGROW | wxALL, kBorder);
  buttons->Add(new wxButton(box, ID_FILE_REMOVE, "Remove"), 0, wxGROW | wxALL, kBorder);
  buttons->Add(new wxButton(box, ID_FILE_REMOVE_ALL, "Remove All"), 0, wxGROW | wxALL, kBorder);
}

void EditDialog::createIgnorePanel() {
  m_ignorePanel =
      new wxPanel(this, ID_IGNORE_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  GetSizer()->Add(m_ignorePanel, 1, wxGROW | wxALL, kBorder);
  wxStaticBoxSizer* outer = titledBox(m_ignorePanel, "Directories To Ignore");
  m_ignorePanel->SetSizer(outer);
  wxWindow* box = outer->GetStaticBox();

  auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
  outer->Add(nameRow, 0, wxGROW | wxALL, kBorder);
  nameRow->Add(new wxStaticText(box, wxID_STATIC, "Directory"), 0, wxALIGN_CENTER_VERTICAL | wxALL,
               kBorder);
  // wxTE_PROCESS_ENTER is what makes the field send the Enter event that OnTextdirtoignoreEnter
  // takes. Without the style Enter would go to the dialog's usual key handling and could press its
  // default button.
  m_ignoreName = new wxTextCtrl(box, ID_IGNORE_NAME, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER);
  nameRow->Add(m_ignoreName, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);

  auto* listRow = new wxBoxSizer(wxHORIZONTAL);
  outer->Add(listRow, 1, wxGROW | wxALL, kBorder);
  wxStaticBoxSizer* listBox = titledBox(box, "List Of Directories To Ignore");
  listRow->Add(listBox, 1, wxGROW | wxALL, kBorder);
  m_ignoreList = new MyListBox(listBox->GetStaticBox(), ID_IGNORE_LIST, wxDefaultPosition,
                               kListSize, 0, nullptr, wxLB_EXTENDED | wxLB_HSCROLL);
  listBox->Add(m_ignoreList, 1, wxGROW | wxALL, kBorder);

  auto* buttons = new wxBoxSizer(wxVERTICAL);
  listRow->Add(buttons, 0, wxGROW | wxALL, kBorder);
  buttons->AddSpacer(3);
  buttons->Add(new wxButton(box, ID_IGNORE_ADD, "Add"), 0, wxGROW | wxALL, kBorder);
  // A spacer at least 30 pixels high with proportion 1. It takes the spare height of the column,
  // which keeps "Add" at the top beside the name field and moves the browse and remove buttons to
  // the bottom.
  buttons->Add(0, 30, 1);
  buttons->Add(new wxButton(box, ID_IGNORE_BROWSE, "Browse..."), 0, wxGROW | wxALL, kBorder);
  buttons->Add(new wxButton(box, ID_IGNORE_REMOVE, "Remove"), 0, wxGROW | wxALL, kBorder);
  buttons->Add(new wxButton(box, ID_IGNORE_REMOVE_ALL, "Remove All"), 0, wxGROW | wxALL, kBorder);
}

void EditDialog::createButtonRow() {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  GetSizer()->Add(row, 0, wxGROW | wxALL, kButtonRowBorder);
  row->Add(new wxButton(this, wxID_SAVE, "&Save As Defaults"), 0, 0, 0);
  row->AddStretchSpacer(1);
  m_okButton = new wxButton(this, wxID_OK, "&OK");
  row->Add(m_okButton, 0, 0, 0);
  row->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, 0, 0);
}

// The addresses of all the reference arguments are kept in m_bound until OK is accepted, so the
// caller's variables must live at least as long as the dialog can be used. The list entries are
// appended to what the list boxes already hold, so this is meant to be called once for each
// dialog.
void EditDialog::setTaskInfo(int taskNumber, wxString& srcDirectory, wxString& dstDirectory,
                             bool& inPlace, bool& copyAttributes, bool& recurseDirectories,
                             wxArrayString& dirsToIgnore, bool& copyAllFiles,
                             wxArrayString& filesToCopy, wxString& priority, bool& verifyCopy) {
  // The values are matched to the fields of Bound by position. Several neighbours are pointers to
  // the same type, such as the two directories, so swapping them would still compile and would
  // write results into the wrong variables.
  m_bound = Bound{taskNumber,      &srcDirectory,       &dstDirectory, &inPlace,
                  &copyAttributes, &recurseDirectories, &dirsToIgnore, &copyAllFiles,
                  &filesToCopy,    &priority,           &verifyCopy};
  m_taskNumber->SetValue(wxString::Format("%d", taskNumber));
  m_source->SetValue(srcDirectory);
  m_destination->SetValue(dstDirectory);
  m_inPlace->SetValue(inPlace);
  m_copyAttributes->SetValue(copyAttributes);
  m_copyAllFiles->SetValue(copyAllFiles);
  m_subdirectories->SetValue(recurseDirectories);
  m_priority->SetStringSelection(priority);
  m_priority->SetValue(priority);
  m_verifyCopy->SetValue(verifyCopy);
  // The verify box is hidden but still holds the task's value, so writeBack returns it unchanged
  // and buildDefaultsWord still counts it. Hiding comes before showRelevantPanel because sizers
  // leave hidden windows out when the dialog is laid out and fitted.
  m_verifyCopy->Hide();
  m_verifyLabel->Hide();
  showRelevantPanel();
  for (const wxString& name : dirsToIgnore) m_ignoreList->Append(name);
  for (const wxString& name : filesToCopy) m_fileList->Append(name);
}

void EditDialog::disableOKButton() { m_okButton->Disable(); }

void EditDialog::focusOKButton() { m_okButton->SetFocus(); }

// Exactly one of the two panels is visible afterwards. Both sit in the top sizer, and a hidden one
// takes no room there, so the dialog has to be laid out and fitted again or it would keep the size
// of the panel shown before. Entries in the hidden panel's list are kept and are still written
// back on OK.
void EditDialog::showRelevantPanel() {
  const bool allFiles = m_copyAllFiles->GetValue();
  m_filesPanel->Show(!allFiles);
  m_ignorePanel->Show(allFiles);
  Layout();
  GetSizer()->Fit(this);
}

void EditDialog::setChoosers(EditDialogChoosers* choosers) {
  m_choosers = choosers != nullptr ? choosers : m_toolkitChoosers.get();
}

wxBitmap EditDialog::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon EditDialog::GetIconResource(const wxString&) { return wxNullIcon; }

// For this and the next two rules, true means that the controls concerned are to be greyed; the
// update handlers pass the negated result to Enable.
bool EditDialog::inPlaceRule() const { return m_inPlace->GetValue(); }

// The list holds bare file names that belong to the source directory, so the source is locked
// while names are listed and in use. With "a.txt" listed and "Copy All Files" off, the source
// field, its label and its button are grey; emptying the list or ticking the box frees them at the
// next update.
bool EditDialog::sourceRule() const {
  return !m_copyAllFiles->GetValue() && m_fileList->GetCount() > 0;
}

bool EditDialog::subdirectoryRule() const { return !m_copyAllFiles->GetValue(); }

void EditDialog::OnTextctrl7Update(wxUpdateUIEvent& event) { event.Enable(!sourceRule()); }

void EditDialog::OnEditSourceBrowseButtonUpdate(wxUpdateUIEvent& event) {
  event.Enable(!sourceRule());
}

// The sender is compared by address. A label that matches none of the three gets no Enable call,
// so its state is left as it is.
void EditDialog::OnStaticUpdate(wxUpdateUIEvent& event) {
  const wxObject* label = event.GetEventObject();
  if (label == m_sourceLabel) event.Enable(!sourceRule());
  if (label == m_destinationLabel) event.Enable(!inPlaceRule());
  if (label == m_subdirectoriesLabel) event.Enable(!subdirectoryRule());
}

void EditDialog::OnTextctrl10Update(wxUpdateUIEvent& event) { event.Enable(!inPlaceRule()); }

void EditDialog::OnEditDestinationBrowseButtonUpdate(wxUpdateUIEvent& event) {
  event.Enable(!inPlaceRule());
}

void EditDialog::OnCopyAttributesUpdate(wxUpdateUIEvent& event) { event.Enable(!inPlaceRule()); }

void EditDialog::OnCombobox2Update(wxUpdateUIEvent& event) { event.Enable(!inPlaceRule()); }

void EditDialog::OnCombobox1Update(wxUpdateUIEvent& event) {
  // The box is cleared as well as greyed, so that a selection of single files never goes together
  // with sub-directories. The tick is not remembered: ticking "Copy All Files" again enables the
  // box but leaves it empty.
  if (subdirectoryRule()) m_subdirectories->SetValue(false);
  event.Enable(!subdirectoryRule());
}

void EditDialog::OnCombobox3Selected(wxCommandEvent&) { showRelevantPanel(); }

// The field's present text is where the chooser opens. On cancel the field keeps its text;
// otherwise the chosen path replaces it.
void EditDialog::chooseDirectoryInto(wxTextCtrl* field, const wxString& title) {
  wxString path;
  if (m_choosers->chooseDirectory(this, title, field->GetValue(), &path) != wxID_CANCEL) {
    field->SetValue(path);
  }
}

void EditDialog::OnEditSourceBrowseButtonClick(wxCommandEvent&) {
  chooseDirectoryInto(m_source, "Choose the source directory");
}

void EditDialog::OnEditDestinationBrowseButtonClick(wxCommandEvent&) {
  chooseDirectoryInto(m_destination, "Choose the destination directory");
}

void EditDialog::showMessage(const wxString& text) {
  wxMessageBox(text, "Message", wxOK | wxCENTRE, this);
}

void EditDialog::showError(const wxString& text) {
  wxMessageDialog box(this, text, "Error", wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

bool EditDialog::confirmRemoveAll() {
  wxMessageDialog box(this, "Are you sure that you want to remove all entries",
                      "Delete All Entries?", wxOK | wxCANCEL | wxICON_EXCLAMATION);
  return box.ShowModal() == wxID_OK;
}

// The directory of each path is taken with its drive, for example "C:\data" from "C:\data\a.txt",
// and compared with the source field. One file from elsewhere rejects the whole choice, so the
// list is never filled in part from a mixed one. An empty array passes.
bool EditDialog::chosenFilesAreInSource(const wxArrayString& paths) const {
  for (const wxString& path : paths) {
    const wxString directory = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
    if (!EditDialogChecks::sameDirectory(directory, m_source->GetValue())) return false;
  }
  return true;
}

// Only the name goes into the list, and the file is looked up again under the source directory as
// typed. With the source "C:\data", choosing "C:\data\a.txt" tests that path and appends "a.txt".
// Names already listed and files not found are passed over without a message. The list is read
// afresh for each path, so a name added a moment ago counts as listed too.
void EditDialog::addChosenFiles(const wxArrayString& paths) {
  const wxString source = EditDialogChecks::trimmedFirstLine(m_source->GetValue());
  for (const wxString& path : paths) {
    const wxString name = wxFileName(path).GetFullName();
    if (EditDialogChecks::isListed(name, entriesOf(m_fileList))) continue;
    if (wxFileName::FileExists(source + wxFILE_SEP_PATH + name)) m_fileList->Append(name);
  }
}

void EditDialog::OnBrowseFileCopyClick(wxCommandEvent&) {
  // The source is needed before the chooser opens, because the chosen files are compared with it
  // and stored relative to it.
  if (EditDialogChecks::trimmedFirstLine(m_source->GetValue()).empty()) {
    showMessage("The source directory must be set before using Browse.");
    return;
  }
  wxArrayString paths;
  if (m_choosers->chooseFiles(this, "Choose the files", m_source->GetValue(), &paths) ==
      wxID_CANCEL) {
    return;
  }
  if (!chosenFilesAreInSource(paths)) {
    showMessage("The files chosen must be from the same directory as the source directory");
    return;
  }
  addChosenFiles(paths);
}

void EditDialog::OnRemoveFileCopyClick(wxCommandEvent&) {
  if (m_fileList->IsEmpty()) {
    showMessage("There are no files to remove");
    return;
  }
  const int selected = m_fileList->GetSelection();
  if (selected == wxNOT_FOUND) {
    showMessage("Please select an item to remove");
    return;
  }
  m_fileList->Delete(selected);
  // Clears the selection so that another press of "Remove" asks for a new choice instead of
  // deleting a neighbouring entry.
  m_fileList->SetSelection(wxNOT_FOUND);
}

void EditDialog::OnRemoveAllFileCopyClick(wxCommandEvent&) {
  if (m_fileList->IsEmpty()) {
    showMessage("There are no files to remove");
    return;
  }
  if (confirmRemoveAll()) m_fileList->Clear();
}

// Enter in the "Directory" field is taken here so that it adds nothing and
// ends nothing.
void EditDialog::OnTextdirtoignoreEnter(wxCommandEvent&) {}

void EditDialog::OnButtonAddToIgnoreListClick(wxCommandEvent&) {
  // The check answers the text to show, and an empty text means the name is accepted. A refused
  // name stays in the field to be corrected; the field is cleared only after the name has been
  // added.
  const wxString refusal =
      EditDialogChecks::checkIgnoreName(m_ignoreName->GetValue(), entriesOf(m_ignoreList));
  if (!refusal.empty()) {
    showError(refusal);
    return;
  }
  m_ignoreList->Append(EditDialogChecks::firstLine(m_ignoreName->GetValue()));
  m_ignoreName->Clear();
}

void EditDialog::OnIgnoreBrowseButtonClick(wxCommandEvent&) {
  wxString path;
  const wxString start = EditDialogChecks::trimmedFirstLine(m_source->GetValue());
  if (m_choosers->chooseDirectory(this, "Choose a directory", start, &path) != wxID_OK) return;
  // The ignore list holds names without their parent directories, so only the last part of the
  // path is kept: "D:\work\temp" becomes "temp". A second directory called "temp" under another
  // parent is therefore refused as already chosen.
  const wxString name = path.AfterLast(wxFILE_SEP_PATH);
  if (EditDialogChecks::isListed(name, entriesOf(m_ignoreList))) {
    showError("This directory has already been chosen");
    return;
  }
  m_ignoreList->Append(name);
}

void EditDialog::OnDeleteFromIgnoreListClick(wxCommandEvent&) {
  if (m_ignoreList->IsEmpty()) {
    showMessage("There are no directories to remove");
    return;
  }
  wxArrayInt selected;
  if (m_ignoreList->GetSelections(selected) == 0) {
    showMessage("Please select an item to remove");
    return;
  }
  // Deleting an entry moves all later ones down by one, so the positions are sorted and deleted
  // from the highest to the lowest, which keeps the remaining ones valid. The test above
  // guarantees at least one position, which back() below relies on.
  selected.Sort([](int* a, int* b) { return *a - *b; });
  for (size_t i = selected.size(); i-- > 0;) m_ignoreList->Delete(selected[i]);
  // Selects the entry that followed the last one deleted, at its new position. With 1, 3 and 4
  // deleted, the old entry 5 now stands at 4 - 3 + 1 = 2. If the last entry of the list was among
  // those deleted, the result equals the new count and nothing is selected.
  const int next = selected.back() - static_cast<int>(selected.size()) + 1;
  if (next < static_cast<int>(m_ignoreList->GetCount())) m_ignoreList->SetSelection(next);
}

void EditDialog::OnClearFromIgnoreListClick(wxCommandEvent&) {
  if (m_ignoreList->IsEmpty()) {
    showMessage("There are no directories to remove");
    return;
  }
  if (confirmRemoveAll()) m_ignoreList->Clear();
}

// The fields go to checkTask as they stand in the controls, and a non-empty answer is the reason
// for refusal. Returning without Skip ends the handling of the button there, so the dialog stays
// open with everything the user entered.
void EditDialog::OnOkClick(wxCommandEvent& event) {
  EditDialogChecks::TaskFields fields;
  fields.source = m_source->GetValue();
  fields.destination = m_destination->GetValue();
  fields.inPlace = m_inPlace->GetValue();
  fields.copyAllFiles = m_copyAllFiles->GetValue();
  fields.fileListEmpty = m_fileList->IsEmpty();
  fields.copyAttributes = m_copyAttributes->GetValue();
  const wxString refusal = EditDialogChecks::checkTask(fields);
  if (!refusal.empty()) {
    showMessage(refusal);
    return;
  }
  // Must come before the event is skipped, so that the caller's variables are already filled when
  // the modal run returns wxID_OK.
  writeBack();
  // The toolkit's own OK handling ends the modal run with wxID_OK.
  event.Skip();
}

void EditDialog::writeBack() {
  // Without a call to setTaskInfo there is nothing to write to. One pointer is enough to test
  // because setTaskInfo sets them all together. The lists replace the caller's arrays as a whole,
  // and greyed or hidden controls are written like the others.
  if (m_bound.srcDirectory == nullptr) return;
  *m_bound.srcDirectory = EditDialogChecks::firstLine(m_source->GetValue());
  *m_bound.dstDirectory = EditDialogChecks::firstLine(m_destination->GetValue());
  *m_bound.inPlace = m_inPlace->GetValue();
  *m_bound.copyAttributes = m_copyAttributes->GetValue();
  *m_bound.recurseDirectories = m_subdirectories->GetValue();
  *m_bound.priority = m_priority->GetValue();
  *m_bound.verifyCopy = m_verifyCopy->GetValue();
  *m_bound.dirsToIgnore = entriesOf(m_ignoreList);
  *m_bound.copyAllFiles = m_copyAllFiles->GetValue();
  *m_bound.filesToCopy = entriesOf(m_fileList);
}

// Packs the priority and four of the check boxes into one word. Medium with "Copy In Place" and
// "Include Sub-Directories" gives 0x20 | 0x01 | 0x80 = 0xA1. A priority text outside the list sets
// no priority bit. The directories, both lists and "Copy All Files" are not part of the word.
int EditDialog::buildDefaultsWord() const {
  int word = 0;
  const wxString priority = m_priority->GetValue();
  for (size_t i = 0; i < WXSIZEOF(kPriorities); ++i) {
    if (priority == kPriorities[i]) {
      word |= kPriorityBits[i];
      break;
    }
  }
  if (m_inPlace->GetValue()) word |= kInPlaceBit;
  if (m_copyAttributes->GetValue()) word |= kCopyAttributesBit;
  if (m_verifyCopy->GetValue()) word |= kVerifyBit;
  if (m_subdirectories->GetValue()) word |= kSubdirectoriesBit;
  return word;
}

// Sends the present settings without checking the fields, writing to the caller's variables or
// ending the dialog, so a later Cancel does not take the sent defaults back.
void EditDialog::OnSaveDefaultsClick(wxCommandEvent&) {
  m_defaultsWord = buildDefaultsWord();
  Utils::sendTaskDefaults(m_defaultsWord);
}
