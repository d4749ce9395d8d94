// Configure: the modal options dialog: the number of file threads, the error
// threshold and what happens when a task reaches it, file locking, the
// privilege upgrade (its row is hidden on this platform), and the log file:
// its name, its size cap, the extended log and whether that lists folders or
// files.
//
// The dialog only shows and edits values; the caller fills it before it is
// shown and reads it after an accepted "&OK" (modal result wxID_OK, 5100);
// "&Cancel" and the close box end it with wxID_CANCEL (5101). Three buttons
// act at once and are not undone by Cancel: "&Clear All Messages" empties the
// message tree given by SetMessageTree and retitles page 2 of the notebook
// given by SetNotebook ("Message Log (0)"); "Tr&uncate Log" posts the
// truncate worker event (Utils::sendTruncate, 522); "..." lets the user
// choose a new log file, which is created or emptied, posted to the main
// window (Utils::sendSetLogFNMessage, 524) and shown in the field. A file
// that cannot be created is reported in a modal message box and changes
// nothing. The dialog reads and writes no setting itself.
//
// Both spin controls carry id 10031, so nothing is bound to that id. The tree
// and the notebook are borrowed and must outlive the dialog; so must choosers
// given by setChoosers (the toolkit's are used unless others are given).
// Window thread only.
#pragma once

#include <memory>

#include <wx/dialog.h>
#include <wx/string.h>

#include "Ostrevin/Windows/ConfigureChoosers.h"
#include "Ostrevin/Windows/LogOptionWord.h"

class MyMessages;
class wxBookCtrlBase;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxRadioButton;
class wxSizer;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class Configure : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(Configure);
  wxDECLARE_EVENT_TABLE();

 public:
  // The ids of the controls that have one (the labels carry the toolkit's
  // wxID_STATIC, "&OK" and "&Cancel" its wxID_OK and wxID_CANCEL).
  enum {
    ID_SPIN = 10031,  // both spin controls
    ID_BEHAVIOUR = 10033,
    ID_CLEAR_ALL = 10027,
    ID_LOG_FILE = 10023,
    ID_LOG_BROWSE = 10035,
    ID_TRUNCATE = 10034,
  };

  // For creation by class name; Create builds the window.
  Configure();
  // Fitted to its controls and centred over `parent`; the position is not used.
  Configure(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = "Configuration",
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  ~Configure() override;

  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& caption = "Configuration",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);

  void SetNoOfThreads(int count);
  void SetThresholdErrors(int count);
  // A text that is no entry of the list leaves "Next Task" chosen.
  void SetActionOnThresholdErrors(const wxString& action);
  // The field and its tool tip.
  void SetFileLogName(const wxString& path);
  void SetMessageTree(MyMessages* messageTree) { m_messageTree = messageTree; }
  void SetNotebook(wxBookCtrlBase* notebook) { m_notebook = notebook; }

  int GetNoOfThreads() const;
  int GetThresholdErrors() const;
  wxString GetActionOnThresholdErrors() const;
  wxString GetFileLogName() const;

  void SetLockFile(bool on);
  bool GetLockFile() const;
  void SetUpgradePriv(bool on);
  bool GetUpgradePriv() const;

  // Ticks the extended-log box as given and applies OnToggleExtendedLogging
  // to it, chooses "F&iles" or "F&olders" and puts the size text in the list.
  void SetLogOptions(const LogOptionWord::Controls& controls);
  LogOptionWord::Controls GetLogOptions() const;

  // Greys "&OK" and "&Clear All Messages" (a task is running).
  void disableWhileRunning();

  // Replaces the toolkit's chooser; null puts it back.
  void setChoosers(ConfigureChoosers* choosers);

  static bool ShowToolTips() { return true; }

  void OnOkClick(wxCommandEvent& event);
  void OnClearallmessagesbuttonClick(wxCommandEvent& event);
  void OnTruncateClick(wxCommandEvent& event);
  void OnLogBrowseClick(wxCommandEvent& event);
  // Enables "F&olders", "F&iles" and "Log Options :" when the event's source
  // check box is ticked, else disables them.
  void OnToggleExtendedLogging(wxCommandEvent& event);

 private:
  void Init();
  void CreateControls();
  void createOptionGrid(wxSizer* body);
  void createLogFrame(wxSizer* body);
  void createButtonRow(wxSizer* body);
  // Creates `path` or empties it; false with the box shown when it cannot.
  bool createLogFile(const wxString& path);

  MyMessages* m_messageTree = nullptr;
  wxBookCtrlBase* m_notebook = nullptr;
  std::unique_ptr<ConfigureChoosers> m_toolkitChoosers;
  ConfigureChoosers* m_choosers = nullptr;

  wxSpinCtrl* m_threads = nullptr;
  wxSpinCtrl* m_threshold = nullptr;
  wxComboBox* m_behaviour = nullptr;
  wxButton* m_clearAll = nullptr;
  wxCheckBox* m_lockFile = nullptr;
  wxCheckBox* m_upgradePriv = nullptr;
  wxTextCtrl* m_logFile = nullptr;
  wxComboBox* m_logSize = nullptr;
  wxCheckBox* m_extended = nullptr;
  wxStaticText* m_logOptionsLabel = nullptr;
  wxRadioButton* m_folders = nullptr;
  wxRadioButton* m_files = nullptr;
  wxButton* m_okButton = nullptr;
};
