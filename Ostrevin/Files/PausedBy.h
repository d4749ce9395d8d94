// PAUSEDBY: the reasons for which the main window pauses a running task, one
// bit each in the pause mask of the task's traverser (DirProcess). While any
// bit is set the task starts no new file (a file already in work finishes),
// and the end of its walk is not reported.
#pragma once

enum PAUSEDBY {
  PAUSEDBY_THROUGHPUT = 1,  // the appliance's throughput is above the task's throttle
  PAUSEDBY_DISK_SPACE = 2,  // the destination's free disk space is below the task's threshold
  PAUSEDBY_QUOTA = 4,       // the task's interval quota is used up
  PAUSEDBY_TIME_RANGE = 8,  // the current time lies outside the task's time ranges
};
