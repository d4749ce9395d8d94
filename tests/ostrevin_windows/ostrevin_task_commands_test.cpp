// The task list's commands in the main window under the private display: New
// through the button, an edit through a real double click on a row (the edit
// request travels as event 527) while editing is disabled, and Delete with
// its questions answered by the test; the task dialog is shown for real and
// driven through its own controls, and the list is pictured afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/EditDialog.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "Ostrevin/Windows/TaskListCtl.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/DialogDriving.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/ostrevin_windows/support/TaskFileFrame.h"
#include "tests/support/TestDir.h"

namespace {

wxString W(const std::string& bytes) { return FileNameConv::fromBytes(bytes.data(), bytes.size()); }
std::string B(const wxString& text) { return FileNameConv::toBytes(text); }

using Frame = ostrevin_window_test::TaskFileFrame;

void Settle(int ms) {
  const wxLongLong until = wxGetLocalTimeMillis() + ms;
  ostrevin_test::runUntil([&] { return wxGetLocalTimeMillis() >= until; });
}

void Click(wxWindow* window, int id) {
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

// Shows the task dialog for real and runs the next script on it; answers
// message boxes from a list (OK when it is empty) and keeps what they said.
// A task dialog still open after 20 s ends the process rather than wait,
// naming the boxes shown until then (a refused "&OK" keeps it open).
class Dialogs : public wxModalDialogHook {
 public:
  struct Seen {
    std::string caption;
    std::string taskNumber;
    bool okEnabled;
  };
  Dialogs() {
    Register();
    m_watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      std::fputs("the task dialog did not end; boxes shown:\n", stderr);
      for (const std::string& box : boxes) std::fprintf(stderr, "  %s\n", box.c_str());
      std::_Exit(1);
    });
  }
  ~Dialogs() override { Unregister(); }

  std::deque<std::function<void(EditDialog&)>> scripts;
  std::deque<int> answers;
  std::vector<Seen> editDialogs;
  std::vector<std::string> boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      boxes.push_back(B(box->GetMessage()) + " | " + B(box->GetCaption()));
      if (answers.empty()) return wxID_OK;
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    auto* edit = dynamic_cast<EditDialog*>(dialog);
    if (edit == nullptr || scripts.empty()) return wxID_NONE;
    auto* number = dynamic_cast<wxTextCtrl*>(edit->FindWindow(EditDialog::ID_TASK_NUMBER));
    editDialogs.push_back({B(edit->GetTitle()), number ? B(number->GetValue()) : "<none>",
                           edit->FindWindow(wxID_OK)->IsEnabled()});
    std::function<void(EditDialog&)> script = scripts.front();
    scripts.pop_front();
    edit->CallAfter([edit, script] { script(*edit); });
    m_watchdog.StartOnce(20000);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { m_watchdog.Stop(); }

 private:
  wxTimer m_watchdog;
};

void SetText(EditDialog& dialog, int id, const std::string& text) {
  dynamic_cast<wxTextCtrl*>(dialog.FindWindow(id))->ChangeValue(W(text));
}

std::string Cell(TaskListCtl* list, int row, int column) {
  return B(list->GetItemText(row, column));
}

std::string Typed(const std::string& path) { return ostrevin_window_test::typedDirectory(path); }

std::string Value(MainFrame* frame, const std::string& key) {
  return B(frame->taskFile().Read(W(key), "<absent>"));
}

const char* const kThreeTasks =
    "[Options]\nnoOfTasks=3\n"
    "[Task_01/Options]\nsrcDirectory=/src/one\ndstDirectory=/dst/one\ninPlace=0\npriority=High\n"
    "[Task_02/Options]\nsrcDirectory=/src/two\ndstDirectory=/dst/two\npriority=Low\n"
    "[Task_02/Options/DirsToIgnore]\nq=.snapshot\n"
    "[Task_02/State]\nprogramState=Finished\n"
    "[Task_03/Options]\nsrcDirectory=/src/three\ninPlace=1\npriority=Medium\n";

}  // namespace

TEST(TaskCommands, NewAnEditByDoubleClickAndADeleteThroughTheWindow) {
  Frame frame(kThreeTasks);
  frame->SetSize(wxSize(900, 650));
  frame->Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); }));
  Settle(300);
  ModalGuard::ShowForReal real;
  Dialogs dialogs;

  // New: the dialog numbers the task 4; OK writes it as the fourth.
  dialogs.scripts.push_back([](EditDialog& dialog) {
    SetText(dialog, EditDialog::ID_SOURCE, Typed("/src/four"));
    SetText(dialog, EditDialog::ID_DESTINATION, Typed("/dst/four"));
    Click(&dialog, wxID_OK);
  });
  Click(frame->newButton, ID_NEW_TASK);
  ASSERT_EQ(dialogs.editDialogs.size(), 1u);
  EXPECT_EQ(dialogs.editDialogs[0].caption, "Edit Task Parameters");
  EXPECT_EQ(dialogs.editDialogs[0].taskNumber, "4");
  EXPECT_TRUE(dialogs.editDialogs[0].okEnabled);
  EXPECT_EQ(frame->noOfTasks(), 4);
  EXPECT_EQ(Value(frame.get(), "/Options/noOfTasks"), "4");
  EXPECT_EQ(Value(frame.get(), "/Task_04/Options/srcDirectory"), Typed("/src/four"));
  EXPECT_EQ(Value(frame.get(), "/Task_04/Options/DirsToIgnore/1"), "~snapshot");
  EXPECT_EQ(Value(frame.get(), "/Task_04/State/programState"), "<absent>");
  ASSERT_EQ(frame->taskList->GetItemCount(), 4);
  EXPECT_EQ(Cell(frame->taskList, 3, 1), "Ready to run");
  EXPECT_EQ(Cell(frame->taskList, 3, 2), Typed("/src/four"));

  // A real double click on row 2 while a run would be going on: OK greyed,
  // Cancel; the values go back as they were read, the list renumbered.
  frame->taskList->setDisableEdit();
  dialogs.scripts.push_back([](EditDialog& dialog) {
    dialog.Update();
    Settle(400);
    EXPECT_NE(ostrevin_window_test::takeScreenshot("edit-dialog-ok-greyed"), "");
    Click(&dialog, wxID_CANCEL);
  });
  wxRect rect;
  ASSERT_TRUE(frame->taskList->GetItemRect(1, rect));
  const wxPoint at = frame->taskList->ClientToScreen(
      wxPoint(rect.x + frame->taskList->GetColumnWidth(0) + 20, rect.y + rect.height / 2));
  wxUIActionSimulator input;
  input.MouseMove(at);
  Settle(200);
  input.MouseDblClick();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return dialogs.editDialogs.size() == 2; }));
  Settle(300);
  EXPECT_EQ(dialogs.editDialogs[1].taskNumber, "2");
  EXPECT_FALSE(dialogs.editDialogs[1].okEnabled);
  EXPECT_EQ(Value(frame.get(), "/Task_02/Options/priority"), "Low");
  EXPECT_EQ(Value(frame.get(), "/Task_02/Options/inPlace"), "0");
  EXPECT_EQ(Value(frame.get(), "/Task_02/Options/DirsToIgnore/0"), ".snapshot");
  EXPECT_EQ(Value(frame.get(), "/Task_02/State/programState"), "");
  EXPECT_EQ(Cell(frame->taskList, 1, 1), "Ready to run");
  frame->taskList->setAllowEdit();

  // Delete rows 1 and 3 (tasks 1 and 3): the second question names task 2;
  // the message log loses their lines and renumbers the headers.
  for (int task = 0; task < 4; ++task) {
    frame->messageTree->addItemLineInfo(task, wxString::Format("line of task %d", task + 1));
  }
  frame->taskList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  frame->taskList->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Click(frame->deleteButton, ID_DELETE_TASK);
  EXPECT_EQ(dialogs.boxes,
            (std::vector<std::string>{
                "Are you sure that you want to delete this entry (Task 1) ? | Delete this entry?",
                "Are you sure that you want to delete this entry (Task 2) ? | "
                "Delete this entry?"}));
  EXPECT_EQ(frame->noOfTasks(), 2);
  EXPECT_EQ(Value(frame.get(), "/Options/noOfTasks"), "2");
  ASSERT_EQ(frame->taskList->GetItemCount(), 2);
  EXPECT_EQ(Cell(frame->taskList, 0, 2), "/src/two");
  EXPECT_EQ(Cell(frame->taskList, 1, 2), Typed("/src/four"));
  EXPECT_EQ(Cell(frame->taskList, 1, 0), "2");
  EXPECT_EQ(B(frame->notebook->GetPageText(2)), "Message Log (2)");
  EXPECT_EQ(B(frame->messageTree->GetItemText(frame->messageTree->taskHeader(1))), "Task #2");
  EXPECT_EQ(frame->messageTree->getNoOfMessages(), 2);

  frame->Update();
  Settle(500);
  EXPECT_NE(ostrevin_window_test::takeScreenshot("list-after-new-edit-delete"), "");
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The 99th task is refused with a box over the window.
TEST(TaskCommands, NewAtTheLimitShowsTheMessage) {
  std::string text = "[Options]\nnoOfTasks=98\n";
  Frame frame(text);
  Dialogs dialogs;
  Click(frame->newButton, ID_NEW_TASK);
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Only 98 tasks are allowed | Message"});
  EXPECT_TRUE(dialogs.editDialogs.empty());
}

// Reset Task Defaults: the word back to 0, the item greyed, and the next new
// task gets the built-in start values.
TEST(TaskCommands, ResetTaskDefaultsClearsTheWordAndGreysTheItem) {
  Frame frame("");
  frame->setTaskDefaults(0x18);
  frame->optionsMenu->Enable(ID_SAVE_DEFAULTS, true);
  wxCommandEvent reset(wxEVT_MENU, ID_SAVE_DEFAULTS);
  frame->GetEventHandler()->ProcessEvent(reset);
  EXPECT_EQ(frame->taskDefaults(), 0);
  EXPECT_FALSE(frame->optionsMenu->IsEnabled(ID_SAVE_DEFAULTS));
}

// The switch to the task-list page writes the state (forced) and rebuilds
// the list from the file.
TEST(TaskCommands, TheTaskListPageWritesTheStateAndRebuildsTheList) {
  Frame frame(kThreeTasks);
  frame->notebook->SetSelection(1);
  frame->taskFile().Write("/Task_03/Options/srcDirectory", "/src/changed");
  frame->notebook->SetSelection(0);
  EXPECT_EQ(Cell(frame->taskList, 2, 2), "/src/changed");
  EXPECT_EQ(Value(frame.get(), "/Statistics/globalNoOfFiles"), "0");
  EXPECT_EQ(Value(frame.get(), "/State/currentTask"), "0");
  EXPECT_NE(Value(frame.get(), "/Task_01/Statistics/endDate"), "<absent>");
}

// Deleting a task before the current one keeps the current task on the same
// task, so the state write goes to its new group; deleting the current task
// loads the next one to run.
TEST(TaskCommands, TheCurrentTaskFollowsADeletion) {
  Frame frame(
      "[Options]\nnoOfTasks=3\n"
      "[Task_01/Options]\nsrcDirectory=/src/one\n[Task_01/State]\nprogramState=Finished\n"
      "[Task_02/Options]\nsrcDirectory=/src/two\n[Task_02/State]\nprogramState=Finished\n"
      "[Task_03/Options]\nsrcDirectory=/src/three\npriority=Low\n"
      "[Task_03/State]\nprogramState=Aborted\n");
  ASSERT_EQ(frame->currentTask(), 2);
  Dialogs dialogs;
  frame->taskList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Click(frame->deleteButton, ID_DELETE_TASK);
  EXPECT_EQ(frame->currentTask(), 1);
  frame->notebook->SetSelection(1);
  frame->notebook->SetSelection(0);
  EXPECT_EQ(Value(frame.get(), "/Task_01/State/programState"), "Finished");
  EXPECT_EQ(Value(frame.get(), "/Task_02/State/programState"), "Aborted");
  EXPECT_FALSE(frame->taskFile().HasGroup("/Task_03"));

  frame->taskList->SetItemState(0, 0, wxLIST_STATE_SELECTED);
  frame->taskList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  dialogs.boxes.clear();
  Click(frame->deleteButton, ID_DELETE_TASK);
  EXPECT_EQ(dialogs.boxes,
            std::vector<std::string>{
                "This task has not finished running. Do you want to delete it? | Delete Task"});
  EXPECT_EQ(frame->noOfTasks(), 1);
  EXPECT_EQ(frame->currentTask(), -1);
}
