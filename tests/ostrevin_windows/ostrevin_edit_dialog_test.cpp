// The task dialog under the private display, on a bare parent frame: its
// controls and layout, how it fills from a task and writes back only on an
// accepted "&OK", its enabling rules, the ignore and file lists, the defaults
// word and the greyed "&OK". Message boxes are answered by a hook of this
// file that keeps what they showed; the choosers are a stand-in that gives
// chosen paths, except where the toolkit's own are looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Windows/EditDialog.h"
#include "Ostrevin/Windows/MyListBox.h"
#include "Ostrevin/Windows/ToolkitChoosers.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/ostrevin_windows/support/DialogDriving.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/support/TestDir.h"

namespace {

// Tests compare dialog text as bytes in this form, the reverse of the FileNameConv conversion that
// Strings and SetText use to put text in, so expected values can be plain std::string literals.
std::string Bytes(const wxString& text) { return FileNameConv::toBytes(text); }

// Order and duplicates are kept, so comparing two results checks the position of every entry as
// well as its text.
std::vector<std::string> Bytes(const wxArrayString& texts) {
  std::vector<std::string> all;
  for (const wxString& text : texts) all.push_back(Bytes(text));
  return all;
}

wxArrayString Strings(const std::vector<std::string>& texts) {
  wxArrayString all;
  for (const std::string& text : texts) all.Add(FileNameConv::fromBytes(text.data(), text.size()));
  return all;
}

// Answers every message box the dialog shows and keeps what it showed.
using BoxAnswers = ostrevin_window_test::MessageBoxAnswers;

// Gives the chosen paths without a person and keeps every call.
class ScriptedChoosers : public EditDialogChoosers {
 public:
  // `kind` says which of the two overrides was called, and `start` is the directory text exactly
  // as the dialog handed it over, so tests can see whether it was trimmed.
  struct Call {
    std::string kind, title, start;
  };
  std::vector<Call> calls;
  // Returned by both choosers. It stays in force until a test changes it, so after a test sets
  // wxID_CANCEL every later call is a cancelled one.
  int ending = wxID_OK;
  std::string path;                // what the directory chooser gives
  std::vector<std::string> paths;  // what the file chooser gives

  // The call is recorded before the ending is looked at, so cancelled calls count in `calls` too.
  // On wxID_CANCEL the output stays untouched, which is also what the toolkit's own choosers are
  // held to at the end of the file.
  int chooseDirectory(wxWindow*, const wxString& title, const wxString& start,
                      wxString* chosen) override {
    calls.push_back({"directory", Bytes(title), Bytes(start)});
    if (ending != wxID_CANCEL) *chosen = FileNameConv::fromBytes(path.data(), path.size());
    return ending;
  }
  // Works like chooseDirectory, but hands over the whole list in `paths`; a test can offer names
  // that do not exist or lie in another directory, since nothing here looks at the disk.
  int chooseFiles(wxWindow*, const wxString& title, const wxString& directory,
                  wxArrayString* chosen) override {
    calls.push_back({"files", Bytes(title), Bytes(directory)});
    if (ending != wxID_CANCEL) *chosen = Strings(paths);
    return ending;
  }
};

using ostrevin_window_test::ChooserSeen;
using ostrevin_window_test::ExpectDirectory;
using ostrevin_window_test::ExpectFiles;

// The caller's copies of one task's values.
struct Task {
  // These values suit most cases: "Copy All Files" is on, so the ignore list is the panel in view,
  // and the file list starts empty. Open passes the members to the dialog, and an accepted "&OK"
  // changes these very variables, so a Task must live as long as its dialog is being run.
  int number = 3;
  wxString src = "/data";
  wxString dst = "/restored";
  bool inPlace = false;
  bool copyAttributes = true;
  bool recurse = true;
  wxArrayString dirs = Strings({".snapshot", "~snapshot"});
  bool copyAll = true;
  wxArrayString files;
  wxString priority = "Medium";
  bool verify = true;
};

// The task with its directories as this system's user types them, for the
// cases whose "&OK" must pass the system's checks.
Task TypedTask() {
  Task task;
  // Looping over pointers changes both members in place; the other values keep their defaults.
  for (wxString* directory : {&task.src, &task.dst}) {
    const std::string typed = ostrevin_window_test::typedDirectory(Bytes(*directory));
    *directory = FileNameConv::fromBytes(typed.data(), typed.size());
  }
  return task;
}

// Uses EXPECT throughout, so one run reports every value that differs. The lists must match in
// order as well as content. The task number is not compared; the dialog shows it in a field that
// cannot be edited.
void ExpectSameTask(const Task& got, const Task& expected) {
  EXPECT_EQ(Bytes(got.src), Bytes(expected.src));
  EXPECT_EQ(Bytes(got.dst), Bytes(expected.dst));
  EXPECT_EQ(got.inPlace, expected.inPlace);
  EXPECT_EQ(got.copyAttributes, expected.copyAttributes);
  EXPECT_EQ(got.recurse, expected.recurse);
  EXPECT_EQ(Bytes(got.dirs), Bytes(expected.dirs));
  EXPECT_EQ(got.copyAll, expected.copyAll);
  EXPECT_EQ(Bytes(got.files), Bytes(expected.files));
  EXPECT_EQ(Bytes(got.priority), Bytes(expected.priority));
  EXPECT_EQ(got.verify, expected.verify);
}

// Finds the window by id and casts it, so a control of the wrong class fails just like a missing
// one. The failure is recorded but the test goes on with a null result, which is why some callers
// check the pointer before using it.
template <class T>
T* Control(wxWindow& dialog, int id) {
  T* control = dynamic_cast<T*>(dialog.FindWindow(id));
  EXPECT_NE(control, nullptr) << "no control of the expected kind with id " << id;
  return control;
}

// Every window below `parent`, depth first, in creation order.
void Descendants(wxWindow* parent, std::vector<wxWindow*>* all) {
  for (wxWindow* child : parent->GetChildren()) {
    all->push_back(child);
    Descendants(child, all);
  }
}

// Relies on Descendants to reach labels inside nested panels as well as those placed directly on
// the dialog; their creation order is kept.
std::vector<wxStaticText*> Labels(wxWindow& dialog) {
  std::vector<wxWindow*> all;
  Descendants(&dialog, &all);
  std::vector<wxStaticText*> labels;
  for (wxWindow* window : all) {
    if (auto* label = dynamic_cast<wxStaticText*>(window)) labels.push_back(label);
  }
  return labels;
}

// The whole text must match, and the first match wins: asking for "Directory" does not return
// "Source Directory" or "Destination Directory". Text is the only handle here, because these
// labels share the id wxID_STATIC.
wxStaticText* Label(wxWindow& dialog, const std::string& text) {
  for (wxStaticText* label : Labels(dialog)) {
    if (Bytes(label->GetLabel()) == text) return label;
  }
  ADD_FAILURE() << "no label " << text;
  return nullptr;
}

// The label in front of a control of the task grid.
wxWindow* RowLabel(wxWindow& dialog, int id) { return dialog.FindWindow(id)->GetPrevSibling(); }

void Click(wxWindow& dialog, int id) { ostrevin_window_test::clickButton(dialog, id); }

// Goes through the helper instead of SetValue, because SetValue on a wxCheckBox sends no event and
// the dialog's reaction, such as swapping the panels, would not run. Tests call SetValue directly
// where they want just the state.
void Toggle(wxWindow& dialog, int id) {
  ostrevin_window_test::toggleBox(Control<wxCheckBox>(dialog, id));
}

std::vector<std::string> Entries(wxWindow& dialog, int id) {
  return Bytes(Control<wxListBox>(dialog, id)->GetStrings());
}

// Returns indices, not texts, so a test can tell which position is selected after entries above it
// have gone.
std::vector<int> Selected(wxWindow& dialog, int id) {
  wxArrayInt selections;
  Control<wxListBox>(dialog, id)->GetSelections(selections);
  return std::vector<int>(selections.begin(), selections.end());
}

std::string Text(wxWindow& dialog, int id) {
  return Bytes(Control<wxTextCtrl>(dialog, id)->GetValue());
}

// ChangeValue, unlike SetValue, sends no wxEVT_TEXT, so the dialog sees the new text only when it
// next reads the field.
void SetText(wxWindow& dialog, int id, const std::string& text) {
  Control<wxTextCtrl>(dialog, id)->ChangeValue(FileNameConv::fromBytes(text.data(), text.size()));
}

void Settle() { ostrevin_window_test::settle(); }

// The script runs while the dialog is modal and has to end it itself, by "&OK", "&Cancel" or
// Close. The result is the code the dialog ended with, wxID_OK or wxID_CANCEL in these tests.
int RunModal(EditDialog& dialog, std::function<void()> script) {
  return ostrevin_window_test::runModalForReal(dialog, "the task dialog", std::move(script));
}

class EditDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Made with new because TearDown ends it through Destroy(), which deletes the frame itself; a
    // frame on the stack would be deleted twice.
    m_parent = new wxFrame(nullptr, wxID_ANY, "Ostrevin", wxPoint(0, 0), wxSize(1100, 1000));
    m_parent->Show();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // frame that never appeared.
    ASSERT_TRUE(ostrevin_test::runUntil([&] { return m_parent->IsShownOnScreen(); }));
  }
  void TearDown() override {
    // The dialog goes first. wxWidgets deletes child windows along with their parent, so
    // destroying the frame first could leave m_dialog pointing at a dialog that is already gone.
    m_dialog.reset();
    m_parent->Destroy();
  }

  // Calling this again builds a new dialog and then destroys the previous one, so references and
  // control pointers from an earlier call must not be used afterwards. The tests that loop over
  // cases open one dialog per case this way.
  EditDialog& Open(Task& task) {
    m_dialog = std::make_unique<EditDialog>(m_parent, wxID_ANY, "Edit Task Parameters");
    // The task's own members are passed, not copies of them: after an accepted "&OK" the tests
    // read the results from the same Task.
    m_dialog->setTaskInfo(task.number, task.src, task.dst, task.inPlace, task.copyAttributes,
                          task.recurse, task.dirs, task.copyAll, task.files, task.priority,
                          task.verify);
    m_dialog->setChoosers(&m_choosers);
    return *m_dialog;
  }

  // Sends update-UI events to the dialog and everything below it. wxWidgets normally does this in
  // idle time; calling it directly makes greying and forced values current at a known point,
  // without waiting for the event loop.
  void UpdatePass() { m_dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE); }

  wxFrame* m_parent = nullptr;
  std::unique_ptr<EditDialog> m_dialog;
  // Collects boxes over the whole test, so tests that loop over cases clear `shown` before each
  // one when they check the boxes case by case.
  BoxAnswers m_boxes;
  // The dialog is given a pointer to this member. It stays valid because TearDown deletes the
  // dialog before the fixture's members go.
  ScriptedChoosers m_choosers;
};

}  // namespace

// Registered by name with its base, built by Create after the default
// constructor, 30 pixels from the top and centred across its parent.
TEST_F(EditDialogTest, IsCreatedByNameAndPlacedNearTheTop) {
  // The name is looked up in wxWidgets' run-time class table; a class that is not registered there
  // gives null.
  wxObject* object = wxCreateDynamicObject("EditDialog");
  ASSERT_NE(object, nullptr);
  std::unique_ptr<EditDialog> dialog(dynamic_cast<EditDialog*>(object));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(wxString(dialog->GetClassInfo()->GetBaseClassName1()), "wxDialog");
  // The position passed here differs from the expected one, so a top edge of 30 can only come from
  // the dialog placing itself.
  ASSERT_TRUE(dialog->Create(m_parent, wxID_ANY, "Edit Task Parameters", wxPoint(400, 400)));
  EXPECT_EQ(Bytes(dialog->GetTitle()), "Edit Task Parameters");
  EXPECT_EQ(dialog->GetPosition().y, 30);
  const wxRect parent = m_parent->GetRect(), own = dialog->GetRect();
  // One pixel of tolerance covers the halving of odd widths. With the parent at 0 and 1100 wide
  // its centre is 550; a dialog 401 wide starts at (1100 - 401) / 2 = 349, and 349 + 200 gives
  // 549.
  EXPECT_NEAR(own.x + own.width / 2, parent.x + parent.width / 2, 1);
  // This style stops command events of the dialog's controls from travelling on to the parent
  // frame.
  EXPECT_TRUE(dialog->GetExtraStyle() & wxWS_EX_BLOCK_EVENTS);
  EXPECT_TRUE(EditDialog::ShowToolTips());
  EXPECT_FALSE(dialog->GetBitmapResource("any").IsOk());
  EXPECT_FALSE(dialog->GetIconResource("any").IsOk());
  // The word stays 0 until "&Save As Defaults" is pressed; with a priority selected, a real press
  // gives a word with at least one bit set.
  EXPECT_EQ(dialog->defaultsWord(), 0);
}

TEST_F(EditDialogTest, HasEveryControlWithItsIdLabelSizeAndInitialState) {
  // No setTaskInfo call here: everything below is the state the constructor alone leaves. The
  // dialog is a local, so it is gone before TearDown destroys its parent.
  EditDialog dialog(m_parent);
  struct Labelled {
    int id;
    const char* label;
  };
  for (const Labelled& c : std::vector<Labelled>{{EditDialog::ID_SOURCE_BROWSE, "Browse..."},
                                                 {EditDialog::ID_DESTINATION_BROWSE, "Browse..."},
                                                 {EditDialog::ID_FILE_BROWSE, "Browse..."},
                                                 {EditDialog::ID_FILE_REMOVE, "Remove"},
                                                 {EditDialog::ID_FILE_REMOVE_ALL, "Remove All"},
                                                 {EditDialog::ID_IGNORE_ADD, "Add"},
                                                 {EditDialog::ID_IGNORE_BROWSE, "Browse..."},
                                                 {EditDialog::ID_IGNORE_REMOVE, "Remove"},
                                                 {EditDialog::ID_IGNORE_REMOVE_ALL, "Remove All"},
                                                 {wxID_SAVE, "&Save As Defaults"},
                                                 {wxID_OK, "&OK"},
                                                 {wxID_CANCEL, "&Cancel"}}) {
    SCOPED_TRACE(c.id);
    auto* button = Control<wxButton>(dialog, c.id);
    // Control has already recorded the failure for a null button; skipping it lets the remaining
    // rows still be checked.
    if (button != nullptr) {
      EXPECT_EQ(Bytes(button->GetLabel()), c.label);
    }
  }
  struct Box {
    int id;
    const char* label;
    // "Copy All Files" is the one box expected on, and the panel checks further down depend on
    // that.
    bool on;
  };
  for (const Box& c :
       std::vector<Box>{{EditDialog::ID_IN_PLACE, "Copy In Place", false},
                        {EditDialog::ID_COPY_ATTRIBUTES, "Copy Attributes", false},
                        {EditDialog::ID_SUBDIRECTORIES, "Include Sub-Directories", false},
                        {EditDialog::ID_COPY_ALL_FILES, "Copy All Files", true},
                        {EditDialog::ID_VERIFY_COPY, "Verify Copy", false}}) {
    SCOPED_TRACE(c.label);
    auto* box = Control<wxCheckBox>(dialog, c.id);
    if (box == nullptr) continue;
    EXPECT_EQ(Bytes(box->GetLabel()), c.label);
    EXPECT_EQ(box->GetValue(), c.on);
  }
  for (const char* text :
       {"Task Number", "Priority", "Source Directory", "Destination Directory", "Directory"}) {
    wxStaticText* label = Label(dialog, text);
    if (label != nullptr) {
      // All five share this id, so looking one up by id would give whichever comes first. The
      // label of "Copy Attributes" has an id of its own, since it carries no text to be found by.
      EXPECT_EQ(label->GetId(), wxID_STATIC) << text;
    }
  }
  EXPECT_NE(Control<wxStaticText>(dialog, EditDialog::ID_COPY_ATTRIBUTES_LABEL), nullptr);

  auto* number = Control<wxTextCtrl>(dialog, EditDialog::ID_TASK_NUMBER);
  EXPECT_FALSE(number->IsEditable());
  EXPECT_EQ(number->GetValue(), "");
  // With the dialog's background colour the read-only number looks like plain text, not like a
  // field to type in.
  EXPECT_EQ(number->GetBackgroundColour(), dialog.GetBackgroundColour());
  auto* priority = Control<wxComboBox>(dialog, EditDialog::ID_PRIORITY);
  EXPECT_TRUE(priority->HasFlag(wxCB_READONLY));
  EXPECT_EQ(Bytes(priority->GetStrings()),
            (std::vector<std::string>{"High", "Medium", "Low", "On Hold"}));
  EXPECT_EQ(Bytes(priority->GetValue()), "High");
  // The new dialog has an entry selected from the start, so the priority is never blank; this is
  // also why an unknown stored priority ends up as "High".
  EXPECT_EQ(priority->GetSelection(), 0);
  EXPECT_GE(priority->GetSize().x, 100);
  for (int id : {EditDialog::ID_SOURCE, EditDialog::ID_DESTINATION}) {
    EXPECT_EQ(Control<wxTextCtrl>(dialog, id)->GetMinSize().x, 250) << id;
    EXPECT_EQ(Text(dialog, id), "");
  }
  // With this flag the field receives Enter as wxEVT_TEXT_ENTER; without it Enter would go to the
  // dialog's default button.
  EXPECT_TRUE(Control<wxTextCtrl>(dialog, EditDialog::ID_IGNORE_NAME)->HasFlag(wxTE_PROCESS_ENTER));

  auto* files = Control<wxListBox>(dialog, EditDialog::ID_FILE_LIST);
  auto* ignores = Control<wxListBox>(dialog, EditDialog::ID_IGNORE_LIST);
  for (wxListBox* list : {files, ignores}) {
    EXPECT_EQ(list->GetMinSize(), wxSize(200, 150));
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_TRUE(list->HasFlag(wxLB_HSCROLL));
    // Sorting would change the order of the entries, and that order is what gets written back to
    // the task.
    EXPECT_FALSE(list->HasFlag(wxLB_SORT));
  }
  // The file list allows one selected name at a time, while the ignore list allows several; the
  // two removal tests build on this difference.
  EXPECT_TRUE(files->HasFlag(wxLB_SINGLE));
  EXPECT_TRUE(ignores->HasFlag(wxLB_EXTENDED));
  EXPECT_NE(dynamic_cast<MyListBox*>(ignores), nullptr);
  // GetGrandParent goes up two levels and GetParent one more, so the panel sits three levels above
  // the list. Adding or removing a nesting level breaks this line and the next.
  EXPECT_NE(dynamic_cast<wxPanel*>(files->GetGrandParent()->GetParent()), nullptr);
  EXPECT_EQ(files->GetGrandParent()->GetParent()->GetId(), EditDialog::ID_FILES_PANEL);
  EXPECT_EQ(dialog.FindWindow(EditDialog::ID_FILES_BOX)->GetParent()->GetId(),
            EditDialog::ID_FILES_PANEL);
  // "Copy All Files" is on: the ignore list shows.
  EXPECT_FALSE(Control<wxPanel>(dialog, EditDialog::ID_FILES_PANEL)->IsShown());
  EXPECT_TRUE(Control<wxPanel>(dialog, EditDialog::ID_IGNORE_PANEL)->IsShown());

  // The grid of three columns whose middle one stretches, and the button row
  // 8 pixels in from the edges with its buttons in order.
  auto* grid = dynamic_cast<wxFlexGridSizer*>(dialog.GetSizer()->GetItem(size_t{0})->GetSizer());
  // Fatal, because the checks that follow dereference the pointer.
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetCols(), 3);
  EXPECT_TRUE(grid->IsColGrowable(1));
  EXPECT_FALSE(grid->IsColGrowable(0));
  const wxPoint save = dialog.FindWindow(wxID_SAVE)->GetPosition();
  const wxRect ok = dialog.FindWindow(wxID_OK)->GetRect();
  const wxRect cancel = dialog.FindWindow(wxID_CANCEL)->GetRect();
  EXPECT_EQ(save.x, 8);
  EXPECT_LT(save.x, ok.x);
  // GetRight is the last pixel inside the rectangle, x + width - 1, so adding 1 gives the first
  // pixel after it. An "&OK" at x 100 and 80 wide has GetRight 179, and "&Cancel" must start at
  // 180: no gap between the two.
  EXPECT_EQ(ok.GetRight() + 1, cancel.x);
  // The same step past the edge, plus the 8 pixel border, must land exactly on the client width.
  EXPECT_EQ(cancel.GetRight() + 1 + 8, dialog.GetClientSize().x);
}

TEST_F(EditDialogTest, FillingShowsTheTaskAndHidesVerifyCopy) {
  Task task;
  // The spaces around the path show that filling puts the text into the field as it is, without
  // trimming.
  task.src = " /data ";
  task.inPlace = true;
  // Unsorted and with a duplicate on purpose: filling must neither sort the entries nor drop the
  // second "b", although the Add button refuses a name already in the list.
  task.dirs = Strings({"b", "a", "b"});
  task.files = Strings({"z.dat", "y.dat"});
  task.copyAll = false;
  task.priority = "Low";
  task.number = 12;
  EditDialog& dialog = Open(task);
  EXPECT_EQ(Text(dialog, EditDialog::ID_TASK_NUMBER), "12");
  EXPECT_EQ(Text(dialog, EditDialog::ID_SOURCE), " /data ");
  EXPECT_EQ(Text(dialog, EditDialog::ID_DESTINATION), "/restored");
  EXPECT_TRUE(Control<wxCheckBox>(dialog, EditDialog::ID_IN_PLACE)->GetValue());
  EXPECT_TRUE(Control<wxCheckBox>(dialog, EditDialog::ID_COPY_ATTRIBUTES)->GetValue());
  EXPECT_TRUE(Control<wxCheckBox>(dialog, EditDialog::ID_SUBDIRECTORIES)->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dialog, EditDialog::ID_COPY_ALL_FILES)->GetValue());
  auto* priority = Control<wxComboBox>(dialog, EditDialog::ID_PRIORITY);
  EXPECT_EQ(Bytes(priority->GetValue()), "Low");
  // Entries count from 0: "High" is 0, "Medium" 1, "Low" 2 and "On Hold" 3. Other tests choose
  // priorities by these numbers.
  EXPECT_EQ(priority->GetSelection(), 2);
  auto* verify = Control<wxCheckBox>(dialog, EditDialog::ID_VERIFY_COPY);
  EXPECT_TRUE(verify->GetValue());
  // The box is out of sight but still carries the task's value, so it can be written back and can
  // count in the defaults word.
  EXPECT_FALSE(verify->IsShown());
  EXPECT_FALSE(verify->GetPrevSibling()->IsShown());
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(Entries(dialog, EditDialog::ID_FILE_LIST),
            (std::vector<std::string>{"z.dat", "y.dat"}));
  // Filling itself swaps the panels; no toggle and no update pass has happened yet.
  EXPECT_TRUE(Control<wxPanel>(dialog, EditDialog::ID_FILES_PANEL)->IsShown());
  EXPECT_FALSE(Control<wxPanel>(dialog, EditDialog::ID_IGNORE_PANEL)->IsShown());
}

// Edits every control and both lists, then ends the dialog without an
// accepted "&OK": the caller's values stay exactly as they were.
TEST_F(EditDialogTest, CancelTheCloseBoxAndARefusedOkLeaveEveryValueUnchanged) {
  // `boxes` is the full list of message texts the ending should bring up, empty for the two plain
  // ways out.
  struct Ending {
    const char* what;
    std::function<void(EditDialog&)> end;
    std::vector<std::string> boxes;
  } endings[] = {
      {"Cancel", [](EditDialog& d) { Click(d, wxID_CANCEL); }, {}},
      {"the close box", [](EditDialog& d) { d.Close(); }, {}},
      {"a refused OK, then Cancel",
       [](EditDialog& d) {
         Click(d, wxID_OK);
         // A refused "&OK" must leave the modal loop running; otherwise the Cancel click that
         // follows would have nothing to end.
         EXPECT_TRUE(d.IsModal());
         Click(d, wxID_CANCEL);
       },
       {"You havn't chosen Copy All Files, but no files have been chosen"}},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    Task task;
    task.files = Strings({"f.dat"});
    // Copied before the dialog opens, so it cannot be affected by anything the dialog writes to
    // `task`.
    const Task before = task;
    EditDialog& dialog = Open(task);
    m_boxes.shown.clear();
    const int result = RunModal(dialog, [&] {
      SetText(dialog, EditDialog::ID_SOURCE, "/other");
      SetText(dialog, EditDialog::ID_DESTINATION, "/elsewhere");
      Toggle(dialog, EditDialog::ID_IN_PLACE);
      Toggle(dialog, EditDialog::ID_COPY_ATTRIBUTES);
      Toggle(dialog, EditDialog::ID_SUBDIRECTORIES);
      // This turns "Copy All Files" off. Together with the removal of "f.dat" below it leaves no
      // files to copy, which is the state in which the third ending's "&OK" is refused.
      Toggle(dialog, EditDialog::ID_COPY_ALL_FILES);
      Control<wxComboBox>(dialog, EditDialog::ID_PRIORITY)->SetSelection(3);
      SetText(dialog, EditDialog::ID_IGNORE_NAME, "cache");
      Click(dialog, EditDialog::ID_IGNORE_ADD);
      Control<wxListBox>(dialog, EditDialog::ID_FILE_LIST)->SetSelection(0);
      // "f.dat" is the only entry, so the file list is empty from here on, though the caller's
      // list must still hold it afterwards.
      Click(dialog, EditDialog::ID_FILE_REMOVE);
      // The second toggle switches "Copy In Place" off again, so the dialog ends with it off after
      // having been on for a while.
      Toggle(dialog, EditDialog::ID_IN_PLACE);
      ending.end(dialog);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // Pins the number behind wxID_CANCEL as well as the name, so a caller that compares with 5101
    // keeps working.
    EXPECT_EQ(result, 5101);
    EXPECT_EQ(m_boxes.texts(), ending.boxes);
    ExpectSameTask(task, before);
  }
}

TEST_F(EditDialogTest, AnAcceptedOkWritesEveryValueBack) {
  // `edit` acts on the open dialog and `expect` applies the matching changes to a copy of the
  // task. What `expect` does not mention must come back unchanged, such as the two file names.
  struct Case {
    const char* what;
    std::function<void(EditDialog&)> edit;
    std::function<void(Task&)> expect;
  } cases[] = {
      {"all files, the hidden file list written too",
       [](EditDialog& d) {
         // Only the first line counts: the line break and "second line" are dropped, while the
         // leading space survives into the stored value.
         SetText(d, EditDialog::ID_SOURCE, " /data2\nsecond line");
         SetText(d, EditDialog::ID_DESTINATION, "/restored2 ");
         Toggle(d, EditDialog::ID_COPY_ATTRIBUTES);
         Control<wxComboBox>(d, EditDialog::ID_PRIORITY)->SetSelection(3);
         SetText(d, EditDialog::ID_IGNORE_NAME, "cache");
         Click(d, EditDialog::ID_IGNORE_ADD);
       },
       [](Task& t) {
         // The checks look at the trimmed first lines; the names are kept as typed.
         t.src = " /data2";
         t.dst = "/restored2 ";
         t.copyAttributes = false;
         t.priority = "On Hold";
         t.dirs = Strings({".snapshot", "~snapshot", "cache"});
       }},
      {"chosen files: sub-directories off, the hidden ignore list written too",
       [](EditDialog& d) {
         // The file list comes into view and the ignore list is hidden, yet the removal below
         // works on the hidden list and still reaches the task.
         Toggle(d, EditDialog::ID_COPY_ALL_FILES);
         Control<wxListBox>(d, EditDialog::ID_IGNORE_LIST)->SetSelection(0);
         Click(d, EditDialog::ID_IGNORE_REMOVE);
       },
       [](Task& t) {
         t.copyAll = false;
         // Nobody touches this box in the case's edit; it goes off through the update pass that
         // runs before "&OK".
         t.recurse = false;
         t.dirs = Strings({"~snapshot"});
       }},
      {"in place with an empty destination",
       [](EditDialog& d) {
         Toggle(d, EditDialog::ID_IN_PLACE);
         // An empty destination is accepted here because the copy is in place, and it is stored as
         // empty; the old value is not kept.
         SetText(d, EditDialog::ID_DESTINATION, "");
       },
       [](Task& t) {
         t.inPlace = true;
         t.dst = "";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain defaults are not enough here, since "&OK" checks the directories and has to let
    // them through.
    Task task = TypedTask();
    task.files = Strings({"f.dat", "g.dat"});
    task.verify = true;
    Task expected = task;
    // Applied before the dialog opens, on a copy taken from the untouched task, so the expectation
    // does not depend on what the dialog does.
    c.expect(expected);
    EditDialog& dialog = Open(task);
    const int result = RunModal(dialog, [&] {
      c.edit(dialog);
      // The update pass switches sub-directories off while "Copy All Files" is off.
      UpdatePass();
      Click(dialog, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(result, 5100);
    ExpectSameTask(task, expected);
  }
  // The boxes are not cleared between the cases, so this one check covers all three.
  EXPECT_TRUE(m_boxes.shown.empty());
}

// The in-place rule greys the destination row and "Copy Attributes" with the
// empty label of its row, and nothing else; the values stay.
TEST_F(EditDialogTest, TheInPlaceRuleGreysTheDestinationRowButKeepsItsValues) {
  Task task;
  EditDialog& dialog = Open(task);
  wxStaticText* destinationLabel = Label(dialog, "Destination Directory");
  // Five windows in three groups: the destination's label, field and button, then the "Copy
  // Attributes" box and its label.
  const std::vector<wxWindow*> greyed = {destinationLabel,
                                         dialog.FindWindow(EditDialog::ID_DESTINATION),
                                         dialog.FindWindow(EditDialog::ID_DESTINATION_BROWSE),
                                         dialog.FindWindow(EditDialog::ID_COPY_ATTRIBUTES),
                                         dialog.FindWindow(EditDialog::ID_COPY_ATTRIBUTES_LABEL)};
  std::vector<wxWindow*> others;
  Descendants(&dialog, &others);
  // What remains is every other window in the dialog except the hidden "Verify Copy" box and its
  // label, so the check below also notices a control that is greyed by mistake.
  std::erase_if(others, [&](wxWindow* w) {
    return std::find(greyed.begin(), greyed.end(), w) != greyed.end() ||
           w->GetId() == EditDialog::ID_VERIFY_COPY ||
           w == RowLabel(dialog, EditDialog::ID_VERIFY_COPY);
  });
  // Guards against an empty or tiny list, with which the "nothing else is greyed" loop would pass
  // without checking much.
  ASSERT_GT(others.size(), 20u);

  // First shows that the windows are enabled while the box is off; otherwise finding them greyed
  // later would prove nothing about the rule.
  UpdatePass();
  for (wxWindow* w : greyed) EXPECT_TRUE(w->IsEnabled()) << Bytes(w->GetName());
  Toggle(dialog, EditDialog::ID_IN_PLACE);
  UpdatePass();
  for (wxWindow* w : greyed) EXPECT_FALSE(w->IsEnabled()) << Bytes(w->GetName());
  for (wxWindow* w : others) {
    EXPECT_TRUE(w->IsEnabled()) << Bytes(w->GetName()) << " " << w->GetId();
  }
  EXPECT_EQ(Text(dialog, EditDialog::ID_DESTINATION), "/restored");
  EXPECT_TRUE(Control<wxCheckBox>(dialog, EditDialog::ID_COPY_ATTRIBUTES)->GetValue());
  // The rule must also work backwards: the next pass enables the same five windows again.
  Toggle(dialog, EditDialog::ID_IN_PLACE);
  UpdatePass();
  for (wxWindow* w : greyed) EXPECT_TRUE(w->IsEnabled()) << Bytes(w->GetName());
}

// Without "Copy All Files" the sub-directories box and its label are greyed
// and switched off on every pass; the source row is greyed while files are
// chosen.
TEST_F(EditDialogTest, TheSourceAndSubdirectoryRulesFollowTheFileList) {
  Task task;
  task.copyAll = false;
  EditDialog& dialog = Open(task);
  const std::vector<wxWindow*> source = {Label(dialog, "Source Directory"),
                                         dialog.FindWindow(EditDialog::ID_SOURCE),
                                         dialog.FindWindow(EditDialog::ID_SOURCE_BROWSE)};
  auto* subdirectories = Control<wxCheckBox>(dialog, EditDialog::ID_SUBDIRECTORIES);
  wxWindow* subdirectoriesLabel = RowLabel(dialog, EditDialog::ID_SUBDIRECTORIES);
  // "Copy All Files" is already off, but the file list is empty, so the source row stays usable:
  // the user still needs it to say where the files come from.
  UpdatePass();
  for (wxWindow* w : source) EXPECT_TRUE(w->IsEnabled()) << "no files chosen yet";
  EXPECT_FALSE(subdirectories->GetValue());
  EXPECT_FALSE(subdirectories->IsEnabled());
  EXPECT_FALSE(subdirectoriesLabel->IsEnabled());
  // Switched on again behind the dialog's back. The next pass must clear it, which shows that the
  // rule acts on each pass and not just when "Copy All Files" changes.
  subdirectories->SetValue(true);
  Control<wxListBox>(dialog, EditDialog::ID_FILE_LIST)->Append("f.dat");
  UpdatePass();
  for (wxWindow* w : source) EXPECT_FALSE(w->IsEnabled());
  EXPECT_FALSE(subdirectories->GetValue());
  // Greying the row leaves its text alone, as with the destination row.
  EXPECT_EQ(Text(dialog, EditDialog::ID_SOURCE), "/data");

  // "f.dat" is still in the list, yet the source row must come back: it is greyed only when "Copy
  // All Files" is off and the list has entries.
  Toggle(dialog, EditDialog::ID_COPY_ALL_FILES);
  UpdatePass();
  for (wxWindow* w : source) EXPECT_TRUE(w->IsEnabled());
  EXPECT_TRUE(subdirectories->IsEnabled());
  EXPECT_TRUE(subdirectoriesLabel->IsEnabled());
  // The box was left off by the earlier passes. With "Copy All Files" on, a pass must leave a box
  // switched on as it is.
  subdirectories->SetValue(true);
  UpdatePass();
  EXPECT_TRUE(subdirectories->GetValue());
}

TEST_F(EditDialogTest, AddTakesTheTypedNameOrShowsAnErrorAndChangesNothing) {
  Task task;
  task.dirs = Strings({"logs"});
  EditDialog& dialog = Open(task);
  // Shown, so that the error boxes stand over it.
  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  // The rows also fix which rule speaks first. Two spaces are reported as blank and not as leading
  // or trailing spaces. "Logs" is accepted beside "logs", so the duplicate check minds upper and
  // lower case. Both slashes are refused on every system.
  struct Case {
    const char* typed;
    const char* error;  // "" added
  } cases[] = {
      {"a/b", "The directory may not contain / or \\"},
      {"a\\b", "The directory may not contain / or \\"},
      {"  ", "The directory name should not be blank"},
      {" cache", "Leading or trailing spaces are not allowed"},
      {"logs", "This directory has already been chosen"},
      {"Logs", ""},
  };
  // Grows together with the dialog's list, because all rows act on the same dialog; a refused name
  // must leave it as the previous row did.
  std::vector<std::string> entries = {"logs"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    m_boxes.shown.clear();
    SetText(dialog, EditDialog::ID_IGNORE_NAME, c.typed);
    Click(dialog, EditDialog::ID_IGNORE_ADD);
    if (*c.error != '\0') {
      ASSERT_EQ(m_boxes.shown.size(), 1u);
      EXPECT_EQ(m_boxes.shown[0].text, c.error);
      EXPECT_EQ(m_boxes.shown[0].caption, "Error");
      // The mask leaves just the buttons and the icon, so other style bits, such as centring, do
      // not matter.
      EXPECT_EQ(m_boxes.shown[0].style & (wxOK | wxCANCEL | wxICON_MASK),
                wxOK | wxICON_INFORMATION);
      EXPECT_EQ(m_boxes.shown[0].parent, &dialog);
      // A refused name stays in the field for correction, while an accepted one is cleared from
      // it.
      EXPECT_EQ(Text(dialog, EditDialog::ID_IGNORE_NAME), c.typed);
    } else {
      EXPECT_TRUE(m_boxes.shown.empty());
      entries.push_back(c.typed);
      EXPECT_EQ(Text(dialog, EditDialog::ID_IGNORE_NAME), "");
    }
    EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), entries);
  }

  // Enter in the field is taken and does nothing.
  SetText(dialog, EditDialog::ID_IGNORE_NAME, "cache");
  auto* field = Control<wxTextCtrl>(dialog, EditDialog::ID_IGNORE_NAME);
  wxCommandEvent enter(wxEVT_TEXT_ENTER, EditDialog::ID_IGNORE_NAME);
  enter.SetEventObject(field);
  // ProcessEvent returns true only when a handler takes the event and does not skip it. Enter is
  // thus used up here, and the two checks after it show that it does not act as "Add".
  EXPECT_TRUE(field->GetEventHandler()->ProcessEvent(enter));
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), entries);
  EXPECT_EQ(Text(dialog, EditDialog::ID_IGNORE_NAME), "cache");
}

TEST_F(EditDialogTest, RemovingIgnoreEntriesSelectsTheOneThatFollowed) {
  Task task;
  task.dirs = Strings({"d0", "d1", "d2", "d3", "d4", "d5"});
  EditDialog& dialog = Open(task);
  auto* list = Control<wxListBox>(dialog, EditDialog::ID_IGNORE_LIST);
  // Nothing is selected yet, so this click removes nothing and only brings up the message that is
  // checked further down.
  Click(dialog, EditDialog::ID_IGNORE_REMOVE);
  list->SetSelection(2);
  // The list allows several selections, so this adds to the previous line. Removing 2 and 3 ("d2"
  // and "d3") moves "d4" to index 2, and that is the index expected to be selected.
  list->SetSelection(3);
  Click(dialog, EditDialog::ID_IGNORE_REMOVE);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST),
            (std::vector<std::string>{"d0", "d1", "d4", "d5"}));
  EXPECT_EQ(Selected(dialog, EditDialog::ID_IGNORE_LIST), std::vector<int>{2});
  // The last entries: nothing follows, nothing is selected.
  list->SetSelection(3);
  // Index 2 was still selected from the previous removal, so with 3 added both "d4" and "d5" go.
  Click(dialog, EditDialog::ID_IGNORE_REMOVE);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), (std::vector<std::string>{"d0", "d1"}));
  // Indices 0 and 1 are all that is left, so no entry has moved into the freed place and the
  // selection must be empty.
  EXPECT_EQ(Selected(dialog, EditDialog::ID_IGNORE_LIST), std::vector<int>{});
  EXPECT_EQ(m_boxes.texts(), std::vector<std::string>{"Please select an item to remove"});

  // Remove All asks first; Cancel keeps the list.
  m_boxes.answerNext(wxID_CANCEL);
  // The prepared answer is used up by this one question; the second press gets the usual answer,
  // which confirms.
  Click(dialog, EditDialog::ID_IGNORE_REMOVE_ALL);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), (std::vector<std::string>{"d0", "d1"}));
  Click(dialog, EditDialog::ID_IGNORE_REMOVE_ALL);
  EXPECT_TRUE(Entries(dialog, EditDialog::ID_IGNORE_LIST).empty());
  ASSERT_EQ(m_boxes.shown.size(), 3u);
  // Box 0 is the message from the very first click; 1 and 2 are the two questions, the cancelled
  // one and the confirmed one.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(m_boxes.shown[i].text, "Are you sure that you want to remove all entries");
    EXPECT_EQ(m_boxes.shown[i].caption, "Delete All Entries?");
    EXPECT_EQ(m_boxes.shown[i].style & (wxOK | wxCANCEL | wxICON_MASK),
              wxOK | wxCANCEL | wxICON_EXCLAMATION);
  }
  // On an empty list Remove does not ask for a selection: it shows the same message as Remove All,
  // and neither asks for confirmation.
  Click(dialog, EditDialog::ID_IGNORE_REMOVE);
  Click(dialog, EditDialog::ID_IGNORE_REMOVE_ALL);
  EXPECT_EQ(m_boxes.shown[3].text, "There are no directories to remove");
  EXPECT_EQ(m_boxes.shown[4].text, "There are no directories to remove");
  EXPECT_EQ(m_boxes.shown[4].caption, "Message");
  // Taking wxICON_INFORMATION out of the result allows the box to have that icon or none; any
  // other icon or a Cancel button fails.
  EXPECT_EQ(m_boxes.shown[4].style & (wxOK | wxCANCEL | wxICON_MASK) & ~wxICON_INFORMATION, wxOK);
}

// The real Delete key in the ignore list removes the selected entries.
TEST_F(EditDialogTest, TheDeleteKeyRemovesTheSelectedIgnoreEntries) {
  Task task;
  task.dirs = Strings({"a", "b", "c", "d"});
  // Kept to show that the key changes just the list in the dialog; the caller's entries would
  // change only on "&OK".
  const Task before = task;
  EditDialog& dialog = Open(task);
  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  auto* list = Control<wxListBox>(dialog, EditDialog::ID_IGNORE_LIST);
  list->SetSelection(1);
  list->SetSelection(2);
  list->SetFocus();
  // The simulated key goes to whichever window has the keyboard focus, so the focus must really
  // have arrived before it is sent.
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return wxWindow::FindFocus() == list; }));
  wxUIActionSimulator input;
  input.Char(WXK_DELETE);
  // The key travels through the window system and its event arrives later, so the result has to be
  // waited for.
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return list->GetCount() == 2; }));
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST), (std::vector<std::string>{"a", "d"}));
  // "b" and "c" at 1 and 2 are gone and "d" has moved to 1: the same selection rule as for the
  // Remove button.
  EXPECT_EQ(Selected(dialog, EditDialog::ID_IGNORE_LIST), std::vector<int>{1});
  EXPECT_TRUE(m_boxes.shown.empty());
  ExpectSameTask(task, before);
}

TEST_F(EditDialogTest, TheDirectoryChoosersReplaceTheFieldUnlessCancelled) {
  Task task;
  task.src = " /data ";
  EditDialog& dialog = Open(task);
  m_choosers.path = "/chosen/source";
  Click(dialog, EditDialog::ID_SOURCE_BROWSE);
  EXPECT_EQ(Text(dialog, EditDialog::ID_SOURCE), "/chosen/source");
  m_choosers.path = "/chosen/target";
  Click(dialog, EditDialog::ID_DESTINATION_BROWSE);
  EXPECT_EQ(Text(dialog, EditDialog::ID_DESTINATION), "/chosen/target");
  m_choosers.ending = wxID_CANCEL;
  Click(dialog, EditDialog::ID_SOURCE_BROWSE);
  Click(dialog, EditDialog::ID_DESTINATION_BROWSE);
  EXPECT_EQ(Text(dialog, EditDialog::ID_SOURCE), "/chosen/source");
  EXPECT_EQ(Text(dialog, EditDialog::ID_DESTINATION), "/chosen/target");
  ASSERT_EQ(m_choosers.calls.size(), 4u);
  EXPECT_EQ(m_choosers.calls[0].title, "Choose the source directory");
  // The source button passes the field's text on untrimmed, unlike the ignore list's Browse
  // button, whose start is trimmed.
  EXPECT_EQ(m_choosers.calls[0].start, " /data ");
  EXPECT_EQ(m_choosers.calls[1].title, "Choose the destination directory");
  EXPECT_EQ(m_choosers.calls[1].start, "/restored");
  // The fourth call starts from the directory picked before, so the dialog reads the field at each
  // press and not the task's original value.
  EXPECT_EQ(m_choosers.calls[3].start, "/chosen/target");
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(EditDialogTest, IgnoreBrowseAddsTheLastComponentOfTheChosenDirectory) {
  Task task;
  // The extra spaces and the second line must not reach the chooser: its start is the trimmed
  // first line, "/data".
  task.src = " /data \nsecond";
  task.dirs = Strings({"logs"});
  EditDialog& dialog = Open(task);
  SetText(dialog, EditDialog::ID_IGNORE_NAME, "typed");
  // A chooser answers with the system's separators.
  const std::string sep(1, ostrevin_test::windowsBuild() ? '\\' : '/');
  // Only the last component is taken: this path adds "cache". The next one ends in "logs", which
  // is already listed, so it meets the same duplicate error as a typed name.
  m_choosers.path = sep + "data" + sep + "sub" + sep + "cache";
  Click(dialog, EditDialog::ID_IGNORE_BROWSE);
  m_choosers.path = sep + "data" + sep + "logs";
  Click(dialog, EditDialog::ID_IGNORE_BROWSE);
  m_choosers.ending = wxID_CANCEL;
  Click(dialog, EditDialog::ID_IGNORE_BROWSE);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_IGNORE_LIST),
            (std::vector<std::string>{"logs", "cache"}));
  // Browse adds straight to the list and leaves the name field alone, even where the Add button
  // would have cleared it.
  EXPECT_EQ(Text(dialog, EditDialog::ID_IGNORE_NAME), "typed");
  // One box for three presses: the duplicate. Neither the added name nor the cancelled chooser
  // shows anything.
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "This directory has already been chosen");
  EXPECT_EQ(m_boxes.shown[0].caption, "Error");
  ASSERT_EQ(m_choosers.calls.size(), 3u);
  EXPECT_EQ(m_choosers.calls[0].kind, "directory");
  EXPECT_EQ(m_choosers.calls[0].title, "Choose a directory");
  EXPECT_EQ(m_choosers.calls[0].start, "/data");
}

TEST_F(EditDialogTest, FileBrowseTakesNamesOfExistingFilesInTheSourceOnly) {
  TestDir source, other;
  TestDir::WriteFile(source.file("a.dat"), "a");
  TestDir::WriteFile(source.file("b.dat"), "b");
  TestDir::WriteFile(other.file("c.dat"), "c");
  Task task;
  task.src = "";
  task.copyAll = false;
  task.files = Strings({"a.dat"});
  EditDialog& dialog = Open(task);
  // The steps run in order on one dialog, and `entries` is the whole list expected after each. A
  // name already listed and a file missing from the disk are passed over without a message. In the
  // last step the source ends in "/", yet it still counts as the directory the chosen file lies
  // in.
  struct Step {
    const char* what;
    std::string source;
    std::vector<std::string> chosen;
    int ending;
    std::vector<std::string> entries;
    std::vector<std::string> boxes;
  } steps[] = {
      {"no source",
       "  ",
       {source.file("b.dat")},
       wxID_OK,
       {"a.dat"},
       {"The source directory must be set before using Browse."}},
      {"from another directory",
       source.path(),
       {other.file("c.dat")},
       wxID_OK,
       {"a.dat"},
       {"The files chosen must be from the same directory as the source directory"}},
      {"already listed", source.path(), {source.file("a.dat")}, wxID_OK, {"a.dat"}, {}},
      {"gone meanwhile", source.path(), {source.file("gone.dat")}, wxID_OK, {"a.dat"}, {}},
      {"cancelled", source.path(), {source.file("b.dat")}, wxID_CANCEL, {"a.dat"}, {}},
      {"a new file", source.path() + "/", {source.file("b.dat")}, wxID_OK, {"a.dat", "b.dat"}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    m_boxes.shown.clear();
    m_choosers.calls.clear();
    SetText(dialog, EditDialog::ID_SOURCE, step.source);
    m_choosers.paths = step.chosen;
    m_choosers.ending = step.ending;
    Click(dialog, EditDialog::ID_FILE_BROWSE);
    EXPECT_EQ(Entries(dialog, EditDialog::ID_FILE_LIST), step.entries);
    EXPECT_EQ(m_boxes.texts(), step.boxes);
    // A blank source is refused before any chooser opens. There is no recorded call to look at,
    // hence the jump to the next step.
    if (step.source == "  ") {
      EXPECT_TRUE(m_choosers.calls.empty());
      continue;
    }
    ASSERT_EQ(m_choosers.calls.size(), 1u);
    EXPECT_EQ(m_choosers.calls[0].kind, "files");
    EXPECT_EQ(m_choosers.calls[0].title, "Choose the files");
    // The chooser gets the source as typed, including the extra "/" of the last step.
    EXPECT_EQ(m_choosers.calls[0].start, step.source);
  }
}

TEST_F(EditDialogTest, FileRemoveDeletesTheSelectedNameAndSelectsNothing) {
  Task task;
  task.copyAll = false;
  task.files = Strings({"a.dat", "b.dat", "c.dat"});
  EditDialog& dialog = Open(task);
  auto* list = Control<wxListBox>(dialog, EditDialog::ID_FILE_LIST);
  // No name is selected yet, so the list keeps its three entries and the first message is shown.
  Click(dialog, EditDialog::ID_FILE_REMOVE);
  list->SetSelection(1);
  Click(dialog, EditDialog::ID_FILE_REMOVE);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_FILE_LIST),
            (std::vector<std::string>{"a.dat", "c.dat"}));
  // Here the selection is empty although "c.dat" has moved into the freed place; the ignore list
  // would have selected it.
  EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
  m_boxes.answerNext(wxID_CANCEL);
  Click(dialog, EditDialog::ID_FILE_REMOVE_ALL);
  EXPECT_EQ(Entries(dialog, EditDialog::ID_FILE_LIST).size(), 2u);
  Click(dialog, EditDialog::ID_FILE_REMOVE_ALL);
  EXPECT_TRUE(list->IsEmpty());
  // With the list now empty, Remove reports that there are no files and does not ask for a
  // selection.
  Click(dialog, EditDialog::ID_FILE_REMOVE);
  Click(dialog, EditDialog::ID_FILE_REMOVE_ALL);
  // The complete record of the test: one missing selection, two questions of which the first was
  // cancelled, and two presses on the empty list.
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{
                                 "Please select an item to remove",
                                 "Are you sure that you want to remove all entries",
                                 "Are you sure that you want to remove all entries",
                                 "There are no files to remove", "There are no files to remove"}));
  EXPECT_EQ(m_boxes.shown[0].caption, "Message");
  EXPECT_EQ(m_boxes.shown[1].caption, "Delete All Entries?");
}

// Each press posts a fresh word of the shown states; the dialog stays open and
// the caller's values stay as they were.
TEST_F(EditDialogTest, SaveAsDefaultsPostsTheWordOfTheControlStates) {
  RecordingHandler window;
  Task task;
  // Everything is off and the priority is "High", so the first word shows the bit of "High" alone
  // and each later case adds to or swaps from there.
  task.inPlace = false;
  task.copyAttributes = false;
  task.recurse = false;
  task.verify = false;
  task.priority = "High";
  const Task before = task;
  EditDialog& dialog = Open(task);
  dialog.Show();
  struct Case {
    const char* what;
    std::function<void(EditDialog&)> change;
    // The changes add up from case to case, so each word shows one bit more or a swapped priority.
    // From 0x93 to 0xa3 the 0x10 of "High" gives way to the 0x20 of "Medium", while 0x80, 0x02 and
    // 0x01 for sub-directories, attributes and in place remain. "Low" uses 0x40, "On Hold" 0x08
    // and the verify box 0x04.
    int word;
  } cases[] = {
      {"high, nothing on", [](EditDialog&) {}, 0x10},
      {"in place", [](EditDialog& d) { Toggle(d, EditDialog::ID_IN_PLACE); }, 0x11},
      {"and attributes", [](EditDialog& d) { Toggle(d, EditDialog::ID_COPY_ATTRIBUTES); }, 0x13},
      {"and sub-directories", [](EditDialog& d) { Toggle(d, EditDialog::ID_SUBDIRECTORIES); },
       0x93},
      {"medium",
       [](EditDialog& d) { Control<wxComboBox>(d, EditDialog::ID_PRIORITY)->SetSelection(1); },
       0xa3},
      {"low",
       [](EditDialog& d) { Control<wxComboBox>(d, EditDialog::ID_PRIORITY)->SetSelection(2); },
       0xc3},
      {"on hold, copy all files is not part of it",
       [](EditDialog& d) {
         Control<wxComboBox>(d, EditDialog::ID_PRIORITY)->SetSelection(3);
         Toggle(d, EditDialog::ID_COPY_ALL_FILES);
       },
       0x8b},
      {"the hidden verify box",
       [](EditDialog& d) { Control<wxCheckBox>(d, EditDialog::ID_VERIFY_COPY)->SetValue(true); },
       0x8f},
  };
  size_t arrivals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(dialog);
    Click(dialog, wxID_SAVE);
    EXPECT_EQ(dialog.defaultsWord(), c.word);
    // Posted events arrive later through the event loop. The counter asks for one more than so
    // far, and the check is fatal because the lines after it read the newest arrival.
    ASSERT_TRUE(window.waitFor(++arrivals));
    EXPECT_EQ(window.arrivals().back().id, WORKER_EVENT_ID);
    EXPECT_EQ(window.at(arrivals - 1).type, 519);
    // The posted event carries the same word that defaultsWord() returns.
    EXPECT_EQ(window.at(arrivals - 1).slot, c.word);
    EXPECT_TRUE(dialog.IsShown());
  }
  window.drain();
  // After everything still waiting has been delivered, the count must not have grown: one event
  // per press, no more.
  EXPECT_EQ(window.arrivals().size(), arrivals);
  ExpectSameTask(task, before);
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(EditDialogTest, SwitchingCopyAllFilesSwapsThePanelsAndRefits) {
  Task task;
  task.files = Strings({"report.dat", "ledger.dat"});
  task.dirs = Strings({".snapshot", "~snapshot", "cache"});
  EditDialog& dialog = Open(task);
  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  auto* files = Control<wxPanel>(dialog, EditDialog::ID_FILES_PANEL);
  auto* ignores = Control<wxPanel>(dialog, EditDialog::ID_IGNORE_PANEL);
  // Compares the real size with the one the sizer works out for the controls now shown; a dialog
  // that swaps the panels without refitting keeps its old size and fails.
  const auto fitted = [&] {
    return dialog.GetSize() == dialog.GetSizer()->ComputeFittingWindowSize(&dialog);
  };
  const auto shoot = [&](const std::string& label) {
    // Bring the greying up to date first, then repaint, so the picture shows the state that
    // belongs to the panel in view.
    UpdatePass();
    dialog.Refresh();
    dialog.Update();
    Settle();
    const std::string shot = ostrevin_window_test::takeScreenshot(label);
    // These eight bytes open every PNG file, so this checks that a picture was written, not what
    // is in it.
    EXPECT_EQ(TestDir::ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n") << label;
  };
  EXPECT_TRUE(ignores->IsShown());
  EXPECT_FALSE(files->IsShown());
  EXPECT_TRUE(fitted());
  shoot("directories-to-ignore");
  const wxSize withIgnores = dialog.GetSize();

  Toggle(dialog, EditDialog::ID_COPY_ALL_FILES);
  EXPECT_TRUE(files->IsShown());
  EXPECT_FALSE(ignores->IsShown());
  EXPECT_TRUE(fitted());
  // The two panels need different sizes, so a change here shows that the refit really happened.
  EXPECT_NE(dialog.GetSize(), withIgnores);
  shoot("files-to-copy");

  Toggle(dialog, EditDialog::ID_COPY_ALL_FILES);
  EXPECT_TRUE(ignores->IsShown());
  // Switching back must give exactly the first size; the dialog may not grow a little with each
  // switch.
  EXPECT_EQ(dialog.GetSize(), withIgnores);
  // Hiding the file panel does not empty its list.
  EXPECT_EQ(Entries(dialog, EditDialog::ID_FILE_LIST),
            (std::vector<std::string>{"report.dat", "ledger.dat"}));
}

// With "&OK" greyed a real click on it and Enter in a field end nothing; the
// real click on "&Cancel" ends the dialog with 5101.
TEST_F(EditDialogTest, WithOkGreyedOnlyCancelEndsTheDialog) {
  Task task;
  const Task before = task;
  EditDialog& dialog = Open(task);
  dialog.disableOKButton();
  wxWindow* ok = dialog.FindWindow(wxID_OK);
  wxWindow* cancel = dialog.FindWindow(wxID_CANCEL);
  EXPECT_FALSE(ok->IsEnabled());
  // Each later step notes first whether the dialog survived the step before it, so the outcome of
  // a click or key is looked at once its events have had their turn.
  std::vector<bool> openAfter;
  size_t steps = 0;
  const int result =
      ostrevin_window_test::runStepsForReal(dialog, "the task dialog",
                                            {[&] { ostrevin_window_test::clickForReal(ok); },
                                             [&] {
                                               openAfter.push_back(dialog.IsModal());
                                               // Enter in a single-line field normally presses the
                                               // dialog's default button, so the focus is put in
                                               // one to try that path as well.
                                               dialog.FindWindow(EditDialog::ID_SOURCE)->SetFocus();
                                               wxUIActionSimulator().Char(WXK_RETURN);
                                             },
                                             [&] {
                                               openAfter.push_back(dialog.IsModal());
                                               ostrevin_window_test::clickForReal(cancel);
                                             }},
                                            &steps);
  EXPECT_EQ(result, 5101);
  // All three steps ran, so it was the last one, the click on "&Cancel", that ended the dialog.
  EXPECT_EQ(steps, 3u);
  EXPECT_EQ(openAfter, (std::vector<bool>{true, true}));
  ExpectSameTask(task, before);
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(EditDialogTest, FocusOkButtonGivesOkTheKeyboardFocus) {
  Task task;
  EditDialog& dialog = Open(task);
  // A window that is not shown cannot take the keyboard focus, so the dialog must be on screen
  // before focusOKButton is called.
  dialog.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialog.IsShownOnScreen(); }));
  dialog.focusOKButton();
  wxWindow* ok = dialog.FindWindow(wxID_OK);
  // The focus change may arrive only after some events are processed, hence the wait.
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return wxWindow::FindFocus() == ok; }));
  EXPECT_TRUE(ok->IsEnabled());
}

// The toolkit's choosers as the dialog opens them: their titles, where they
// start, the file chooser's wildcard and style; Cancel changes nothing.
TEST(ToolkitChoosers, OpenWithTheTitleStartAndStyleAsked) {
  wxFrame parent(nullptr, wxID_ANY, "Ostrevin");
  parent.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return parent.IsShownOnScreen(); }));
  TestDir dir;
  ChooserSeen directory, files;
  ToolkitChoosers choosers;
  // A marker text: it must still be there after Cancel, which shows that the choosers write to
  // their output only when something was chosen.
  wxString path = "unchanged";
  wxArrayString paths = Strings({"unchanged"});
  // wxTEST_DIALOG runs the call and lets the expectation answer the real dialog in place of a
  // person; the expectation also fills `directory` with what it saw.
  wxTEST_DIALOG(
      EXPECT_EQ(choosers.chooseDirectory(&parent, "Choose a directory", dir.path(), &path),
                wxID_CANCEL),
      ExpectDirectory(directory));
  wxTEST_DIALOG(
      EXPECT_EQ(choosers.chooseFiles(&parent, "Choose the files", dir.path(), &paths), wxID_CANCEL),
      ExpectFiles(files));
  EXPECT_EQ(directory.title, "Choose a directory");
  // (The toolkit's directory chooser tells where it starts only once shown.)
  EXPECT_EQ(directory.style & wxDD_DIR_MUST_EXIST, 0);
  EXPECT_EQ(files.title, "Choose the files");
  EXPECT_EQ(files.start, dir.path());
  // wxMSW names a bare wildcard ("<pattern> files (<pattern>)|<pattern>"),
  // and the Windows build lets the user choose several files.
  const bool windows = ostrevin_test::windowsBuild();
  EXPECT_EQ(files.wildcard, windows ? "* files (*)|*" : "*");
  // The mask compares just the flags listed; others that the toolkit may add do not matter.
  // wxFD_SAVE is in the mask so that its absence is checked too.
  EXPECT_EQ(files.style &
                (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR | wxFD_MULTIPLE),
            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR | (windows ? wxFD_MULTIPLE : 0));
  EXPECT_EQ(Bytes(path), "unchanged");
  EXPECT_EQ(Bytes(paths), std::vector<std::string>{"unchanged"});
  // Both dialogs were answered by their expectations, and none was left for the guard.
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The read-only drop-down cannot show a text that is not one of its entries:
// a stored priority of another text keeps "High" selected, and an accepted
// "&OK" stores "High".
TEST_F(EditDialogTest, APriorityThatIsNoEntryIsShownAndStoredAsHigh) {
  // Needs typed directories, as the test goes on to an accepted "&OK".
  Task task = TypedTask();
  task.priority = "Urgent";
  EditDialog& dialog = Open(task);
  auto* priority = Control<wxComboBox>(dialog, EditDialog::ID_PRIORITY);
  EXPECT_EQ(Bytes(priority->GetValue()), "High");
  EXPECT_EQ(priority->GetSelection(), 0);
  EXPECT_EQ(RunModal(dialog, [&] { Click(dialog, wxID_OK); }), wxID_OK);
  // What is written back is the entry shown and not the text that came in, so accepting the dialog
  // replaces "Urgent" even though nobody touched the priority.
  EXPECT_EQ(Bytes(task.priority), "High");
}
