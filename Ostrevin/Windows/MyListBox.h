// MyListBox: a list box whose Delete key removes the selected entries; the
// task dialog's list of directories to skip.
//
// Delete with an empty list, or with nothing selected, shows a message box
// (caption "Message") saying so and changes nothing. Otherwise the selected
// entries go, from the highest index down, and the entry that followed the
// last one deleted becomes the selection (nothing is selected when none
// followed). The key is taken where the toolkit delivers it, as a key-down or
// as a character event, once per press; the event always goes on to the list
// box's own handling. Window thread only.
#pragma once

#include <wx/listbox.h>

class MyListBox : public wxListBox {
 public:
  MyListBox() = default;
  MyListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
            const wxSize& size = wxDefaultSize, int n = 0, const wxString choices[] = nullptr,
            long style = 0, const wxValidator& validator = wxDefaultValidator,
            const wxString& name = wxListBoxNameStr);
  MyListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
            const wxArrayString& choices, long style = 0,
            const wxValidator& validator = wxDefaultValidator,
            const wxString& name = wxListBoxNameStr);

  // The key handlers; both let the event go on.
  void OnChar(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  // What the Delete key does (above).
  void deleteItemFromList();

  // The Delete key's code.
  static constexpr int kDeleteKey = 127;

 private:
  // The press whose key-down took the Delete key; its character event, if
  // one follows, is not taken again.
  bool deleteTakenOnKeyDown = false;

  wxDECLARE_EVENT_TABLE();
};
