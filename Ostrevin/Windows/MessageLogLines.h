// MessageLogLines: the main window's side of the message log: the lines it
// adds for the current task (start lines, the two statistics lines that close
// a task, information, warning, abort and error lines) and the title of the
// "Message Log" page, "Message Log (%d)" with the tree's number of lines,
// which follows every line added.
//
// The tree and the notebook are borrowed from the window, which owns them and
// must keep them while they are attached; nothing happens before they are
// (a notebook without a page 2 keeps its titles). Window thread only.
#pragma once

#include <wx/string.h>

#include "Ostrevin/Windows/MessageType.h"
#include "Ostrevin/Windows/StatisticsCounters.h"

class MyMessages;
class wxBookCtrlBase;

class MessageLogLines {
 public:
  MessageLogLines() = default;

  // The message tree and the notebook whose page 2 shows it.
  void attach(MyMessages* messageTree, wxBookCtrlBase* notebook);

  // The text; "source directory: " + the source; then "destination
  // directory: " + the destination, or "In place copy" for a task that works
  // in place.
  void addItemLineStart(int task, const wxString& text, const wxString& srcDirectory,
                        const wxString& dstDirectory, bool inPlace);
  // "Total number of files: " + totalNoOfFiles and "Total bytes read: " +
  // totalBytesCompressed in the largest unit it reaches.
  void addStatsToItemLineInfo(int task, const StatisticsCounters& counters);
  void addItemLineInfo(int task, const wxString& text);
  void addItemLineWarning(int task, const wxString& text);
  void addItemLineAbort(int task, const wxString& text);
  void addItemLineError(int task, const wxString& text);
  // Page 2's title from the tree's count.
  void setMessageLogHeader();

  // The notebook page that shows the tree.
  static constexpr int kMessageLogPage = 2;

 private:
  void addLine(int task, const wxString& text, MESSAGE_TYPE kind);

  MyMessages* messageTree = nullptr;
  wxBookCtrlBase* notebook = nullptr;
};
