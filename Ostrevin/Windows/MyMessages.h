// MyMessages: the main window's message log, a tree control. Every message of
// the program becomes a time-stamped line under its task's header, with the
// icon and colour of its kind, and a line in the log file; the counts and
// their rules are MessageCounts', which this control drives and shows.
//
// The tree owns its items and its image list (information, error and warning
// icons, 16 by 16). The log writer given to addFileLogger is borrowed and must
// outlive the tree (or be detached with null). The counts, results and
// failure rules are those of MessageCounts. The tree starts empty and shown;
// the root and the headers appear with the first line. Window thread only.
#pragma once

#include <vector>

#include <wx/treectrl.h>

#include "Ostrevin/Windows/MessageCounts.h"
#include "Ostrevin/Windows/MessageView.h"

class StoreMessages;

class MyMessages : public wxTreeCtrl, private MessageView {
 public:
  // The defaults are the main window's: id 10006, a sunken border, expand
  // buttons, the name "listCtrl".
  explicit MyMessages(wxWindow* parent, wxWindowID id = 10006,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxTR_HAS_BUTTONS | wxSUNKEN_BORDER,
                      const wxValidator& validator = wxDefaultValidator,
                      const wxString& name = "listCtrl");
  ~MyMessages() override;

  // Must be called before the first line is added.
  void addFileLogger(StoreMessages* logger) { counts.addFileLogger(logger); }

  void addItemLineInfo(int task, const wxString& text) { counts.addItemLineInfo(task, text); }
  void addItemLineError(int task, const wxString& text) { counts.addItemLineError(task, text); }
  void addItemLineStart(int task, const wxString& text) { counts.addItemLineStart(task, text); }
  void addItemLineWarning(int task, const wxString& text) { counts.addItemLineWarning(task, text); }
  void addItemLineAbort(int task, const wxString& text) { counts.addItemLineAbort(task, text); }
  void addItemLine(int task, const wxString& text, MESSAGE_TYPE kind) {
    counts.addItemLine(task, text, kind);
  }
  void addRootLine(const wxString& text) { counts.addRootLine(text); }
  void addTaskHeader(int task) { counts.addTaskHeader(task); }

  int getNoOfMessages() const { return counts.getNoOfMessages(); }
  int errorCount() const { return counts.errorCount(); }
  int errorCountForTask(int task) const { return counts.errorCountForTask(task); }
  int getTaskErrors(int task) const { return counts.getTaskErrors(task); }
  void setErrorCountOffsetForRun() { counts.setErrorCountOffsetForRun(); }

  void removeAllMessagesForTask(int task) { counts.removeAllMessagesForTask(task); }
  void removeAllMessagesForAllTasks() { counts.removeAllMessagesForAllTasks(); }
  void removeTask(int task) { counts.removeTask(task); }

  // The counts behind the tree, and the header items (the header of task k at
  // k), for tests and callers that look.
  const MessageCounts& messageCounts() const { return counts; }
  MessageCounts& messageCounts() { return counts; }
  wxTreeItemId taskHeader(int task) const { return taskHeaders[task]; }
  wxTreeItemId rootLine() const { return rootItem; }

 private:
  using ArrayOfTreeItems = std::vector<wxTreeItemId>;

  // MessageView over the tree's items.
  bool viewShown() const override;
  void showView(bool show) override;
  void replaceRoot(const wxString& text) override;
  void appendHeader(const wxString& text) override;
  void appendLine(int task, const wxString& text, MESSAGE_TYPE kind) override;
  void expandHeader(int task) override;
  void deleteLines(int task) override;
  void deleteHeader(int task) override;
  void setHeaderText(int task, const wxString& text) override;

  wxTreeItemId rootItem;
  ArrayOfTreeItems taskHeaders;
  MessageCounts counts;

  wxDECLARE_EVENT_TABLE();
};
