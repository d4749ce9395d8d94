// alerts: the recovery program's alert service. While a log is attached (the
// main window is hidden) an alert becomes one line in the log: the local date
// and time as the C library's "%c" gives it, " - ", the text and a line end.
// Otherwise it is a modal message box, or a modal message dialog over a parent,
// that waits for its answer; the answer is not returned.
//
// Texts and captions are the bytes of the file-name conversion (FileNameConv);
// a null one counts as empty. Every alert holds globalCriticalSectionFileWrite
// from start to end, the time its box is shown included. The attached log is
// borrowed: it must outlive its attachment. Called on the window thread.
#pragma once

#include <mutex>

#include <wx/string.h>

class StoreMessages;
class wxWindow;

// The process-wide lock of the alerts. It is recursive, like a critical
// section: an alert raised by an event handled while a box is open (the box's
// own event loop runs on the same thread) must not wait for itself.
extern std::recursive_mutex globalCriticalSectionFileWrite;

class alerts {
 public:
  // The name is not kept; no log is attached.
  explicit alerts(const wxString& name);

  // The box over no parent, with the toolkit's message-box style bits.
  void messageBox(const char* text, const char* caption, int style);
  // The dialog over `parent` (may be null), with the same style bits.
  void messageDialog(wxWindow* parent, const char* text, const char* caption, int style);
  // Only the log line, and only while a log is attached.
  void message(const char* text);
  // Attaches `log`, or detaches with null.
  void setStoreMessages(StoreMessages* log) { m_log = log; }

 private:
  void writeLine(const char* text);

  StoreMessages* m_log = nullptr;
};
