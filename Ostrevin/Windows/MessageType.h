// MESSAGE_TYPE: the kinds of line in the message log. The values are fixed:
// they say which icon, colour and count a line gets (MessageCounts, MyMessages).
#pragma once

enum MESSAGE_TYPE {
  MESSAGE_INFO = 0,     // information: information icon, blue; a line count
  MESSAGE_ERROR = 1,    // error: error icon, red; an error count
  MESSAGE_START = 2,    // a task's start: information icon, green; a line count
  MESSAGE_ABORT = 3,    // an abort: information icon, red; a line count
  MESSAGE_WARNING = 4,  // warning: warning icon, orange; a line count
};
