// The options dialog under the private display, on a bare parent frame: its
// controls in order with their labels, ids, ranges and initial state; how the
// exchange fills it from the program's options and the log-option word, and
// what it stores on "&OK" and keeps on Cancel; the greyed buttons while a task
// runs; the three buttons that act at once (Browse, Truncate, Clear All); the
// toolkit's log-file chooser. Message boxes are answered by a hook that keeps
// what they showed; the chooser is a stand-in that gives a chosen path,
// except where the toolkit's own is looked at.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/sstream.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/Configure.h"
#include "Ostrevin/Windows/ConfigureExchange.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/ToolkitChoosers.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin_windows/support/DialogDriving.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/support/TestDir.h"

using ostrevin_window_test::clickButton;

namespace {

std::string Bytes(const wxString& text) { return FileNameConv::toBytes(text); }
wxString Path(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

// Every window of type T below `parent`, depth first, in creation order.
template <class T>
void Collect(wxWindow* parent, std::vector<T*>* all) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* match = dynamic_cast<T*>(child)) all->push_back(match);
    Collect(child, all);
  }
}

template <class T>
std::vector<T*> All(wxWindow& dialog) {
  std::vector<T*> all;
  Collect(&dialog, &all);
  return all;
}

// The controls without an id of their own, by their place in the dialog.
struct Controls {
  explicit Controls(wxWindow& dialog)
      : spins(All<wxSpinCtrl>(dialog)),
        lists(All<wxComboBox>(dialog)),
        boxes(All<wxCheckBox>(dialog)),
        radios(All<wxRadioButton>(dialog)) {}
  std::vector<wxSpinCtrl*> spins;      // threads, threshold
  std::vector<wxComboBox*> lists;      // behaviour, size
  std::vector<wxCheckBox*> boxes;      // lock, upgrade, extended log
  std::vector<wxRadioButton*> radios;  // folders, files
  wxSpinCtrl* threads() const { return spins.at(0); }
  wxSpinCtrl* threshold() const { return spins.at(1); }
  wxComboBox* size() const { return lists.at(1); }
  wxCheckBox* lock() const { return boxes.at(0); }
  wxCheckBox* upgrade() const { return boxes.at(1); }
  wxCheckBox* extended() const { return boxes.at(2); }
  wxRadioButton* folders() const { return radios.at(0); }
  wxRadioButton* files() const { return radios.at(1); }
};

wxStaticText* LogOptionsLabel(wxWindow& dialog) {
  for (wxStaticText* label : All<wxStaticText>(dialog)) {
    if (label->GetLabel() == "Log Options :") return label;
  }
  ADD_FAILURE() << "no label \"Log Options :\"";
  return nullptr;
}

std::string Field(wxWindow& dialog) {
  return Bytes(dynamic_cast<wxTextCtrl*>(dialog.FindWindow(Configure::ID_LOG_FILE))->GetValue());
}

// Gives the chosen path without a person and keeps every call.
class ScriptedChooser : public ConfigureChoosers {
 public:
  struct Call {
    std::string title, directory, name;
  };
  std::vector<Call> calls;
  int ending = wxID_OK;
  std::string path;

  int chooseLogFile(wxWindow*, const wxString& title, const wxString& directory,
                    const wxString& name, wxString* chosen) override {
    calls.push_back({Bytes(title), Bytes(directory), Bytes(name)});
    if (ending != wxID_CANCEL) *chosen = Path(path);
    return ending;
  }
};

using ExpectConfigure = ostrevin_window_test::ExpectScripted<Configure>;

class ConfigureTest : public testing::Test {
 protected:
  void SetUp() override {
    g_lockFile = true;
    g_upgradePriv = true;
    m_log.setReleaseFile(Path(m_dir.file("no-release")));
    ASSERT_TRUE(m_log.setFileName(Path(m_dir.file("current.log"))));
    m_parent = new wxFrame(nullptr, wxID_ANY, "Ostrevin", wxPoint(0, 0), wxSize(1100, 1000));
    m_parent->Show();
    ASSERT_TRUE(ostrevin_test::runUntil([&] { return m_parent->IsShownOnScreen(); }));
  }
  void TearDown() override {
    m_dialog.reset();
    m_parent->Destroy();
  }

  ConfigureExchange::Context Context(const wxString& runStatus = "Finished") {
    return {&m_log, runStatus, nullptr, nullptr};
  }

  Configure& Open(const ConfigureExchange::ProgramOptions& options,
                  const wxString& runStatus = "Finished") {
    m_dialog = std::make_unique<Configure>(m_parent);
    m_dialog->setChoosers(&m_chooser);
    ConfigureExchange::fill(*m_dialog, options, Context(runStatus));
    return *m_dialog;
  }

  // The exchange as the main window runs it, `script` acting on the dialog.
  int Run(ConfigureExchange::ProgramOptions& options, const wxString& runStatus,
          std::function<int(Configure&)> script) {
    int ending = 0;
    wxTEST_DIALOG(ending = ConfigureExchange::run(m_parent, options, Context(runStatus), m_config,
                                                  &m_chooser),
                  ExpectConfigure(std::move(script)));
    return ending;
  }

  TestDir m_dir;
  StoreMessages m_log{"Ostrevin"};
  wxStringInputStream m_stored{
      "[Options]\nLogFileName=/stored/old.log\nnoOfThreads=2\n[State]\nExtendedLog=0\n"};
  wxFileConfig m_config{m_stored};
  RecordingHandler m_events;
  ostrevin_window_test::MessageBoxAnswers m_boxes;
  ScriptedChooser m_chooser;
  wxFrame* m_parent = nullptr;
  std::unique_ptr<Configure> m_dialog;
};

}  // namespace

TEST_F(ConfigureTest, HasItsControlsInOrderWithTheirLabelsIdsAndInitialState) {
  Configure dialog(m_parent);
  EXPECT_EQ(Bytes(dialog.GetTitle()), "Configuration");
  EXPECT_TRUE(dialog.HasFlag(wxCAPTION) && dialog.HasFlag(wxSYSTEM_MENU) &&
              dialog.HasFlag(wxCLOSE_BOX));
  EXPECT_EQ(dialog.GetSize(), dialog.GetSizer()->ComputeFittingWindowSize(&dialog));
  const wxRect parent = m_parent->GetRect(), own = dialog.GetRect();
  EXPECT_NEAR(own.x + own.width / 2, parent.x + parent.width / 2, 1);
  EXPECT_NEAR(own.y + own.height / 2, parent.y + parent.height / 2, 1);
  EXPECT_TRUE(Configure::ShowToolTips());

  std::vector<std::string> labels;
  for (wxStaticText* label : All<wxStaticText>(dialog)) {
    labels.push_back(Bytes(label->GetLabel()));
    EXPECT_EQ(label->GetId(), wxID_STATIC) << labels.back();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "&Number Of Threads :", "&Errors Threshold :", "&Threshold Behavior : ",
                        "Log Messages Tab: ", "Lock Files: ", "Upgrade Priveleges: ",
                        "Log File Name:", "&Maximum Log File Size :", "Log Options :"}));
  const Controls c(dialog);
  // The 15-pixel margin.
  EXPECT_EQ(All<wxStaticText>(dialog)[0]->GetPosition().x, 15);
  EXPECT_EQ(c.threads()->GetPosition().y, 15);
  ASSERT_EQ(c.spins.size(), 2u);
  for (wxSpinCtrl* spin : c.spins) {
    EXPECT_EQ(spin->GetId(), 10031);
    EXPECT_TRUE(spin->HasFlag(wxSP_ARROW_KEYS));
    EXPECT_EQ(spin->GetMinSize(), c.lists.at(0)->GetMinSize());
  }
  EXPECT_TRUE(c.threads()->HasFlag(wxSP_WRAP));
  EXPECT_FALSE(c.threshold()->HasFlag(wxSP_WRAP));
  EXPECT_EQ(
      (std::vector<int>{c.threads()->GetMin(), c.threads()->GetMax(), c.threads()->GetValue()}),
      (std::vector<int>{1, ostrevin_test::threadRangeTop(), ostrevin_test::threadRangeTop()}));
  EXPECT_EQ((std::vector<int>{c.threshold()->GetMin(), c.threshold()->GetMax(),
                              c.threshold()->GetValue()}),
            (std::vector<int>{1, 300, 30}));

  ASSERT_EQ(c.lists.size(), 2u);
  struct List {
    wxComboBox* list;
    int id;
    std::vector<std::string> choices;
    const char* initial;
  };
  for (const List& l :
       {List{c.lists[0], 10033, {"Next Task", "Abort", "Continue"}, "Next Task"},
        List{c.size(), -1, {"1MB", "10MB", "100MB", "1GB", "Unlimited"}, "Unlimited"}}) {
    SCOPED_TRACE(l.initial);
    if (l.id > 0) {
      EXPECT_EQ(l.list->GetId(), l.id);
    }
    EXPECT_TRUE(l.list->HasFlag(wxCB_READONLY));
    EXPECT_GE(l.list->GetMinSize().x, 100);
    std::vector<std::string> choices;
    for (const wxString& choice : l.list->GetStrings()) choices.push_back(Bytes(choice));
    EXPECT_EQ(choices, l.choices);
    EXPECT_EQ(Bytes(l.list->GetValue()), l.initial);
  }

  struct Button {
    int id;
    const char* label;
  };
  for (const Button& b :
       {Button{10027, "&Clear All Messages"}, Button{10035, "..."}, Button{10034, "Tr&uncate Log"},
        Button{5100, "&OK"}, Button{5101, "&Cancel"}}) {
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(b.id));
    ASSERT_NE(button, nullptr) << b.label;
    EXPECT_EQ(Bytes(button->GetLabel()), b.label);
    EXPECT_TRUE(button->IsEnabled()) << b.label;
  }

  ASSERT_EQ(c.boxes.size(), 3u);
  EXPECT_EQ(c.lock()->GetLabel(), "");
  // One of the two rows per build: the lock row on Linux, the upgrade row
  // on Windows.
  EXPECT_EQ(c.lock()->IsShown(), !ostrevin_test::windowsBuild());
  EXPECT_EQ(c.upgrade()->GetLabel(), "");
  EXPECT_EQ(c.upgrade()->IsShown(), ostrevin_test::windowsBuild());
  EXPECT_EQ(c.upgrade()->GetPrevSibling()->IsShown(), ostrevin_test::windowsBuild());
  EXPECT_EQ(Bytes(c.upgrade()->GetPrevSibling()->GetLabel()), "Upgrade Priveleges: ");
  EXPECT_EQ(c.lock()->GetPrevSibling()->IsShown(), !ostrevin_test::windowsBuild());
  EXPECT_EQ(Bytes(c.extended()->GetLabel()), "E&xtended Active Log File");
  for (wxCheckBox* box : c.boxes) EXPECT_FALSE(box->GetValue());

  ASSERT_EQ(c.radios.size(), 2u);
  EXPECT_EQ(Bytes(c.folders()->GetLabel()), "F&olders");
  EXPECT_EQ(Bytes(c.files()->GetLabel()), "F&iles");
  EXPECT_TRUE(c.folders()->HasFlag(wxRB_GROUP));
  EXPECT_TRUE(c.folders()->GetValue());
  EXPECT_FALSE(c.files()->GetValue());
  for (wxWindow* option : {static_cast<wxWindow*>(c.folders()), static_cast<wxWindow*>(c.files()),
                           static_cast<wxWindow*>(LogOptionsLabel(dialog))}) {
    EXPECT_TRUE(option->IsEnabled());
  }

  auto* field = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(Configure::ID_LOG_FILE));
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->IsEditable());
  EXPECT_EQ(field->GetValue(), "");
  EXPECT_EQ(field->GetBackgroundColour(), dialog.GetBackgroundColour());
  // Rows 9 to 11 sit in a frame without caption; two lines cross the grid.
  const auto frames = All<wxStaticBox>(dialog);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->GetLabel(), "");
  EXPECT_EQ(field->GetParent(), frames[0]);
  EXPECT_EQ(c.files()->GetParent(), frames[0]);
  const auto lines = All<wxStaticLine>(dialog);
  ASSERT_EQ(lines.size(), 2u);
  for (wxStaticLine* line : lines) EXPECT_GE(line->GetSize().x, 350);
}

// The thread count wraps within 1 to the build's most (3, on Windows 10)
// under the arrow keys; the threshold
// stops at 1 and 300; values given outside are held to the range.
TEST_F(ConfigureTest, TheSpinControlsStayWithinTheirRanges) {
  Configure& dialog = Open({});
  const Controls c(dialog);
  const int most = ostrevin_test::threadRangeTop();
  dialog.SetNoOfThreads(most + 4);
  EXPECT_EQ(dialog.GetNoOfThreads(), most);
  dialog.SetNoOfThreads(0);
  EXPECT_EQ(dialog.GetNoOfThreads(), 1);
  dialog.SetThresholdErrors(301);
  EXPECT_EQ(dialog.GetThresholdErrors(), 300);
  dialog.SetThresholdErrors(-4);
  EXPECT_EQ(dialog.GetThresholdErrors(), 1);

  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  wxUIActionSimulator input;
  const auto press = [&](wxSpinCtrl* spin, int key) {
    spin->SetFocus();
    ostrevin_test::runUntil([&] { return wxWindow::FindFocus() != nullptr; });
    ostrevin_window_test::settle();
    input.Char(key);
    ostrevin_window_test::settle();
    return spin->GetValue();
  };
  dialog.SetNoOfThreads(most);
  EXPECT_EQ(press(c.threads(), WXK_UP), 1);
  EXPECT_EQ(press(c.threads(), WXK_DOWN), most);
  dialog.SetThresholdErrors(300);
  EXPECT_EQ(press(c.threshold(), WXK_UP), 300);
  dialog.SetThresholdErrors(1);
  EXPECT_EQ(press(c.threshold(), WXK_DOWN), 1);
}

TEST_F(ConfigureTest, FillingShowsTheOptionsTheFlagsAndTheLogPath) {
  g_lockFile = false;
  g_upgradePriv = true;
  Configure& dialog = Open({2, 44, "Continue", 0});
  const Controls c(dialog);
  EXPECT_EQ(dialog.GetNoOfThreads(), 2);
  EXPECT_EQ(dialog.GetThresholdErrors(), 44);
  EXPECT_EQ(Bytes(dialog.GetActionOnThresholdErrors()), "Continue");
  EXPECT_FALSE(c.lock()->GetValue());
  EXPECT_TRUE(c.upgrade()->GetValue());
  EXPECT_EQ(Field(dialog), m_dir.file("current.log"));
  EXPECT_EQ(Bytes(dialog.FindWindow(Configure::ID_LOG_FILE)->GetToolTipText()),
            m_dir.file("current.log"));
  EXPECT_TRUE(dialog.FindWindow(wxID_OK)->IsEnabled());
  EXPECT_TRUE(dialog.FindWindow(Configure::ID_CLEAR_ALL)->IsEnabled());
  // A behaviour that is no entry of the list leaves "Next Task".
  dialog.SetActionOnThresholdErrors("Retry");
  EXPECT_EQ(Bytes(dialog.GetActionOnThresholdErrors()), "Next Task");
}

TEST_F(ConfigureTest, OpeningFollowsTheStoredWordAndSetsTheCapsAtOnce) {
  struct Case {
    int word;
    bool extended, files;
    const char* size;
    bool optionsEnabled;
    int cap;  // the log writer's cap afterwards (it starts at 7)
  } cases[] = {
      {0, false, false, "Unlimited", true, 7}, {0x16, true, true, "1MB", true, 1},
      {0x30, false, false, "10MB", false, 10}, {0x09, false, false, "Unlimited", false, 7},
      {0x85, true, false, "1GB", true, 1024},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    m_log.setMaxFileSize(7);
    Configure& dialog = Open({3, 10, "Next Task", k.word});
    const Controls c(dialog);
    EXPECT_EQ(c.extended()->GetValue(), k.extended);
    EXPECT_EQ(c.files()->GetValue(), k.files);
    EXPECT_EQ(c.folders()->GetValue(), !k.files);
    EXPECT_EQ(Bytes(c.size()->GetValue()), k.size);
    EXPECT_EQ(c.folders()->IsEnabled(), k.optionsEnabled);
    EXPECT_EQ(c.files()->IsEnabled(), k.optionsEnabled);
    EXPECT_EQ(LogOptionsLabel(dialog)->IsEnabled(), k.optionsEnabled);
    EXPECT_EQ(m_log.getMaxFileSize(), k.cap);
  }
}

TEST_F(ConfigureTest, TheExtendedBoxEnablesAndDisablesTheLogOptions) {
  Configure& dialog = Open({3, 10, "Next Task", 0x09});
  const Controls c(dialog);
  ASSERT_FALSE(c.files()->IsEnabled());
  ostrevin_window_test::toggleBox(c.extended());
  EXPECT_TRUE(c.folders()->IsEnabled());
  EXPECT_TRUE(c.files()->IsEnabled());
  EXPECT_TRUE(LogOptionsLabel(dialog)->IsEnabled());
  ostrevin_window_test::toggleBox(c.extended());
  EXPECT_FALSE(c.folders()->IsEnabled());
  EXPECT_FALSE(c.files()->IsEnabled());
  EXPECT_FALSE(LogOptionsLabel(dialog)->IsEnabled());
}

// "&OK" through the exchange: the dialog's values become the program's, the
// keys are written, the log writer takes the cap and reopens on the field's
// path. Cancel after changes keeps everything.
TEST_F(ConfigureTest, OkStoresWhatTheDialogShowsAndCancelKeepsEverything) {
  ConfigureExchange::ProgramOptions options{2, 10, "Next Task", 0};
  const int cancelled = Run(options, "Finished", [](Configure& dialog) {
    dialog.SetNoOfThreads(1);
    dialog.SetLockFile(false);
    return wxID_CANCEL;
  });
  EXPECT_EQ(cancelled, wxID_CANCEL);
  EXPECT_EQ(options.noOfThreads, 2);
  EXPECT_TRUE(g_lockFile.load());
  EXPECT_EQ(m_config.Read("/Options/noOfThreads", -1L), 2);
  EXPECT_FALSE(m_config.HasEntry("/Options/lockfile"));

  const int accepted = Run(options, "Finished", [](Configure& dialog) {
    dialog.SetNoOfThreads(1);
    dialog.SetThresholdErrors(300);
    dialog.SetActionOnThresholdErrors("Abort");
    dialog.SetLockFile(false);
    dialog.SetLogOptions({true, true, "100MB"});
    clickButton(dialog, wxID_OK);
    return wxID_OK;
  });
  EXPECT_EQ(accepted, wxID_OK);
  EXPECT_EQ(options.noOfThreads, 1);
  EXPECT_EQ(options.thresholdErrors, 300);
  EXPECT_EQ(Bytes(options.actionOnThresholdErrors), "Abort");
  EXPECT_EQ(options.ExtendedLog, 0x46);
  EXPECT_FALSE(g_lockFile.load());
  EXPECT_TRUE(g_upgradePriv.load());  // the hidden box hands the flag back unchanged
  EXPECT_EQ(m_config.Read("/Options/noOfThreads", -1L), 1);
  EXPECT_EQ(Bytes(m_config.Read("/Options/lockfile")), "0");
  EXPECT_EQ(m_config.Read("/Options/thresholdErrors", -1L), 300);
  EXPECT_EQ(m_config.Read("/State/ExtendedLog", -1L), 0x46);
  EXPECT_EQ(Bytes(m_config.Read("/Options/LogFileName")), m_dir.file("current.log"));
  EXPECT_EQ(Bytes(m_config.Read("/Options/actionOnThresholdErrors")), "Abort");
  EXPECT_EQ(m_log.getMaxFileSize(), 100);
  EXPECT_TRUE(m_log.isFileOpen());
  EXPECT_TRUE(m_events.arrivals().empty());
}

// While a task runs "&OK" and "&Clear All Messages" are greyed; Truncate and
// Browse still act at once and Cancel ends the dialog, keeping the stored name.
TEST_F(ConfigureTest, WhileATaskRunsOkAndClearAllAreGreyedAndTheRestActsAtOnce) {
  ConfigureExchange::ProgramOptions options;
  m_chooser.path = m_dir.file("switched.log");
  std::vector<bool> enabled;
  const int ending = Run(options, "Running", [&](Configure& dialog) {
    for (int id : {int{wxID_OK}, int{Configure::ID_CLEAR_ALL}, int{wxID_CANCEL},
                   int{Configure::ID_LOG_BROWSE}, int{Configure::ID_TRUNCATE}}) {
      enabled.push_back(dialog.FindWindow(id)->IsEnabled());
    }
    clickButton(dialog, Configure::ID_TRUNCATE);
    clickButton(dialog, Configure::ID_LOG_BROWSE);
    return wxID_CANCEL;
  });
  EXPECT_EQ(ending, wxID_CANCEL);
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, true, true}));
  ASSERT_TRUE(m_events.waitFor(2));
  EXPECT_EQ(m_events.at(0).type, WORKER_TRUNCATE_LOG);
  EXPECT_EQ(m_events.at(1).type, WORKER_SET_LOG_FILE);
  EXPECT_EQ(RecordingHandler::bytes(m_events.at(1).text2, m_events.at(1).length2),
            m_dir.file("switched.log"));
  EXPECT_TRUE(wxFileExists(Path(m_dir.file("switched.log"))));
  EXPECT_EQ(Bytes(m_config.Read("/Options/LogFileName")), "/stored/old.log");
}

// Browse opens the chooser on the field's directory and name; an existing
// file chosen (the chooser asked before it was taken) is emptied, posted as
// the new log file and shown; Cancel afterwards keeps the stored name.
TEST_F(ConfigureTest, BrowseEmptiesTheChosenFileAndPostsItAtOnce) {
  const std::string chosen = m_dir.file("chosen.log");
  TestDir::WriteFile(chosen, "an older log\n");
  m_chooser.path = chosen;
  ConfigureExchange::ProgramOptions options;
  std::string shown, tip;
  const int ending = Run(options, "Finished", [&](Configure& dialog) {
    clickButton(dialog, Configure::ID_LOG_BROWSE);
    shown = Field(dialog);
    tip = Bytes(dialog.FindWindow(Configure::ID_LOG_FILE)->GetToolTipText());
    return wxID_CANCEL;
  });
  EXPECT_EQ(ending, wxID_CANCEL);
  ASSERT_EQ(m_chooser.calls.size(), 1u);
  EXPECT_EQ(m_chooser.calls[0].title, "Select Log File");
  // The directory as the system writes it (its separators).
  EXPECT_EQ(m_chooser.calls[0].directory, Bytes(wxFileName(Path(m_dir.path())).GetFullPath()));
  EXPECT_EQ(m_chooser.calls[0].name, "current.log");
  EXPECT_EQ(TestDir::ReadFile(chosen), "");
  EXPECT_EQ(shown, chosen);
  EXPECT_EQ(tip, chosen);
  ASSERT_TRUE(m_events.waitFor(1));
  EXPECT_EQ(m_events.at(0).type, WORKER_SET_LOG_FILE);
  EXPECT_EQ(RecordingHandler::bytes(m_events.at(0).text2, m_events.at(0).length2), chosen);
  EXPECT_EQ(Bytes(m_config.Read("/Options/LogFileName")), "/stored/old.log");
  EXPECT_TRUE(m_boxes.shown.empty());
}

// A chooser that is cancelled changes nothing; a path that cannot be opened
// for writing (a directory: the tests run as root) shows the error box over
// the dialog and changes nothing either. Its text is the system's for the
// error such an open fails with: EISDIR on Linux, ERROR_ACCESS_DENIED (5) on
// Windows.
TEST_F(ConfigureTest, BrowseThatIsCancelledOrCannotCreateTheFileChangesNothing) {
  Configure& dialog = Open({});
  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  m_chooser.ending = wxID_CANCEL;
  clickButton(dialog, Configure::ID_LOG_BROWSE);
  EXPECT_TRUE(m_boxes.shown.empty());

  const std::string directory = m_dir.file("a-directory");
  ASSERT_TRUE(wxMkdir(Path(directory)));
  m_chooser.ending = wxID_OK;
  m_chooser.path = directory;
  clickButton(dialog, Configure::ID_LOG_BROWSE);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  const auto& box = m_boxes.shown[0];
  EXPECT_EQ(box.caption, "Error Creating LogFile :");
  const unsigned long openError = ostrevin_test::windowsBuild() ? 5 : EISDIR;
  const std::string systemText = Bytes(wxSysErrorMsgStr(openError));
  ASSERT_FALSE(systemText.empty());
  EXPECT_EQ(box.text, "Error : " + systemText + directory);
  EXPECT_EQ(box.style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
  EXPECT_TRUE(box.style & wxICON_WARNING);
  EXPECT_EQ(box.parent, &dialog);
  EXPECT_EQ(Field(dialog), m_dir.file("current.log"));
  m_events.drain();
  EXPECT_TRUE(m_events.arrivals().empty());
  EXPECT_TRUE(wxDirExists(Path(directory)));
}

// Clear All empties the tree of every task and retitles page 2; without a
// tree it does nothing.
TEST_F(ConfigureTest, ClearAllEmptiesTheTreeAndRetitlesTheMessagePage) {
  auto* notebook = new wxNotebook(m_parent, wxID_ANY);
  for (const char* title : {"Tasks", "Run", "Message Log (3)"}) {
    notebook->AddPage(new wxPanel(notebook), title);
  }
  auto* tree = new MyMessages(notebook->GetPage(2));
  tree->addFileLogger(&m_log);
  tree->addItemLineStart(0, "Task Started");
  tree->addItemLineError(0, "Could not open file /s/y");
  tree->addItemLineWarning(1, "Could not delete file: /d/x");
  ASSERT_EQ(tree->getNoOfMessages(), 3);

  Configure& dialog = Open({});
  clickButton(dialog, Configure::ID_CLEAR_ALL);
  EXPECT_EQ(tree->getNoOfMessages(), 3);

  dialog.SetMessageTree(tree);
  dialog.SetNotebook(notebook);
  clickButton(dialog, Configure::ID_CLEAR_ALL);
  EXPECT_EQ(tree->getNoOfMessages(), 0);
  EXPECT_EQ(Bytes(notebook->GetPageText(2)), "Message Log (0)");
  EXPECT_EQ(Bytes(notebook->GetPageText(1)), "Run");
}

// Shown for real while a task runs: a real click on the greyed "&OK" ends
// nothing, one on "Tr&uncate Log" posts at once, one on "&Cancel" ends the
// dialog with 5101. The screenshots show the dialog before and after.
TEST_F(ConfigureTest, ShownForRealOnlyCancelEndsItWhileATaskRuns) {
  Configure& dialog = Open({2, 30, "Abort", 0x16}, "Running");
  const auto shoot = [&](const std::string& label) {
    dialog.Refresh();
    dialog.Update();
    ostrevin_window_test::settle();
    const std::string shot = ostrevin_window_test::takeScreenshot(label);
    EXPECT_EQ(TestDir::ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n") << label;
  };
  std::vector<bool> openAfter;
  size_t steps = 0;
  const int result = ostrevin_window_test::runStepsForReal(
      dialog, "the options dialog",
      {[&] {
         shoot("running");
         ostrevin_window_test::clickForReal(dialog.FindWindow(wxID_OK));
       },
       [&] {
         openAfter.push_back(dialog.IsModal());
         ostrevin_window_test::clickForReal(dialog.FindWindow(Configure::ID_TRUNCATE));
       },
       [&] {
         openAfter.push_back(dialog.IsModal());
         ostrevin_window_test::clickForReal(dialog.FindWindow(wxID_CANCEL));
       }},
      &steps);
  EXPECT_EQ(result, 5101);
  EXPECT_EQ(steps, 3u);
  EXPECT_EQ(openAfter, (std::vector<bool>{true, true}));
  m_events.drain();
  ASSERT_EQ(m_events.arrivals().size(), 1u);
  EXPECT_EQ(m_events.at(0).type, WORKER_TRUNCATE_LOG);
}

TEST(ToolkitChoosers, TheLogFileChooserSavesAsksBeforeOverwritingAndMovesTheDirectory) {
  wxFrame parent(nullptr, wxID_ANY, "Ostrevin");
  parent.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return parent.IsShownOnScreen(); }));
  TestDir dir;
  ostrevin_window_test::ChooserSeen seen;
  ToolkitChoosers choosers;
  wxString path = "unchanged";
  wxTEST_DIALOG(EXPECT_EQ(choosers.chooseLogFile(&parent, "Select Log File", Path(dir.path()),
                                                 "run.log", &path),
                          wxID_CANCEL),
                ostrevin_window_test::ExpectFiles(seen));
  EXPECT_EQ(seen.title, "Select Log File");
  EXPECT_EQ(seen.start, dir.path());
  EXPECT_EQ(seen.name, "run.log");
  // wxMSW names a bare wildcard.
  EXPECT_EQ(seen.wildcard, ostrevin_test::windowsBuild() ? ".log files (*.log)|*.log" : "*.log");
  EXPECT_EQ(seen.style & (wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR |
                          wxFD_FILE_MUST_EXIST),
            wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR);
  EXPECT_EQ(Bytes(path), "unchanged");
  EXPECT_EQ(ModalGuard::answered(), 0);
}
