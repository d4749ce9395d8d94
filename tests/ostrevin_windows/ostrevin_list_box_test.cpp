// The list box whose Delete key removes the selected entries: what is left,
// what is selected afterwards, the two refusals as message boxes, and a real
// Delete key press on the private display, taken once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MyListBox.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"

namespace {

// Answers the expected message box with OK, keeping its text and caption.
class ExpectMessage : public wxExpectModal<wxMessageDialog> {
 public:
  ExpectMessage(std::string& text, std::string& caption)
      : wxExpectModal<wxMessageDialog>(wxID_OK), m_text(text), m_caption(caption) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    m_text = FileNameConv::toBytes(box->GetMessage());
    m_caption = FileNameConv::toBytes(box->GetCaption());
    return wxID_OK;
  }

 private:
  std::string& m_text;
  std::string& m_caption;
};

// A shown frame holding the list box the task dialog makes: extended
// selection, 200 by 150.
class ListBoxTest : public testing::Test {
 protected:
  ListBoxTest() : frame(nullptr, wxID_ANY, "List box", wxPoint(0, 0), wxSize(300, 250)) {
    list = new MyListBox(&frame, 10014, wxDefaultPosition, wxSize(200, 150), wxArrayString(),
                         wxLB_EXTENDED | wxLB_HSCROLL);
    frame.Show();
    EXPECT_TRUE(ostrevin_test::runUntil([&] { return list->IsShownOnScreen(); }));
  }
  ~ListBoxTest() override { frame.Destroy(); }

  void fill(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) list->Append(entry);
  }
  void select(const std::vector<int>& indices) {
    for (int index : indices) list->SetSelection(index);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> all;
    for (unsigned k = 0; k < list->GetCount(); ++k) all.push_back(list->GetString(k).ToStdString());
    return all;
  }
  std::vector<int> selection() const {
    wxArrayInt selected;
    list->GetSelections(selected);
    return std::vector<int>(selected.begin(), selected.end());
  }

  wxFrame frame;
  MyListBox* list = nullptr;
};

TEST_F(ListBoxTest, DeletesTheSelectionAndSelectsTheEntryThatFollowed) {
  struct Case {
    const char* what;
    std::vector<int> selected;
    std::vector<std::string> left;
    std::vector<int> selectedAfter;
  } cases[] = {
      {"b and c", {1, 2}, {"a", "d"}, {1}},           {"the last entry", {3}, {"a", "b", "c"}, {}},
      {"the first entry", {0}, {"b", "c", "d"}, {0}}, {"a and c", {0, 2}, {"b", "d"}, {1}},
      {"every entry", {0, 1, 2, 3}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list->Clear();
    fill({"a", "b", "c", "d"});
    select(c.selected);
    ASSERT_EQ(selection(), c.selected);
    list->deleteItemFromList();
    EXPECT_EQ(entries(), c.left);
    EXPECT_EQ(selection(), c.selectedAfter);
  }
  EXPECT_EQ(ModalGuard::answered(), 0);
}

TEST_F(ListBoxTest, AnEmptyListOrNoSelectionIsRefusedInAMessageBox) {
  std::string text, caption;
  wxTEST_DIALOG(list->deleteItemFromList(), ExpectMessage(text, caption));
  EXPECT_EQ(text, "There are no directories to remove");
  EXPECT_EQ(caption, "Message");

  fill({"a", "b"});
  text.clear();
  caption.clear();
  wxTEST_DIALOG(list->deleteItemFromList(), ExpectMessage(text, caption));
  EXPECT_EQ(text, "Please select a directory to remove");
  EXPECT_EQ(caption, "Message");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// A character event with the Delete key, as other toolkits send it, deletes
// too, and goes on; other keys delete nothing.
TEST_F(ListBoxTest, TheDeleteKeyArrivingAsACharacterDeletes) {
  fill({"a", "b", "c"});
  select({1});
  wxKeyEvent other(wxEVT_CHAR);
  other.m_keyCode = 'x';
  list->GetEventHandler()->ProcessEvent(other);
  EXPECT_EQ(entries().size(), 3u);
  wxKeyEvent del(wxEVT_CHAR);
  del.m_keyCode = WXK_DELETE;
  list->GetEventHandler()->ProcessEvent(del);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(selection(), (std::vector<int>{1}));
  EXPECT_TRUE(del.GetSkipped());
}

// A real press of Delete on the private display removes the one selected
// entry and no more, however the toolkit delivers the key.
TEST_F(ListBoxTest, ARealDeleteKeyPressRemovesTheSelectionOnce) {
  fill({"a", "b", "c", "d"});
  select({1});
  list->SetFocus();
  wxUIActionSimulator input;
  const wxPoint centre = list->ClientToScreen(wxPoint(40, 10));
  input.MouseMove(centre);
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return list->HasFocus(); }));
  input.Char(WXK_DELETE);
  EXPECT_TRUE(ostrevin_test::runUntil([&] { return list->GetCount() == 3; }));
  // Let any second delivery of the same press arrive.
  for (int k = 0; k < 20; ++k) wxYield();
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(selection(), (std::vector<int>{1}));
  list->Update();
  EXPECT_NE(ostrevin_window_test::takeScreenshot("after-delete"), "");
  EXPECT_EQ(ModalGuard::answered(), 0);
}

}  // namespace
