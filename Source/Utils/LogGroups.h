// The group and verbosity level of every log message and trace point.
#pragma once

enum LogGroups : int {
  LOGALL = 0,
  LOGSOCK = 1,
  LOGBUF = 2,
  LOGFS = 3,
  LOGNFS = 4,
  LOGCIFS = 5,
  LOGUTIL = 6,
};

// Number of groups; every per-group table has this many entries.
inline constexpr int kLogGroupCount = 7;

// Verbosity levels. The engine uses these six values; any int is a valid level.
enum LogVerboseLevel : int {
  LOG_ERROR = 1,
  LOG_WARNING = 50,
  LOG_REPORT = 100,
  LOG_NOTICE = 150,
  LOG_INFO = 200,
  LOG_LOG = 255,
};

// Group names, indexed by LogGroups, ending with a null entry.
extern const char* const LogGroupsStrArr[kLogGroupCount + 1];
// Level words ("Error" .. "Log"), ending with a null entry.
extern const char* const LogLevelsStrArr[7];

// The word printed for a level, chosen by range.
const char* LogLevelWord(int level);
