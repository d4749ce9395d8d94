/*
 * Shows the tasks as rows of a five-column report and runs the edit dialog for one of them. Rows
 * are only appended, each numbered from m_rowCount, until deleteAllTasks empties the list and
 * restarts the numbering. Activating a row does not open the dialog here but sends the row index
 * on through Utils.
 */
#include "Ostrevin/Windows/TaskListCtl.h"

#include <algorithm>
#include <cstdio>

#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/EditDialog.h"

namespace {

// Must equal the number of columns the constructor inserts, since fitColumns loops over it.
constexpr int kColumns = 5;
constexpr int kStatusColumn = 1;
constexpr int kDestinationColumn = 3;

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(TaskListCtl, wxListCtrl);

wxBEGIN_EVENT_TABLE(TaskListCtl, wxListCtrl)
  EVT_LIST_ITEM_ACTIVATED(TaskListCtl::kId, TaskListCtl::OnActivated)
  EVT_LIST_COL_END_DRAG(TaskListCtl::kId, TaskListCtl::OnUserResized)
wxEND_EVENT_TABLE()

TaskListCtl::TaskListCtl() = default;

// The id passed in is ignored: the event table listens for kId, and another id would leave both
// handlers silent.
TaskListCtl::TaskListCtl(wxWindow* parent, wxWindowID, RUNMODE runMode)
    : wxListCtrl(parent, kId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT, wxDefaultValidator,
                 "listCtrl"),
      m_runMode(runMode) {
  InsertColumn(0, "#");
  InsertColumn(1, "Status");
  InsertColumn(2, "Source Directory");
  InsertColumn(3, "Destination Directory");
  InsertColumn(4, "Priority");
}

// Changes the caller's string, so after appendTask or setStatus the caller holds the shown text
// too.
void TaskListCtl::readyToRun(wxString& status) {
  if (status == "TASK_NEVER_RUN" || status.empty()) status = "Ready to run";
}

bool TaskListCtl::appendTask(wxString& src, wxString& dst, bool inPlace, wxString& status,
                             wxString& priority) {
  ++m_rowCount;
  const long row = InsertItem(GetItemCount(), wxString::Format("%d", m_rowCount));
  readyToRun(status);
  SetItem(row, kStatusColumn, status);
  SetItem(row, 2, src);
  SetItem(row, kDestinationColumn, dst);
  // An in-place task has no separate destination, so a centred dash replaces the text just set.
  if (inPlace) {
    wxListItem item;
    item.SetId(row);
    item.SetColumn(kDestinationColumn);
    item.SetText("-");
    item.SetAlign(wxLIST_FORMAT_CENTRE);
    SetItem(item);
  }
  SetItem(row, 4, priority);
  fitColumns();
  return true;
}

// Each column as wide as its header or its contents need, never narrower
// than it is unless the user sized it; the last one takes what is left.
void TaskListCtl::fitColumns() {
  const int width = GetClientSize().x;
  for (int column = 0; column < kColumns; ++column) {
    const int old = GetColumnWidth(column);
    // The list reports no needed width directly, so each autosize mode is applied and the
    // resulting width read back.
    SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    const int header = GetColumnWidth(column);
    const int chosen = m_userResized ? old : std::max(old, header);
    SetColumnWidth(column, wxLIST_AUTOSIZE);
    const int content = GetColumnWidth(column);
    // With old width 80 and header 60, content of 90 gives 90, content of 70 gives 70 because it
    // exceeds the header, and content of 50 gives 80.
    SetColumnWidth(column, content > chosen || content > header ? content : chosen);
  }
  int others = 0;
  for (int column = 0; column < kColumns - 1; ++column) others += GetColumnWidth(column);
  // Replaces the width the loop chose for the last column: a client width of 600 with 450 used by
  // the others leaves 150.
  SetColumnWidth(kColumns - 1, width - others);
}

void TaskListCtl::setStatus(int row, wxString& status) {
  readyToRun(status);
  // A negative row means the first one here, while setStatusToOnHold ignores it; a row past the
  // end is dropped.
  if (row < 0) row = 0;
  if (row < GetItemCount()) SetItem(row, kStatusColumn, status);
}

void TaskListCtl::setStatusToOnHold(int row) {
  if (row < 0) return;
  if (row >= m_rowCount) {
    std::printf("taskNo error - too high\n");
    return;
  }
  if (row < GetItemCount()) SetItem(row, kStatusColumn, "On Hold");
}

void TaskListCtl::deleteAllTasks() {
  DeleteAllItems();
  m_rowCount = 0;
}

// Every pointer is dereferenced before the dialog opens, so none may be null. The run mode is not
// used.
bool TaskListCtl::editTaskNo(int taskNumber, wxString* src, wxString* dst, bool* inPlace,
                             bool* copyAttributes, bool* recurse, wxArrayString* dirsToIgnore,
                             bool* copyAllFiles, wxArrayString* filesToCopy, wxString* priority,
                             bool* verify, RUNMODE) {
  auto* dialog = new EditDialog(GetParent(), wxID_ANY, _("Edit Task Parameters"), wxDefaultPosition,
                                wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  dialog->setTaskInfo(taskNumber, *src, *dst, *inPlace, *copyAttributes, *recurse, *dirsToIgnore,
                      *copyAllFiles, *filesToCopy, *priority, *verify);
  dialog->Centre(wxBOTH);
  if (m_allowEdit) {
    dialog->focusOKButton();
  } else {
    dialog->disableOKButton();
  }
  const int ending = dialog->ShowModal();
  // The dialog is on the heap, so it is destroyed explicitly, after the modal loop has ended and
  // its result is kept.
  dialog->Destroy();
  return ending == wxID_OK;
}

void TaskListCtl::OnActivated(wxListEvent& event) { Utils::sendEditTask(int(event.GetIndex())); }

void TaskListCtl::OnUserResized(wxListEvent& event) {
  // Skip lets the control's own handling of the drag go on. From now on fitColumns starts from the
  // user's width without raising it to the header's.
  event.Skip();
  m_userResized = true;
}
