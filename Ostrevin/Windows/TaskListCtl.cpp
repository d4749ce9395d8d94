#include "Ostrevin/Windows/TaskListCtl.h"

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
