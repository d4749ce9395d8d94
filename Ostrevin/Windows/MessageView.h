// MessageView: what the message log's counting (MessageCounts) asks of the
// tree that shows the lines. The tree control (MyMessages) implements it over
// its items; the headless tests implement it with a recording of the calls.
//
// Tasks are named by their 0-based index, which is also the header's place
// under the root. The counting calls a task's operations only for a header it
// has appended and not deleted. Called on the window thread.
#pragma once

#include <wx/string.h>

#include "Ostrevin/Windows/MessageType.h"

class MessageView {
 public:
  virtual ~MessageView() = default;

  // Whether the tree is shown, and showing or hiding it.
  virtual bool viewShown() const = 0;
  virtual void showView(bool show) = 0;
  // Deletes the root with everything under it, if there is one, and adds a
  // new, expanded root with `text` and no icon. No header is left.
  virtual void replaceRoot(const wxString& text) = 0;
  // Appends a header with `text` and no icon as the root's last child, and
  // expands the header and the root.
  virtual void appendHeader(const wxString& text) = 0;
  // Appends `text` as the last line of task `task`, with the icon and the
  // colour of `kind`.
  virtual void appendLine(int task, const wxString& text, MESSAGE_TYPE kind) = 0;
  virtual void expandHeader(int task) = 0;
  // Deletes the lines of task `task`; the header stays.
  virtual void deleteLines(int task) = 0;
  // Deletes the header of task `task` (with its lines); the later headers
  // move up one place.
  virtual void deleteHeader(int task) = 0;
  virtual void setHeaderText(int task, const wxString& text) = 0;
};
