/*
 * Holds the printed names of log groups and levels, and maps any int level to one of six words.
 */
#include "Utils/LogGroups.h"

const char* const LogGroupsStrArr[kLogGroupCount + 1] = {"LOGALL", "LOGSOCK", "LOGBUF",  "LOGFS",
                                                         "LOGNFS", "LOGCIFS", "LOGUTIL", nullptr};

const char* const LogLevelsStrArr[7] = {"Error", "Warning", "Report", "Notice",
                                        "Info",  "Log",     nullptr};

const char* LogLevelWord(int level) {
  // Bounds are inclusive and tested upward: 0 and negatives give "Error", 51 gives "Report".
  if (level <= 1) return LogLevelsStrArr[0];
  if (level <= 50) return LogLevelsStrArr[1];
  if (level <= 100) return LogLevelsStrArr[2];
  if (level <= 150) return LogLevelsStrArr[3];
  if (level <= 200) return LogLevelsStrArr[4];
  return LogLevelsStrArr[5];
}
