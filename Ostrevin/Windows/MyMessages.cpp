/*
 * Shows the message log as tree items and leaves all counting to the MessageCounts member. Calls
 * from the window go to counts, which calls back through the private MessageView methods to change
 * the tree. taskHeaders links the two: its entry k is the item for task k, so it has to change in
 * step with the headers in the tree.
 */
#include "Ostrevin/Windows/MyMessages.h"

#include <wx/bitmap.h>
#include <wx/imaglist.h>

#include "Ostrevin/Windows/MessageIcons.h"

namespace {

// Places in the image list.
enum Icon { kInfoIcon = 0, kErrorIcon = 1, kWarningIcon = 2 };

struct LineLook {
  int icon;
  wxColour colour;
};

// Abort lines share the information icon but take the error colour. A value outside the
// enumeration gets the information look.
LineLook lookOf(MESSAGE_TYPE kind) {
  switch (kind) {
    case MESSAGE_ERROR:
      return {kErrorIcon, wxColour(255, 0, 0)};
    case MESSAGE_START:
      return {kInfoIcon, wxColour(0, 117, 0)};
    case MESSAGE_ABORT:
      return {kInfoIcon, wxColour(255, 0, 0)};
    case MESSAGE_WARNING:
      return {kWarningIcon, wxColour(255, 128, 0)};
    case MESSAGE_INFO:
      break;
  }
  return {kInfoIcon, wxColour(0, 0, 255)};
}

}  // namespace

wxBEGIN_EVENT_TABLE(MyMessages, wxTreeCtrl)
wxEND_EVENT_TABLE()

MyMessages::MyMessages(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style, const wxValidator& validator, const wxString& name)
    : wxTreeCtrl(parent, id, pos, size, style, validator, name), counts(*this) {
  // The pictures are added in the order of the Icon values, which serve as indices into this list.
  // AssignImageList hands the list to the control, which deletes it.
  auto* icons = new wxImageList(16, 16, true, 3);
  icons->Add(wxBitmap(info_xpm));
  icons->Add(wxBitmap(error_xpm));
  icons->Add(wxBitmap(warning_xpm));
  AssignImageList(icons);
}

MyMessages::~MyMessages() = default;

bool MyMessages::viewShown() const { return IsShown(); }

void MyMessages::showView(bool show) { Show(show); }

void MyMessages::replaceRoot(const wxString& text) {
  if (GetRootItem().IsOk()) Delete(GetRootItem());
  // The old ids died with their root and must not be used again.
  taskHeaders.clear();
  rootItem = AddRoot(text);
  Expand(rootItem);
}

void MyMessages::appendHeader(const wxString& text) {
  const wxTreeItemId header = AppendItem(rootItem, text);
  taskHeaders.push_back(header);
  Expand(header);
  Expand(rootItem);
}

void MyMessages::appendLine(int task, const wxString& text, MESSAGE_TYPE kind) {
  const LineLook look = lookOf(kind);
  // The icon is given twice, for the normal and the selected state.
  const wxTreeItemId line = AppendItem(taskHeaders[task], text, look.icon, look.icon);
  SetItemTextColour(line, look.colour);
}

void MyMessages::expandHeader(int task) { Expand(taskHeaders[task]); }

void MyMessages::deleteLines(int task) { DeleteChildren(taskHeaders[task]); }

void MyMessages::deleteHeader(int task) {
  Delete(taskHeaders[task]);
  taskHeaders.erase(taskHeaders.begin() + task);
}

void MyMessages::setHeaderText(int task, const wxString& text) {
  SetItemText(taskHeaders[task], text);
}
