// RunState: what the main window keeps between two state writes of a run:
// when the last write was, the starts of the current task and of the run,
// and per file-thread slot the path of the file last given to it (slotFiles)
// and that path with " R" or " F" (slotHistory, the resume entries). The run
// control starts each task with one empty entry per slot; worker-event
// handling fills them. A plain value; window thread only.
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/datetime.h>

struct RunState {
  int64_t lastStateWrite = 0;  // seconds of local time; 0 before the first write
  wxDateTime taskStartDate;    // invalid until set
  wxDateTime globalStartTime;  // invalid until set
  wxArrayString slotFiles;
  wxArrayString slotHistory;
};
