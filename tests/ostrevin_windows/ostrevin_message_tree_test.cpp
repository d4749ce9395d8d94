// The message tree control under the private display: its three levels, the
// icon and colour of each kind, the headers that open with their first line,
// hiding after a clear, the renumbering after a task is removed, and the log
// file that receives every line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>

#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/MyMessages.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/support/TestDir.h"

namespace {

// Collects the direct children only, in display order. The cookie carries the position from
// GetFirstChild to GetNextChild, and an item that is not Ok ends the loop, so an item without
// children gives an empty vector. The item passed in must itself be valid.
std::vector<wxTreeItemId> childrenOf(const wxTreeCtrl& tree, const wxTreeItemId& item) {
  std::vector<wxTreeItemId> children;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk();
       child = tree.GetNextChild(item, cookie)) {
    children.push_back(child);
  }
  return children;
}

std::vector<std::string> textsOf(const wxTreeCtrl& tree, const std::vector<wxTreeItemId>& items) {
  std::vector<std::string> texts;
  for (const wxTreeItemId& item : items) texts.push_back(tree.GetItemText(item).ToStdString());
  return texts;
}

// A shown frame filled by a message tree made with the main window's
// defaults, whose stamp is "STAMP".
class MessageTreeTest : public testing::Test {
 protected:
  MessageTreeTest() : frame(nullptr, wxID_ANY, "Messages", wxPoint(0, 0), wxSize(600, 400)) {
    // The frame is the parent and deletes the tree along with its other children, so the fixture
    // keeps a plain pointer and never deletes it.
    tree = new MyMessages(&frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tree, 1, wxEXPAND);
    frame.SetSizer(sizer);
    // A fixed stamp makes each line's full text predictable: a line added as "one" reads "STAMP
    // one".
    tree->messageCounts().setStampSource([] { return wxString("STAMP"); });
    frame.Show();
    // Show() can return before the window is really on screen, so events are run until it is. An
    // ASSERT cannot be used in a constructor, so a failure here is recorded and the test body
    // still runs.
    EXPECT_TRUE(ostrevin_test::runUntil([&] { return tree->IsShownOnScreen(); }));
  }
  ~MessageTreeTest() override { frame.Destroy(); }

  // Needs a root, which exists only after a first line has been added.
  std::vector<wxTreeItemId> headers() const { return childrenOf(*tree, tree->GetRootItem()); }
  std::vector<std::string> headerTexts() const { return textsOf(*tree, headers()); }
  // The task index counts from 0, so linesOf(1) reads below "Task #2". The index is not checked,
  // so that header must exist. Headers are looked up anew on each call, which keeps the result
  // right after a task has been removed.
  std::vector<wxTreeItemId> linesOf(int task) const { return childrenOf(*tree, headers()[task]); }

  wxFrame frame;
  MyMessages* tree = nullptr;
};

TEST_F(MessageTreeTest, IsMadeWithTheMainWindowsIdNameAndIcons) {
  EXPECT_EQ(tree->GetId(), 10006);
  EXPECT_EQ(tree->GetName(), "listCtrl");
  EXPECT_TRUE(tree->HasFlag(wxTR_HAS_BUTTONS));
  ASSERT_NE(tree->GetImageList(), nullptr);
  EXPECT_EQ(tree->GetImageList()->GetImageCount(), 3);
  int width = 0, height = 0;
  tree->GetImageList()->GetSize(0, width, height);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  // The root comes with the first line added; a new tree has none.
  EXPECT_FALSE(tree->GetRootItem().IsOk());
  EXPECT_EQ(tree->getNoOfMessages(), 0);
}

// Lines of the five kinds under two headers: the root and the headers without
// icon in the default colour, each line with its kind's icon and colour, and
// each line in the log file with its task number.
TEST_F(MessageTreeTest, EachKindHasItsIconAndColour) {
  TestDir dir;
  StoreMessages log("Ostrevin");
  log.setReleaseFile(dir.file("no-release"));
  ASSERT_TRUE(log.setFileName(dir.file("run.log")));
  // Measured before any line is added, so that whatever the log writes on opening can be cut off
  // and only this test's lines are compared.
  const size_t headerSize = TestDir::ReadFile(dir.file("run.log")).size();
  tree->addFileLogger(&log);

  tree->addItemLineStart(0, "Task Started");
  tree->addItemLineInfo(0, "Total number of files: 3");
  tree->addItemLineWarning(1, "Could not delete file: /d/x");
  tree->addItemLineError(1, "Could not open file /s/y");
  tree->addItemLineAbort(1, "Fatal error encountered. Aborting all tasks.");

  const wxTreeItemId root = tree->GetRootItem();
  ASSERT_TRUE(root.IsOk());
  EXPECT_EQ(tree->GetItemText(root), "Task Messages");
  EXPECT_EQ(tree->rootLine(), root);
  EXPECT_EQ(headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  // The default colour is read from the root instead of being written down, as it can differ
  // between desktop themes.
  const wxColour plain = tree->GetItemTextColour(root);
  for (const wxTreeItemId& item : {root, headers()[0], headers()[1]}) {
    // wxWidgets reports -1 for an item without an image.
    EXPECT_EQ(tree->GetItemImage(item), -1);
    EXPECT_EQ(tree->GetItemTextColour(item), plain);
    EXPECT_TRUE(tree->IsExpanded(item));
  }
  EXPECT_EQ(tree->taskHeader(1), headers()[1]);

  struct Expected {
    // The task and the place below its header both count from 0, and the icon is an index into the
    // image list of three. An abort shares its red with an error but has icon 0, not 1.
    int task, place;
    const char* text;
    int icon;
    wxColour colour;
  } expected[] = {
      {0, 0, "STAMP Task Started", 0, wxColour(0, 117, 0)},
      {0, 1, "STAMP Total number of files: 3", 0, wxColour(0, 0, 255)},
      {1, 0, "STAMP Could not delete file: /d/x", 2, wxColour(255, 128, 0)},
      {1, 1, "STAMP Could not open file /s/y", 1, wxColour(255, 0, 0)},
      {1, 2, "STAMP Fatal error encountered. Aborting all tasks.", 0, wxColour(255, 0, 0)},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.text);
    // at() throws when a line is missing, which fails the test instead of reading past the end.
    const wxTreeItemId line = linesOf(e.task).at(e.place);
    EXPECT_EQ(tree->GetItemText(line), e.text);
    EXPECT_EQ(tree->GetItemImage(line, wxTreeItemIcon_Normal), e.icon);
    // The control keeps an image for each state, so a line must have the same one set for both or
    // its icon would change on selection.
    EXPECT_EQ(tree->GetItemImage(line, wxTreeItemIcon_Selected), e.icon);
    EXPECT_EQ(tree->GetItemTextColour(line), e.colour);
  }
  EXPECT_EQ(tree->getNoOfMessages(), 5);
  // Of the five lines only the error counts: neither the warning nor the abort adds to it.
  EXPECT_EQ(tree->errorCount(), 1);
  EXPECT_EQ(tree->getTaskErrors(1), 1);
  EXPECT_EQ(tree->errorCountForTask(0), 0);

  log.addMessage("", false);
  // The log puts the task number, counted from 1, between stamp and text, so index 0 is written as
  // "task 1". The empty message just before adds no text of its own.
  EXPECT_EQ(
      TestDir::ReadFile(dir.file("run.log")).substr(headerSize),
      ostrevin_test::withLineEnds("STAMP task 1 Task Started\n"
                                  "STAMP task 1 Total number of files: 3\n"
                                  "STAMP task 2 Could not delete file: /d/x\n"
                                  "STAMP task 2 Could not open file /s/y\n"
                                  "STAMP task 2 Fatal error encountered. Aborting all tasks.\n"));
  EXPECT_EQ(ModalGuard::answered(), 0);
}

TEST_F(MessageTreeTest, AClosedHeaderStaysClosedUntilItIsCleared) {
  tree->addItemLineInfo(0, "first");
  tree->Collapse(headers()[0]);
  // Only a header's first line opens it. This second one must leave it closed, while "third" opens
  // it again because the clear made it a first line once more.
  tree->addItemLineInfo(0, "second");
  EXPECT_FALSE(tree->IsExpanded(headers()[0]));
  tree->removeAllMessagesForTask(0);
  EXPECT_TRUE(linesOf(0).empty());
  tree->addItemLineInfo(0, "third");
  EXPECT_TRUE(tree->IsExpanded(headers()[0]));
}

// Clearing every task hides the tree; root and headers stay, and the next
// line shows the tree again.
TEST_F(MessageTreeTest, ClearingAllMessagesHidesTheTreeUntilTheNextLine) {
  tree->addItemLineError(0, "one");
  tree->addItemLineInfo(1, "two");
  // Set while one error stands, so the checks below also cover counting after an offset was taken:
  // 0 errors after the clear, then 1 for the task that gets "three".
  tree->setErrorCountOffsetForRun();
  tree->removeAllMessagesForAllTasks();
  EXPECT_FALSE(tree->IsShown());
  EXPECT_EQ(headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  EXPECT_TRUE(linesOf(0).empty());
  EXPECT_TRUE(linesOf(1).empty());
  EXPECT_EQ(tree->getNoOfMessages(), 0);
  EXPECT_EQ(tree->errorCount(), 0);
  tree->addItemLineError(1, "three");
  EXPECT_TRUE(tree->IsShown());
  EXPECT_EQ(textsOf(*tree, linesOf(1)), (std::vector<std::string>{"STAMP three"}));
  EXPECT_EQ(tree->getTaskErrors(1), 1);
}

TEST_F(MessageTreeTest, RemovingATaskRenumbersTheHeadersThatFollow) {
  tree->addItemLineInfo(0, "first task");
  tree->addItemLineError(1, "second task");
  tree->addItemLineWarning(2, "third task");
  // Index 1 takes its header, its line and its error along: three messages become two, one error
  // becomes none, and the former "Task #3" moves up to index 1 as "Task #2".
  tree->removeTask(1);
  EXPECT_EQ(headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  EXPECT_EQ(textsOf(*tree, linesOf(1)), (std::vector<std::string>{"STAMP third task"}));
  EXPECT_EQ(tree->getNoOfMessages(), 2);
  EXPECT_EQ(tree->errorCount(), 0);
  // Only indexes 0 and 1 are left, so both calls name a task that is not there and must change
  // nothing.
  tree->removeTask(2);
  tree->removeAllMessagesForTask(2);
  EXPECT_EQ(headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
  EXPECT_EQ(tree->getNoOfMessages(), 2);
  tree->removeTask(0);
  // The first removal moved the remaining task down to index 0, so the same index is removed twice
  // to empty the tree.
  tree->removeTask(0);
  EXPECT_TRUE(headers().empty());
  EXPECT_EQ(tree->getNoOfMessages(), 0);
  // The next line brings the headers back under the same root.
  tree->addItemLineInfo(1, "again");
  // A line for index 1 alone also brings back the header of index 0, which keeps a header's
  // position equal to its task index.
  EXPECT_EQ(headerTexts(), (std::vector<std::string>{"Task #1", "Task #2"}));
}

}  // namespace
