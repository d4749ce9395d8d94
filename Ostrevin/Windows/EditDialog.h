// EditDialog: the modal dialog in which the user edits one task: priority,
// source directory, in place or into a destination directory, attributes,
// subdirectories, all files or a chosen list of files, and the names of the
// directories the walk skips.
//
// setTaskInfo binds the dialog to the caller's task values and fills the
// controls from them; the caller keeps those values alive until the dialog
// is destroyed. While the dialog is open the controls are working copies: the
// bound values change only when "&OK" is accepted (modal result wxID_OK,
// 5100), and then all of them, lists included. "&Cancel", the close box
// (result wxID_CANCEL, 5101) and every refused "&OK" leave them as they were.
// "&Save As Defaults" hands a word of the shown settings to the main window
// (Utils::sendTaskDefaults, event type 519) and keeps the dialog open. The
// dialog reads and writes no file itself.
//
// The choosers are the toolkit's unless setChoosers gives others (borrowed;
// they must outlive the dialog). Refusals are modal messages over the dialog.
// Window thread only.
#pragma once

#include <memory>

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

#include "Ostrevin/Windows/EditDialogChoosers.h"

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxListBox;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxUpdateUIEvent;
class MyListBox;

class EditDialog : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(EditDialog);
  wxDECLARE_EVENT_TABLE();

 public:
  // The ids of the controls (the labels carry the toolkit's wxID_STATIC, the
  // buttons of the bottom row its wxID_SAVE, wxID_OK and wxID_CANCEL).
  enum {
    ID_SOURCE = 10000,
    ID_FILES_BOX = 10001,
    ID_IGNORE_NAME = 10002,
    ID_IGNORE_ADD = 10004,
    ID_IGNORE_REMOVE = 10005,
    ID_IGNORE_REMOVE_ALL = 10006,
    ID_IGNORE_BROWSE = 10007,
    ID_FILE_LIST = 10008,
    ID_COPY_ALL_FILES = 10009,
    ID_FILE_REMOVE = 10010,
    ID_FILE_REMOVE_ALL = 10011,
    ID_FILE_BROWSE = 10012,
    ID_VERIFY_COPY = 10013,
    ID_IGNORE_LIST = 10014,
    ID_PRIORITY = 10021,
    ID_FILES_PANEL = 10025,
    ID_IGNORE_PANEL = 10026,
    ID_IN_PLACE = 10047,
    ID_DESTINATION = 10048,
    ID_SUBDIRECTORIES = 10049,
    ID_COPY_ATTRIBUTES = 10050,
    ID_SOURCE_BROWSE = 10052,
    ID_DESTINATION_BROWSE = 10053,
    ID_TASK_NUMBER = 10057,
    ID_COPY_ATTRIBUTES_LABEL = 12004,
  };

  // For creation by class name; Create builds the window.
  EditDialog();
  // The position is not used: the dialog stands 30 pixels from the top of the
  // screen, centred horizontally.
  EditDialog(wxWindow* parent, wxWindowID id = wxID_ANY,
             const wxString& caption = "Edit Task Parameters",
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  ~EditDialog() override;

  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY,
              const wxString& caption = "Edit Task Parameters",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

  // Binds the dialog to the caller's values and fills the controls; called
  // once, before the dialog is shown. The verify flag passes through
  // unchanged: its box is hidden.
  void setTaskInfo(int taskNumber, wxString& srcDirectory, wxString& dstDirectory, bool& inPlace,
                   bool& copyAttributes, bool& recurseDirectories, wxArrayString& dirsToIgnore,
                   bool& copyAllFiles, wxArrayString& filesToCopy, wxString& priority,
                   bool& verifyCopy);

  // Greys "&OK", so that only "&Cancel" and the close box end the dialog.
  void disableOKButton();
  // Gives "&OK" the keyboard focus (editing allowed).
  void focusOKButton();
  // Shows the "Files To Copy" panel when "Copy All Files" is off, else the
  // "Directories To Ignore" panel, and fits the dialog to its contents.
  void showRelevantPanel();

  // The last word "&Save As Defaults" built (0 before the first press).
  int defaultsWord() const { return m_defaultsWord; }

  // Replaces the toolkit's choosers; null puts them back.
  void setChoosers(EditDialogChoosers* choosers);

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);

 private:
  // The caller's values, bound by setTaskInfo.
  struct Bound {
    int taskNumber = 0;
    wxString* srcDirectory = nullptr;
    wxString* dstDirectory = nullptr;
    bool* inPlace = nullptr;
    bool* copyAttributes = nullptr;
    bool* recurseDirectories = nullptr;
    wxArrayString* dirsToIgnore = nullptr;
    bool* copyAllFiles = nullptr;
    wxArrayString* filesToCopy = nullptr;
    wxString* priority = nullptr;
    bool* verifyCopy = nullptr;
  };

  void Init();
  void CreateControls();
  void createTaskGrid();
  void createFilesPanel();
  void createIgnorePanel();
  void createButtonRow();

  // The enabling rules: true when their controls are greyed.
  bool inPlaceRule() const;
  bool sourceRule() const;
  bool subdirectoryRule() const;

  void writeBack();
  int buildDefaultsWord() const;
  bool chosenFilesAreInSource(const wxArrayString& paths) const;
  void addChosenFiles(const wxArrayString& paths);
  void chooseDirectoryInto(wxTextCtrl* field, const wxString& title);

  void showMessage(const wxString& text);
  void showError(const wxString& text);
  bool confirmRemoveAll();

  void OnTextctrl7Update(wxUpdateUIEvent& event);
  void OnEditSourceBrowseButtonClick(wxCommandEvent& event);
  void OnEditSourceBrowseButtonUpdate(wxUpdateUIEvent& event);
  void OnStaticUpdate(wxUpdateUIEvent& event);
  void OnTextctrl10Update(wxUpdateUIEvent& event);
  void OnEditDestinationBrowseButtonClick(wxCommandEvent& event);
  void OnEditDestinationBrowseButtonUpdate(wxUpdateUIEvent& event);
  void OnCopyAttributesUpdate(wxUpdateUIEvent& event);
  void OnCombobox2Update(wxUpdateUIEvent& event);
  void OnCombobox1Update(wxUpdateUIEvent& event);
  void OnCombobox3Selected(wxCommandEvent& event);
  void OnBrowseFileCopyClick(wxCommandEvent& event);
  void OnRemoveFileCopyClick(wxCommandEvent& event);
  void OnRemoveAllFileCopyClick(wxCommandEvent& event);
  void OnTextdirtoignoreEnter(wxCommandEvent& event);
  void OnButtonAddToIgnoreListClick(wxCommandEvent& event);
  void OnIgnoreBrowseButtonClick(wxCommandEvent& event);
  void OnDeleteFromIgnoreListClick(wxCommandEvent& event);
  void OnClearFromIgnoreListClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);
  void OnSaveDefaultsClick(wxCommandEvent& event);

  Bound m_bound;
  int m_defaultsWord = 0;
  std::unique_ptr<EditDialogChoosers> m_toolkitChoosers;
  EditDialogChoosers* m_choosers = nullptr;

  wxTextCtrl* m_taskNumber = nullptr;
  wxComboBox* m_priority = nullptr;
  wxStaticText* m_sourceLabel = nullptr;
  wxTextCtrl* m_source = nullptr;
  wxButton* m_sourceBrowse = nullptr;
  wxCheckBox* m_inPlace = nullptr;
  wxStaticText* m_destinationLabel = nullptr;
  wxTextCtrl* m_destination = nullptr;
  wxButton* m_destinationBrowse = nullptr;
  wxStaticText* m_copyAttributesLabel = nullptr;
  wxCheckBox* m_copyAttributes = nullptr;
  wxStaticText* m_subdirectoriesLabel = nullptr;
  wxCheckBox* m_subdirectories = nullptr;
  wxCheckBox* m_copyAllFiles = nullptr;
  wxStaticText* m_verifyLabel = nullptr;
  wxCheckBox* m_verifyCopy = nullptr;
  wxPanel* m_filesPanel = nullptr;
  wxListBox* m_fileList = nullptr;
  wxPanel* m_ignorePanel = nullptr;
  wxTextCtrl* m_ignoreName = nullptr;
  MyListBox* m_ignoreList = nullptr;
  wxButton* m_okButton = nullptr;
};
