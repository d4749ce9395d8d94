/*
 * Passes the window's messages to the tree and then refreshes the page title, so that the number
 * shown keeps up. Information, warning, abort and error lines go through addLine; the start and
 * statistics lines call the tree directly and refresh the title once after their group. Without a
 * tree these calls return at once; with a tree but no notebook the lines are still added and just
 * the title is skipped.
 */
#include "Ostrevin/Windows/MessageLogLines.h"

#include <wx/bookctrl.h>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Windows/MyMessages.h"

void MessageLogLines::attach(MyMessages* tree, wxBookCtrlBase* book) {
  messageTree = tree;
  notebook = book;
}

void MessageLogLines::addItemLineStart(int task, const wxString& text, const wxString& srcDirectory,
                                       const wxString& dstDirectory, bool inPlace) {
  if (messageTree == nullptr) return;
  messageTree->addItemLineStart(task, text);
  messageTree->addItemLineStart(task, "source directory: " + srcDirectory);
  if (inPlace) {
    messageTree->addItemLineStart(task, "In place copy");
  } else {
    messageTree->addItemLineStart(task, "destination directory: " + dstDirectory);
  }
  setMessageLogHeader();
}

void MessageLogLines::addStatsToItemLineInfo(int task, const StatisticsCounters& counters) {
  if (messageTree == nullptr) return;
  // The cast gives the argument the exact type that %llu expects, whatever integer type the
  // counter has.
  messageTree->addItemLineInfo(
      task, wxString::Format("Total number of files: %llu",
                             static_cast<unsigned long long>(counters.totalNoOfFiles)));
  messageTree->addItemLineInfo(task, "Total bytes read: " +
                                         Calcs::scaleBytes(counters.totalBytesCompressed));
  setMessageLogHeader();
}

void MessageLogLines::addItemLineInfo(int task, const wxString& text) {
  addLine(task, text, MESSAGE_INFO);
}

void MessageLogLines::addItemLineWarning(int task, const wxString& text) {
  addLine(task, text, MESSAGE_WARNING);
}

void MessageLogLines::addItemLineAbort(int task, const wxString& text) {
  addLine(task, text, MESSAGE_ABORT);
}

void MessageLogLines::addItemLineError(int task, const wxString& text) {
  addLine(task, text, MESSAGE_ERROR);
}

void MessageLogLines::addLine(int task, const wxString& text, MESSAGE_TYPE kind) {
  if (messageTree == nullptr) return;
  messageTree->addItemLine(task, text, kind);
  setMessageLogHeader();
}

void MessageLogLines::setMessageLogHeader() {
  if (messageTree == nullptr || notebook == nullptr) return;
  // Pages count from 0, so index 2 needs at least three pages; a count of 2 returns here.
  if (notebook->GetPageCount() <= kMessageLogPage) return;
  notebook->SetPageText(kMessageLogPage,
                        wxString::Format("Message Log (%d)", messageTree->getNoOfMessages()));
}
