/*
 * Removes the selected entries when Delete is pressed, whether the press arrives as a key-down, a
 * character event or both. The two handlers share deleteTakenOnKeyDown, so that one press does not
 * delete twice.
 */
#include "Ostrevin/Windows/MyListBox.h"

#include <wx/msgdlg.h>

wxBEGIN_EVENT_TABLE(MyListBox, wxListBox)
  EVT_CHAR(MyListBox::OnChar)
  EVT_KEY_DOWN(MyListBox::OnKeyDown)
wxEND_EVENT_TABLE()

MyListBox::MyListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, int n,
                     const wxString choices[], long style, const wxValidator& validator,
                     const wxString& name)
    : wxListBox(parent, id, pos, size, n, choices, style, validator, name) {}

MyListBox::MyListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     const wxArrayString& choices, long style, const wxValidator& validator,
                     const wxString& name)
    : wxListBox(parent, id, pos, size, choices, style, validator, name) {}

void MyListBox::OnKeyDown(wxKeyEvent& event) {
  event.Skip();
  deleteTakenOnKeyDown = event.GetKeyCode() == kDeleteKey;
  if (deleteTakenOnKeyDown) deleteItemFromList();
}

void MyListBox::OnChar(wxKeyEvent& event) {
  event.Skip();
  const bool taken = deleteTakenOnKeyDown;
  // Cleared for every character event, so that a later one without a key-down of its own is not
  // mistaken for a repeat.
  deleteTakenOnKeyDown = false;
  if (event.GetKeyCode() == kDeleteKey && !taken) deleteItemFromList();
}

void MyListBox::deleteItemFromList() {
  if (GetCount() == 0) {
    wxMessageBox("There are no directories to remove", "Message", wxOK | wxCENTRE, this);
    return;
  }
  wxArrayInt selected;
  const int s = GetSelections(selected);
  if (s == 0) {
    wxMessageBox("Please select a directory to remove", "Message", wxOK | wxCENTRE, this);
    return;
  }
  selected.Sort([](int* a, int* b) { return *a - *b; });
  // Going down keeps the lower indices valid while entries disappear.
  for (int k = s - 1; k >= 0; --k) Delete(selected[k]);
  // With 1, 3 and 4 deleted, next is 4 - 3 + 1 = 2, where the old entry 5 now stands.
  const int next = selected[s - 1] - s + 1;
  if (GetCount() > 0 && next < static_cast<int>(GetCount())) SetSelection(next);
}
